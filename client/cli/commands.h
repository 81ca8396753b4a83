#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/manager.h"
#include "json/value.h"

namespace cli {

// Who runs a command: the one-shot dispatcher or the shell. They show the
// same outcome in their own way.
enum class FrontEnd : uint8_t { OneShot = 1, Shell = 2 };

// What an argument is: its count makes the words a command needs, its kind
// what Tab can offer for it.
enum class Arg : uint8_t { Symbol, Side, Type, Price, Size, OrderId, Protocol, ApiKey, ApiSecret };

// What running a command gave, for a front end to show.
struct Outcome {
  enum class Kind : uint8_t {
    Refused,      // the command line itself: text is the line to show
    Unavailable,  // the transport the command needs is not there: text
    Failed,       // the operation failed: text is the error's message
    Line,         // a result shown as the line text
    Result,       // a result shown as JSON (printMessage)
    Nothing,      // nothing to show
  };
  Kind kind = Kind::Nothing;
  std::string text;
  json::Value result;
  bool rejected = false;   // a result that reports the node's refusal: the one-shot fails
  bool endsShell = false;  // the shell ends after showing it

  static Outcome refused(std::string line) { return withText(Kind::Refused, std::move(line)); }
  static Outcome unavailable(std::string line) { return withText(Kind::Unavailable, std::move(line)); }
  static Outcome failed(std::string message) { return withText(Kind::Failed, std::move(message)); }
  static Outcome line(std::string text) { return withText(Kind::Line, std::move(text)); }
  static Outcome message(json::Value value) {
    Outcome outcome;
    outcome.kind = Kind::Result;
    outcome.result = std::move(value);
    return outcome;
  }
  static Outcome nothing() { return {}; }

 private:
  static Outcome withText(Kind kind, std::string text) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    return outcome;
  }
};

// One command line's run: the words as the front end split them, the
// command word first.
struct Call {
  core::ClientManager& manager;
  const std::vector<std::string>& words;
  FrontEnd front;

  // The text for this front end.
  std::string_view pick(std::string_view oneShot, std::string_view shell) const {
    return front == FrontEnd::OneShot ? oneShot : shell;
  }
};

struct Command {
  std::string_view name;
  uint8_t frontEnds;  // FrontEnd bits
  std::vector<Arg> args;
  // Shown instead of running when the arguments are too few.
  std::string_view oneShotUsage;
  std::string_view shellUsage;
  // What the shell puts before the message of a failed operation.
  std::string_view shellFailure;
  Outcome (*run)(const Call& call);

  bool servesFrontEnd(FrontEnd front) const { return (frontEnds & static_cast<uint8_t>(front)) != 0; }
};

inline constexpr uint8_t kBothFrontEnds =
    static_cast<uint8_t>(FrontEnd::OneShot) | static_cast<uint8_t>(FrontEnd::Shell);
inline constexpr uint8_t kShellOnly = static_cast<uint8_t>(FrontEnd::Shell);

// The trading and node commands, which both front ends offer.
std::span<const Command> tradingCommands();

// The command named word (compared exactly) that front serves, or null.
const Command* findCommand(std::span<const Command> commands, std::string_view word, FrontEnd front);

// Checks the word count, then runs the command.
Outcome runCall(const Command& command, const Call& call);

}  // namespace cli
