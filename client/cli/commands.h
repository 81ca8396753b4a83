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

namespace client::cli {

// Who runs a command: they show the same outcome each in its own way.
enum class FrontEnd : uint8_t { OneShot, Shell };

// What an argument is: the arguments make a command's usage text and the
// words it needs, and tell Tab what it can offer.
enum class Arg : uint8_t { Symbol, Side, Type, Price, Size, OrderId, Protocol, ApiKey, ApiSecret };

// The words an argument takes from a fixed set (sides, order types,
// protocols), sorted; empty for one that takes any word.
std::span<const std::string_view> fixedValues(Arg arg);

// What running a command gave, for a front end to show.
struct Outcome {
  enum class Kind : uint8_t {
    Refused,      // the command line itself: text is the line to show
    Unavailable,  // the transport the command needs is not there: text
    Failed,       // the operation failed: text is the error's message
    Line,         // a result shown as the line text
    Result,       // a result shown as JSON (printMessage), or as text when that holds its indented form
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
  // A result whose indented JSON is written already (no line feed).
  static Outcome indented(std::string json) { return {Kind::Result, std::move(json)}; }
};

// One command line's run: the words as the front end split them, the
// command word first.
struct Call {
  core::ClientManager& manager;
  const std::vector<std::string>& words;
  FrontEnd front;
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
  // The second line of its entry in the help text (an example or what it
  // does); a command without one shares the entry before it.
  std::string_view help = {};
  // The first line's name, where the entry stands for more than one name.
  std::string_view helpName = {};

  bool offeredBy(FrontEnd front) const { return oneShot || front == FrontEnd::Shell; }
  // "Usage: ..." as front shows it.
  std::string usage(FrontEnd front) const;
};

// Every command, in the order of the help text: the shell offers them
// all, the one-shot dispatcher those marked oneShot.
std::span<const Command> commandTable();

// The shell's help text, drawn from the table: a title, then per entry its
// form and its help line.
std::string helpText();

// The protocol of the active client, empty without one.
std::string activeProtocol(const core::ClientManager& manager);

// The command named word (compared exactly) that front offers, or null.
const Command* findCommand(std::span<const Command> commands, std::string_view word, FrontEnd front);

// Checks the word count (too few show the usage and call nothing), then
// runs the command.
Outcome runCall(const Command& command, const Call& call);

}  // namespace client::cli
