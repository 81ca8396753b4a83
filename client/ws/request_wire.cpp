#include "client/ws/request_wire.h"

#include <tuple>

#include "json/json.h"

namespace client::ws::detail {
namespace {

constexpr std::string_view kRequestIdKey = "request_id";
constexpr std::string_view kTypeKey = "type";

}  // namespace

RequestWire::RequestWire(std::string& out, std::string_view type, std::string_view requestId)
    : out_(out), type_(type), requestId_(requestId) {
  out_ += '{';
}

void RequestWire::separate() {
  if (!first_) out_ += ',';
  first_ = false;
}

void RequestWire::envelopeBefore(std::string_view key) {
  for (auto [member, value, done] :
       {std::tuple{kRequestIdKey, requestId_, &requestIdDone_}, std::tuple{kTypeKey, type_, &typeDone_}}) {
    if (*done || !(member < key)) continue;
    *done = true;
    separate();
    json::appendString(out_, member);
    out_ += ':';
    json::appendString(out_, value);
  }
}

void RequestWire::key(std::string_view key) {
  envelopeBefore(key);
  separate();
  json::appendString(out_, key);
  out_ += ':';
}

void RequestWire::finish() {
  // Past every key: what is still due comes now.
  envelopeBefore("\x7f\xff");
  out_ += '}';
}

}  // namespace client::ws::detail
