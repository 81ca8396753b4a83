// Which program vo-roziro hands the process over to for gRPC: only
// vo-roziro-grpc of its own build, beside it or where it installs, and
// only where no one but root and the user can have put or changed it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "child_process.h"
#include "expect.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own in the system's temporary folder (shared and sticky,
// as where a copy of the client may well sit), removed at the end.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the X's in place, so it needs a writable string. The folder it creates is
    // open to its owner alone, which leaves each case to loosen just the part it is about.
    std::string pattern = (fs::temp_directory_path() / "vo-roziro-trust-XXXXXX").string();
    // On failure root_ stays empty, which the tests check before building paths from it.
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // Symbolic links are removed without following them, so the real gRPC program linked into a
    // scratch folder survives. The error code keeps the destructor from throwing.
    fs::remove_all(root_, ignored);
  }
  // Two copies would both remove the same folder.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The client at T/X/vo-roziro, linked when it can be (one file, so the
// same program), else copied.
void placeClient(const fs::path& at) {
  fs::create_directories(at.parent_path());
  std::error_code notSameDevice;
  fs::create_hard_link(VO_CLIENT_BINARY, at, notSameDevice);
  // Any failure to link leads to the copy, not only a different device.
  if (notSameDevice) fs::copy_file(VO_CLIENT_BINARY, at);
}

// A program that leaves T/ran behind if it ever runs.
void plant(const fs::path& T, const fs::path& at, fs::perms perms = fs::perms(0755)) {
  fs::create_directories(at.parent_path());
  // The shell's no-op with a redirection is enough to create the marker file. The stream is a
  // temporary, closed at the end of this statement, so the script is complete before its mode is
  // set.
  std::ofstream(at) << "#!/bin/sh\n: > '" << (T / "ran").string() << "'\n";
  fs::permissions(at, perms);
}

void makeWritableByAll(const fs::path& dir) {
  fs::create_directories(dir);
  // The mode is set separately because the umask would trim it at creation. 0777 also leaves the
  // sticky bit off, unlike the system's temporary folder.
  fs::permissions(dir, fs::perms(0777));
}

// Builds the whole expected error line; the reason begins with the path of the refused program.
std::string refused(const std::string& reason) {
  return "gRPC connection failed: grpc dial failed: the gRPC transport " + reason + "\n";
}

// arrange changes the tree under T after the client has been placed in T/X. err is a function
// because T gets a random name for each case, which the message repeats.
struct Case {
  const char* name;
  std::function<void(const fs::path& T)> arrange;
  std::function<std::string(const std::string& T)> err;
  bool needsRoot = false;  // to give a file to another user
};

