// The bash completion of both programs in a real interactive bash on a
// pseudo-terminal, with bash-completion loaded and without it: a line is
// typed, Tab pressed, and readline's own line read back through a key bound
// to print it. Addresses (':') and '-flag=value' ('=') are word breaks of
// readline, which is where a completion taking the words as bash splits
// them goes wrong.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/pty_child.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PtyChild;

struct Case {
  const char* typed;
  const char* completed;
};

const Case kCases[] = {
    {"vo-roziro pl", "vo-roziro place_order "},
    {"vo-roziro -ws-url ws://127.0.0.1:8081 pl", "vo-roziro -ws-url ws://127.0.0.1:8081 place_order "},
    {"vo-roziro -protocol grpc -grpc-addr 127.0.0.1:9090 pi",
     "vo-roziro -protocol grpc -grpc-addr 127.0.0.1:9090 ping "},
    {"vo-roziro -ws-url=ws://127.0.0.1:8081 get_orderb", "vo-roziro -ws-url=ws://127.0.0.1:8081 get_orderbook "},
    {"vo-roziro --grpc-addr=[::1]:9090 -protocol g", "vo-roziro --grpc-addr=[::1]:9090 -protocol grpc "},
    {"vo-roziro -protocol=g", "vo-roziro -protocol=grpc "},
    {"vo-roziro --protocol=w", "vo-roziro --protocol=ws "},
    {"vo-roziro -v -pro", "vo-roziro -v -protocol "},
    {"vo-roziro --grpc", "vo-roziro --grpc-addr "},
    {"vo-roziro -ws-url ws://127.0.0.1:8081 place_order BTC-USD s",
     "vo-roziro -ws-url ws://127.0.0.1:8081 place_order BTC-USD sell "},
    {"vo-roziro -grpc-addr=127.0.0.1:9090 -protocol grpc place_order BTC-USD buy stop_",
     "vo-roziro -grpc-addr=127.0.0.1:9090 -protocol grpc place_order BTC-USD buy stop_limit "},
    {"vo-roziro -v -- pi", "vo-roziro -v -- ping "},
    // After the command a word with a dash is one of its arguments.
    {"vo-roziro get_orders -pro", "vo-roziro get_orders -pro"},
    // The value of -key is the user's own: nothing is offered.
    {"vo-roziro -key pi", "vo-roziro -key pi"},
    {"vo-roziro-node -grpc-addr 127.0.0.1:0 -see", "vo-roziro-node -grpc-addr 127.0.0.1:0 -seed "},
    {"vo-roziro-node -v --mar", "vo-roziro-node -v --markets "},
    {"vo-roziro-node -ws-addr 127.0.0.1:0 -seed or", "vo-roziro-node -ws-addr 127.0.0.1:0 -seed orders.seed "},
    {"vo-roziro-node -ws-addr=127.0.0.1:0 -seed=or", "vo-roziro-node -ws-addr=127.0.0.1:0 -seed=orders.seed "},
    {"vo-roziro-node -seed day:", "vo-roziro-node -seed day:1.seed "},
    {"vo-roziro-node -seed se", "vo-roziro-node -seed seeds/"},
};

// A directory with the node's seed files, and bash's start-up file.
class BashCompletion : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "vo-roziro-completion-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    fs::create_directory(dir_ / "seeds");
    for (const char* file : {"orders.seed", "day:1.seed"})
      std::ofstream(dir_ / file) << "# USER SYMBOL SIDE PRICE SIZE\n";
    // Readline's settings are the defaults, whatever the user's own are.
    std::ofstream(dir_ / "inputrc") << "";
    setenv("INPUTRC", (dir_ / "inputrc").c_str(), 1);
    std::ofstream rc(dir_ / "bashrc");
    rc << "PS1='ready$ '\nunset HISTFILE\n";
    if (GetParam()) rc << "source '" << VO_BASH_COMPLETION << "'\n";
    rc << "source '" << VO_COMPLETION_FILE << "'\n"
       << "cd '" << dir_.string() << "'\n"
       << "bind 'set bell-style none'\n"
       // Ctrl-T prints the line as readline holds it.
       << "bind -x '\"\\C-t\": printf \"\\n<<%s>>\\n\" \"$READLINE_LINE\"'\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(BashCompletion, CompletesTheLineAsTyped) {
  if (GetParam() && std::string(VO_BASH_COMPLETION).empty()) {
    GTEST_SKIP() << "bash-completion is not installed (scripts/setup installs it)";
  }
  PtyChild bash({VO_BASH, "--noprofile", "--rcfile", (dir_ / "bashrc").string(), "-i"}, "dumb");
  ASSERT_TRUE(bash.started());
  ASSERT_TRUE(bash.waitFor("ready$ ")) << bash.seen();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    // Ctrl-U empties the line for the next case.
    bash.type(std::string(c.typed) + "\t\x14\x15");
    ASSERT_TRUE(bash.waitFor("<<")) << bash.seen();
    ASSERT_TRUE(bash.waitFor(">>")) << bash.seen();
    const std::string& seen = bash.seen();
    const size_t start = seen.rfind("<<");
    const size_t end = seen.rfind(">>");
    EXPECT_EQ(seen.substr(start + 2, end - start - 2), c.completed);
  }
  bash.type("exit\r");
  EXPECT_EQ(bash.exitStatus(), 0) << bash.seen();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutBashCompletion, BashCompletion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithBashCompletion" : "WithoutBashCompletion";
                         });

}  // namespace
