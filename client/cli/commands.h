#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "client/core/manager.h"
#include "json/value.h"

namespace cli {

// Who runs a command: they show the same outcome each in its own way.
enum class FrontEnd : uint8_t { OneShot, Shell };

// What an argument is: the arguments make a command's usage text and the
// words it needs, and tell Tab what it can offer.
enum class Arg : uint8_t { Symbol, Side, Type, Price, Size, OrderId, Protocol, ApiKey, ApiSecret };

// What running a command gave, for a front end to show.
struct Outcome {
  enum class Kind : uint8_t {
    Refused,      // the command line itself: text is the line to show
    Unavailable,  // the transport the command needs is not there: text
    Failed,       // the operation failed: text is the error's message
    Line,         // a result shown as the line text
    Result,       // a result shown as JSON (printMessage)
    Nothing,
  };
  Kind kind = Kind::Nothing;
  std::string text = {};
  json::Value result = {};
  bool rejected = false;   // the result reports the node's refusal: the one-shot fails
  bool endsShell = false;  // the shell ends after showing it

  static Outcome refused(std::string line) { return {Kind::Refused, std::move(line)}; }
  static Outcome unavailable(std::string line) { return {Kind::Unavailable, std::move(line)}; }
  static Outcome failed(const base::Error& error) { return {Kind::Failed, error.message}; }
  static Outcome line(std::string text) { return {Kind::Line, std::move(text)}; }
  static Outcome message(json::Value value) { return {Kind::Result, {}, std::move(value)}; }
};

// One command line's run: the words as the front end split them, the
// command word first.
struct Call {
  core::ClientManager& manager;
  const std::vector<std::string>& words;
  FrontEnd front;

  std::string pick(std::string_view oneShot, std::string_view shell) const {
    return std::string(front == FrontEnd::OneShot ? oneShot : shell);
  }
};

// One command. The shell offers every command; the one-shot dispatcher
// only those marked oneShot.
struct Command {
  std::string_view name;
  bool oneShot = false;
  std::vector<Arg> args = {};
  Outcome (*run)(const Call& call) = nullptr;
  // What the shell puts before the message of a failed operation.
  std::string_view shellFailure = "Failed: ";
  // The name in the shell's usage text, where the shell knows the command
  // under another name.
  std::string_view shellUsageName = {};

  bool offeredBy(FrontEnd front) const { return oneShot || front == FrontEnd::Shell; }
  // "Usage: ..." as front shows it.
  std::string usage(FrontEnd front) const;
};

// The trading and node commands, which both front ends share.
std::span<const Command> tradingCommands();

// The command named word (compared exactly) that front offers, or null.
const Command* findCommand(std::span<const Command> commands, std::string_view word, FrontEnd front);

// Checks the word count (too few show the usage and call nothing), then
// runs the command.
Outcome runCall(const Command& command, const Call& call);

}  // namespace cli