TEST(LauncherTrust, APlantedOrForeignProgramIsNeverRun) {
  const Case cases[] = {
      {"planted in a world-writable ../lib/vo-roziro",
       [](const fs::path& T) {
         makeWritableByAll(T / "lib/vo-roziro");
         plant(T, T / "lib/vo-roziro/vo-roziro-grpc");
       },
       [](const std::string& T) {
         // The message holds two paths: the program as it was looked up, with X/.. left in, and
         // the resolved folder that caused the refusal.
         return refused(T + "/X/../lib/vo-roziro/vo-roziro-grpc is not trusted: " + T +
                        "/lib/vo-roziro is writable by others");
       }},
      {"planted beside it, in a world-writable folder",
       [](const fs::path& T) {
         makeWritableByAll(T / "X");
         plant(T, T / "X/vo-roziro-grpc");
       },
       [](const std::string& T) {
         return refused(T + "/X/vo-roziro-grpc is not trusted: " + T + "/X is writable by others");
       }},
      {"a program that others may write to",
       [](const fs::path& T) { plant(T, T / "lib/vo-roziro/vo-roziro-grpc", fs::perms(0757)); },
       [](const std::string& T) {
         return refused(T + "/X/../lib/vo-roziro/vo-roziro-grpc is not trusted: " + T +
                        "/lib/vo-roziro/vo-roziro-grpc is writable by others");
       }},
      {"reached through a link into a world-writable folder",
       [](const fs::path& T) {
         makeWritableByAll(T / "open");
         plant(T, T / "open/vo-roziro/vo-roziro-grpc");
         // Only the folder open, one level above the program's own, is made world-writable, and it
         // is reached through the link lib. The refusal therefore has to come from checking the
         // resolved path and its parents.
         fs::create_directory_symlink(T / "open", T / "lib");
       },
       [](const std::string& T) {
         return refused(T + "/X/../lib/vo-roziro/vo-roziro-grpc is not trusted: " + T + "/open is writable by others");
       }},
      {"in a folder of another user",
       [](const fs::path& T) {
         plant(T, T / "lib/vo-roziro/vo-roziro-grpc");
         // Only the folder changes hands; the program in it still belongs to the user running the
         // test.
         if (::chown((T / "lib/vo-roziro").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       [](const std::string& T) {
         return refused(T + "/X/../lib/vo-roziro/vo-roziro-grpc is not trusted: " + T +
                        "/lib/vo-roziro belongs to another user");
       },
       true},
      {"a file that is no program",
       [](const fs::path& T) {
         fs::create_directories(T / "lib/vo-roziro");
         // The file may be executed but has neither a binary header nor a #! line, so it gets as
         // far as exec and fails there with this system error.
         std::ofstream(T / "lib/vo-roziro/vo-roziro-grpc") << "no program\n";
         fs::permissions(T / "lib/vo-roziro/vo-roziro-grpc", fs::perms(0755));
       },
       [](const std::string& T) {
         return refused(T + "/lib/vo-roziro/vo-roziro-grpc does not start: Exec format error");
       }},
      {"a copy of vo-roziro in its place",
       [](const fs::path& T) { fs::copy_file(VO_CLIENT_BINARY, T / "X/vo-roziro-grpc"); },
       [](const std::string& T) {
         // A copy is a separate file, so comparing file identity would not reveal it; the symbolic
         // link in the next case does lead to the very same file.
         return refused(T + "/X/vo-roziro-grpc is a copy of vo-roziro, which would hand over again");
       }},
      {"vo-roziro itself under that name",
       [](const fs::path& T) { fs::create_symlink("vo-roziro", T / "X/vo-roziro-grpc"); },
       [](const std::string& T) { return refused(T + "/X/vo-roziro-grpc is this program itself"); }},
  };
  // Nothing listens on this port, so a hand-over that did go through would end in a different
  // error from the ones expected here.
  const std::string addr = "127.0.0.1:" + std::to_string(e2e::closedPort());
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;  // the suite runs as root in CI
    Scratch scratch;
    // An empty root would turn the paths below into relative ones and build the tree in the
    // working directory.
    ASSERT_FALSE(scratch.root().empty());
    const std::string T = scratch.root().string();
    placeClient(scratch.root() / "X/vo-roziro");
    c.arrange(scratch.root());
    const auto run = testsupport::run(T + "/X/vo-roziro", {"-protocol", "grpc", "-grpc-addr", addr, "ping"});
    EXPECT_TRUE(run.exit.exited) << c.name;
    EXPECT_EQ(run.exit.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err(T)) << c.name;
    // The message shows why the program was refused; the missing marker shows that a planted
    // script did not run all the same.
    EXPECT_FALSE(fs::exists(scratch.root() / "ran")) << c.name;
  }
}

TEST(LauncherTrust, TheGrpcProgramOfAnotherBuildRefusesTheHandOver) {
  // vo-roziro of another build beside this build's vo-roziro-grpc.
  const std::string addr = "127.0.0.1:" + std::to_string(e2e::closedPort());
  const auto run = testsupport::run(VO_OTHER_BUILD_CLIENT, {"-protocol", "grpc", "-grpc-addr", addr, "-i"}, "ping\n");
  EXPECT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 1);
  // Empty output although -i was given and a command was waiting: the refusal comes before the
  // shell prints its banner.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, refused(fs::canonical(VO_GRPC_BINARY).string() + " is from another build"));
}

TEST(LauncherTrust, ItsOwnProgramWhereItInstallsRunsThroughTheStickyTemporaryFolder) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root().empty());
  placeClient(scratch.root() / "X/vo-roziro");
  fs::create_directories(scratch.root() / "lib/vo-roziro");
  // The name in the install folder is a link to the real program, so the path that gets resolved
  // leads out of the scratch folder.
  fs::create_symlink(fs::canonical(VO_GRPC_BINARY), scratch.root() / "lib/vo-roziro/vo-roziro-grpc");
  const std::string addr = "127.0.0.1:" + std::to_string(e2e::closedPort());
  const auto run = testsupport::run((scratch.root() / "X/vo-roziro").string(),
                                    {"-protocol", "grpc", "-grpc-addr", addr, "-v", "ping"});
  EXPECT_EQ(run.exit.status, 1);
  EXPECT_EQ(run.out, "Connected to QV DEX via gRPC\n");
  // The error comes from the Ping call itself, not from the hand-over, which shows that the gRPC
  // program ran. Only the start is compared, because the rest describes the failed connection.
  EXPECT_EQ(run.err.rfind("Error: grpc Ping failed: rpc error: code = Unavailable desc = ", 0), 0u) << run.err;
}

}  // namespace
