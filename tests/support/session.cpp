#include "tests/support/session.h"

#include <cstdio>

namespace testsupport {

std::string banner(const std::string& protocol) {
  return "QV DEX Trading Client [" + protocol + "] - Type 'help' for commands\n";
}
namespace {

// A C-like literal, so that line feeds and prompts stay visible.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// What came at `at` where `want` was expected: as much as was expected,
// and a little more to show where it went on.
std::string cameAt(const std::string& out, size_t at, size_t want) {
  return out.size() <= at ? "nothing" : quoted(out.substr(at, want + 40));
}

}  // namespace

std::string inputOf(const std::vector<Step>& steps) {
  std::string input;
  for (const auto& step : steps) input += step.input + "\n";
  return input;
}

std::string firstWrongStep(const std::string& out, const std::string& lead, const std::vector<Step>& steps) {
  if (out.compare(0, lead.size(), lead) != 0) {
    return "before the first line: expected " + quoted(lead) + ", got " + cameAt(out, 0, lead.size());
  }
  size_t at = lead.size();
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& want = steps[i].output;
    if (out.compare(at, want.size(), want) != 0) {
      return "line " + std::to_string(i + 1) + " " + quoted(steps[i].input) + ": expected " + quoted(want) + ", got " +
             cameAt(out, at, want.size());
    }
    at += want.size();
  }
  if (at < out.size()) return "after the last line: more output " + quoted(out.substr(at));
  return "";
}

}  // namespace testsupport
