// The command table as both front ends see it, without a node.
#include "client/cli/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/core/manager.h"
#include "tests/support/session.h"

namespace {

using client::cli::Command;
using client::cli::FrontEnd;
using client::cli::Outcome;

const FrontEnd kFrontEnds[] = {FrontEnd::OneShot, FrontEnd::Shell};

std::vector<std::string> wordsFor(const Command& command, size_t arguments) {
  std::vector<std::string> words{std::string(command.name)};
  words.resize(1 + arguments, "7");  // a valid price, size and order id alike
  return words;
}

// Every usage text as each front end prints it.
TEST(CommandTable, UsageTexts) {
  struct Case {
    std::string_view command;
    FrontEnd front;
    std::string usage;
  };
  const Case cases[] = {
      {"place_order", FrontEnd::OneShot, "Usage: vo-roziro place_order <symbol> <side> <type> <price> <size>"},
      {"cancel_order", FrontEnd::OneShot, "Usage: vo-roziro cancel_order <order_id>"},
      {"get_orderbook", FrontEnd::OneShot, "Usage: vo-roziro get_orderbook <symbol>"},
      {"place_order", FrontEnd::Shell, "Usage: place_order <symbol> <side> <type> <price> <size>"},
      {"cancel_order", FrontEnd::Shell, "Usage: cancel_order <order_id>"},
      {"get_orderbook", FrontEnd::Shell, "Usage: subscribe <symbol>"},
      {"subscribe", FrontEnd::Shell, "Usage: subscribe <symbol>"},
      {"switch", FrontEnd::Shell, "Usage: switch <ws|grpc>"},
      {"auth", FrontEnd::Shell, "Usage: auth <api_key> <api_secret>"},
  };
  for (const auto& c : cases) {
    const Command* command = client::cli::findCommand(client::cli::commandTable(), c.command, c.front);
    ASSERT_NE(command, nullptr) << c.command;
    EXPECT_EQ(command->usage(c.front), c.usage);
  }
}

// The help text is drawn from the table; it must stay these bytes.
TEST(CommandTable, HelpTextIsTheFixedText) {
  // The help command adds a line feed of its own.
  EXPECT_EQ(client::cli::helpText() + "\n", testsupport::kHelp);
}

// A command added to the shell must be in its help text, under one name.
TEST(CommandTable, EveryShellCommandHasOneNameAndHelp) {
  const std::string help = client::cli::helpText();
  std::set<std::string_view> names;
  for (const Command& command : client::cli::commandTable()) {
    const std::string name(command.name);
    EXPECT_TRUE(names.insert(command.name).second) << name;
    EXPECT_TRUE(help.find("\n  " + name) != std::string::npos || help.find(" / " + name) != std::string::npos)
        << name << " is missing from the help text";
    EXPECT_NE(command.run, nullptr) << name;
  }
}

// Too few words show the usage and call nothing; enough words on a manager
// without clients fail cleanly instead of reaching for a client.
TEST(CommandTable, WordsAreCheckedBeforeAnyClientIsAsked) {
  auto manager = client::core::NewClientManager();
  // The shell's own commands answer without a client.
  const std::set<std::string_view> shellOwn = {"help", "quit", "exit", "protocol", "switch", "auth"};
  for (const Command& command : client::cli::commandTable()) {
    if (shellOwn.contains(command.name)) continue;
    for (FrontEnd front : kFrontEnds) {
      if (!command.offeredBy(front)) continue;
      const auto enough = wordsFor(command, command.args.size());
      const Outcome ran = client::cli::runCall(command, client::cli::Call{*manager, enough, front});
      EXPECT_TRUE(ran.kind == Outcome::Kind::Failed || ran.kind == Outcome::Kind::Unavailable) << command.name;
      if (command.args.empty()) continue;
      const auto fewer = wordsFor(command, command.args.size() - 1);
      const Outcome refused = client::cli::runCall(command, client::cli::Call{*manager, fewer, front});
      EXPECT_EQ(refused.kind, Outcome::Kind::Refused) << command.name;
      EXPECT_EQ(refused.text, command.usage(front)) << command.name;
    }
  }
}

TEST(CommandTable, OneShotMatchesExactlyAndOffersNoShellCommands) {
  const auto commands = client::cli::commandTable();
  EXPECT_NE(client::cli::findCommand(commands, "get_orders", FrontEnd::OneShot), nullptr);
  EXPECT_EQ(client::cli::findCommand(commands, "GET_ORDERS", FrontEnd::OneShot), nullptr);
  EXPECT_EQ(client::cli::findCommand(commands, "subscribe", FrontEnd::OneShot), nullptr);
  EXPECT_NE(client::cli::findCommand(commands, "subscribe", FrontEnd::Shell), nullptr);
  EXPECT_EQ(client::cli::findCommand(commands, "help", FrontEnd::OneShot), nullptr);
}

}  // namespace
