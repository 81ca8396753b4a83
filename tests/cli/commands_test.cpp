// The command table as both front ends see it, without a node.
#include "client/cli/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/cli/shell.h"
#include "client/core/manager.h"

namespace {

using cli::Command;
using cli::FrontEnd;
using cli::Outcome;

const FrontEnd kFrontEnds[] = {FrontEnd::OneShot, FrontEnd::Shell};

std::vector<std::string> wordsFor(const Command& command, size_t arguments) {
  std::vector<std::string> words{std::string(command.name)};
  words.resize(1 + arguments, "7");  // a valid price, size and order id alike
  return words;
}

// A command added to the table must have what each front end shows for it.
TEST(CommandTable, EveryCommandHasItsTextsAndOneName) {
  std::set<std::string_view> names;
  for (const Command& command : cli::shellCommands()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    const std::string help = cli::kHelpText;
    const std::string name(command.name);
    EXPECT_TRUE(help.find("\n  " + name) != std::string::npos || help.find(" / " + name) != std::string::npos)
        << name << " is missing from the help text";
    EXPECT_NE(command.run, nullptr) << command.name;
  }
  for (const Command& command : cli::tradingCommands()) {
    for (FrontEnd front : kFrontEnds) {
      if (!command.servesFrontEnd(front) || command.args.empty()) continue;
      const std::string_view usage = front == FrontEnd::OneShot ? command.oneShotUsage : command.shellUsage;
      EXPECT_TRUE(usage.starts_with("Usage: ")) << command.name;
    }
    if (command.servesFrontEnd(FrontEnd::Shell)) {
      EXPECT_TRUE(command.shellFailure.ends_with(": ")) << command.name;
    }
  }
}

// Too few words show the usage and call nothing; enough words on a manager
// without clients fail cleanly instead of reaching for a client.
TEST(CommandTable, WordsAreCheckedBeforeAnyClientIsAsked) {
  auto manager = core::NewClientManager();
  for (const Command& command : cli::tradingCommands()) {
    for (FrontEnd front : kFrontEnds) {
      if (!command.servesFrontEnd(front)) continue;
      const auto enough = wordsFor(command, command.args.size());
      const Outcome ran = cli::runCall(command, cli::Call{*manager, enough, front});
      EXPECT_TRUE(ran.kind == Outcome::Kind::Failed || ran.kind == Outcome::Kind::Unavailable) << command.name;
      if (command.args.empty()) continue;
      const auto fewer = wordsFor(command, command.args.size() - 1);
      const Outcome refused = cli::runCall(command, cli::Call{*manager, fewer, front});
      EXPECT_EQ(refused.kind, Outcome::Kind::Refused) << command.name;
      EXPECT_EQ(refused.text, front == FrontEnd::OneShot ? command.oneShotUsage : command.shellUsage) << command.name;
    }
  }
}

TEST(CommandTable, OneShotMatchesExactlyAndOffersNoShellCommands) {
  const auto commands = cli::tradingCommands();
  EXPECT_NE(cli::findCommand(commands, "get_orders", FrontEnd::OneShot), nullptr);
  EXPECT_EQ(cli::findCommand(commands, "GET_ORDERS", FrontEnd::OneShot), nullptr);
  EXPECT_EQ(cli::findCommand(commands, "subscribe", FrontEnd::OneShot), nullptr);
  EXPECT_NE(cli::findCommand(commands, "subscribe", FrontEnd::Shell), nullptr);
  EXPECT_EQ(cli::findCommand(commands, "help", FrontEnd::OneShot), nullptr);
}

}  // namespace
