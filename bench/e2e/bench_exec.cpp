// Runs a command and times it from fork to exit, every wait bounded.
//
//   bench_exec runs -n RUNS [-in FILE] -- CMD...
//     RUNS runs with standard output on /dev/null; each must exit 0.
//     Prints runs= median_us= p10_us= p90_us= min_us= rss_kib= (the
//     median of the runs' peak resident set sizes).
//   bench_exec pair -rounds R -n RUNS [-in FILE] -- CMD_A... -- CMD_B...
//     R short rounds, each RUNS runs of A then RUNS of B (every other
//     round B first), so that both meet the same drift of the machine.
//     Prints ratio= (the median over the rounds of A's median time over
//     B's), then a_ and b_ prefixed median_us p10_us p90_us rss_kib over
//     all their runs.
//   bench_exec pipe -in FILE [-out FILE] [-count TEXT] [-expect N] -- CMD...
//     One run, standard input from FILE, standard output read through a
//     pipe and the occurrences of TEXT counted. With -out the output goes
//     to that file instead and is counted after the exit, so that no
//     reader competes with the command for the CPU. Prints elapsed_us=
//     count=.
//   bench_exec stream -ready TEXT -line TEXT -count TEXT -expect N -- CMD...
//     Waits for TEXT on the command's output, writes the line to its
//     standard input, times until N occurrences of -count have been read,
//     then closes its standard input and waits for it to exit. Prints
//     elapsed_us= count= total_us=.
// Every mode takes -timeout-ms (default 60000) per run; a run that
// overstays is killed and the tool exits with status 1.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/output.h"
#include "bench/e2e/clock.h"
#include "bench/e2e/fail.h"
#include "bench/e2e/flag_values.h"

namespace {

struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  int stdinWrite = -1;  // when the driver feeds standard input
  int stdoutRead = -1;  // when the driver reads standard output
};

int openOrFail(const std::string& path, int mode) {
  int fd = open(path.c_str(), mode | O_CLOEXEC, 0644);
  if (fd < 0) bench::fail("bench_exec: cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// stdinFd/stdoutFd < 0: make a pipe the driver holds the other end of.
Child spawn(const std::vector<std::string>& command, int stdinFd, int stdoutFd) {
  Child child;
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if (stdinFd < 0 && pipe2(inPipe, O_CLOEXEC) != 0) bench::fail("bench_exec: pipe failed");
  if (stdoutFd < 0 && pipe2(outPipe, O_CLOEXEC) != 0) bench::fail("bench_exec: pipe failed");
  std::vector<char*> args;
  for (const std::string& word : command) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  child.pid = fork();
  if (child.pid < 0) bench::fail("bench_exec: fork failed");
  if (child.pid == 0) {
    dup2(stdinFd < 0 ? inPipe[0] : stdinFd, STDIN_FILENO);
    dup2(stdoutFd < 0 ? outPipe[1] : stdoutFd, STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (stdinFd < 0) {
    close(inPipe[0]);
    child.stdinWrite = inPipe[1];
  }
  if (stdoutFd < 0) {
    close(outPipe[1]);
    child.stdoutRead = outPipe[0];
  }
  child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  if (child.pidfd < 0) bench::fail("bench_exec: pidfd_open failed");
  return child;
}

int remainingMs(int64_t deadline) {
  int64_t left = (deadline - bench::nowNs()) / 1'000'000;
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

[[noreturn]] void killAndFail(Child& child, const std::string& why) {
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  bench::fail("bench_exec: " + why);
}

struct Exit {
  int status = 0;
  int64_t rssKib = 0;  // peak resident set size
};

// Waits for the exit; gives the exit status and the peak RSS.
Exit reapWithUsage(Child& child, int64_t deadline) {
  pollfd p{child.pidfd, POLLIN, 0};
  while (true) {
    int ready = poll(&p, 1, remainingMs(deadline));
    if (ready > 0) break;
    if (ready == 0 && bench::nowNs() >= deadline) killAndFail(child, "command did not exit in time");
    if (ready < 0 && errno != EINTR) killAndFail(child, "poll failed");
  }
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  close(child.pidfd);
  if (child.stdinWrite >= 0) close(child.stdinWrite);
  if (child.stdoutRead >= 0) close(child.stdoutRead);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

int reap(Child& child, int64_t deadline) {
  return reapWithUsage(child, deadline).status;
}

// Counts occurrences of a text in a byte stream read in chunks.
class Counter {
 public:
  explicit Counter(std::string needle) : needle_(std::move(needle)) {}
  void feed(const char* data, size_t size) {
    if (needle_.empty()) return;
    window_.append(data, size);
    size_t at = 0;
    while ((at = window_.find(needle_, at)) != std::string::npos) {
      ++count_;
      at += needle_.size();
    }
    // Keep only what could begin a match with the next chunk.
    size_t keep = needle_.size() - 1;
    if (window_.size() > keep) window_.erase(0, window_.size() - keep);
  }
  int64_t count() const { return count_; }

 private:
  std::string needle_;
  std::string window_;
  int64_t count_ = 0;
};

// Reads what is there; false at end of output.
bool readSome(Child& child, int64_t deadline, Counter& counter) {
  pollfd p{child.stdoutRead, POLLIN, 0};
  int ready = poll(&p, 1, remainingMs(deadline));
  if (ready == 0 && bench::nowNs() >= deadline) killAndFail(child, "command output timed out");
  if (ready <= 0) return true;
  char buffer[65536];
  ssize_t got = read(child.stdoutRead, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  counter.feed(buffer, static_cast<size_t>(got));
  return true;
}

std::string us(int64_t ns) {
  return std::to_string(ns / 1000);
}

// Times and peak RSS of runs of one command.
struct Sample {
  std::vector<int64_t> ns;
  std::vector<int64_t> rssKib;
};

// RUNS runs of the command with standard output on /dev/null; each must
// exit 0.
void runInto(Sample& sample, const std::vector<std::string>& command, const std::string& input, int64_t runs,
             int64_t timeoutNs) {
  static const int devNull = openOrFail("/dev/null", O_WRONLY);
  for (int64_t i = 0; i < runs; ++i) {
    int in = openOrFail(input, O_RDONLY);
    int64_t start = bench::nowNs();
    Child child = spawn(command, in, devNull);
    Exit exit = reapWithUsage(child, start + timeoutNs);
    sample.ns.push_back(bench::nowNs() - start);
    sample.rssKib.push_back(exit.rssKib);
    close(in);
    if (exit.status != 0) bench::fail("bench_exec: " + command[0] + " exited with " + std::to_string(exit.status));
  }
}

template <class T>
T quantile(std::vector<T> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

std::string describe(const std::string& prefix, const Sample& sample) {
  return prefix + "median_us=" + us(quantile(sample.ns, 0.5)) + " " + prefix +
         "p10_us=" + us(quantile(sample.ns, 0.1)) + " " + prefix + "p90_us=" + us(quantile(sample.ns, 0.9)) + " " +
         prefix + "min_us=" + us(quantile(sample.ns, 0.0)) + " " + prefix +
         "rss_kib=" + std::to_string(quantile(sample.rssKib, 0.5));
}

int runMany(const bench::FlagValues& flags, int64_t timeoutNs) {
  const int64_t runs = flags.number("n", 100);
  Sample sample;
  runInto(sample, flags.rest(), flags.text("in", "/dev/null"), runs, timeoutNs);
  base::writeOut("runs=" + std::to_string(runs) + " " + describe("", sample) + "\n");
  return 0;
}

int runPair(const bench::FlagValues& flags, int64_t timeoutNs) {
  const int64_t rounds = flags.number("rounds", 20);
  const int64_t runs = flags.number("n", 10);
  const std::string input = flags.text("in", "/dev/null");
  const std::vector<std::string>& rest = flags.rest();
  auto split = std::find(rest.begin(), rest.end(), "--");
  if (split == rest.begin() || split == rest.end() || split + 1 == rest.end())
    bench::fail("bench_exec pair: give two commands separated by --");
  const std::vector<std::string> a(rest.begin(), split);
  const std::vector<std::string> b(split + 1, rest.end());
  Sample allA;
  Sample allB;
  std::vector<double> ratios;
  for (int64_t round = 0; round < rounds; ++round) {
    Sample roundA;
    Sample roundB;
    if (round % 2 == 0) {
      runInto(roundA, a, input, runs, timeoutNs);
      runInto(roundB, b, input, runs, timeoutNs);
    } else {
      runInto(roundB, b, input, runs, timeoutNs);
      runInto(roundA, a, input, runs, timeoutNs);
    }
    ratios.push_back(static_cast<double>(quantile(roundA.ns, 0.5)) / static_cast<double>(quantile(roundB.ns, 0.5)));
    allA.ns.insert(allA.ns.end(), roundA.ns.begin(), roundA.ns.end());
    allA.rssKib.insert(allA.rssKib.end(), roundA.rssKib.begin(), roundA.rssKib.end());
    allB.ns.insert(allB.ns.end(), roundB.ns.begin(), roundB.ns.end());
    allB.rssKib.insert(allB.rssKib.end(), roundB.rssKib.begin(), roundB.rssKib.end());
  }
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.3f", quantile(ratios, 0.5));
  base::writeOut("rounds=" + std::to_string(rounds) + " runs=" + std::to_string(runs) + " ratio=" + ratio + " " +
                 describe("a_", allA) + " " + describe("b_", allB) + "\n");
  return 0;
}

// The occurrences of a text in a file, read after the run.
int64_t countInFile(const std::string& path, const std::string& text) {
  Counter counter(text);
  int fd = openOrFail(path, O_RDONLY);
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) counter.feed(buffer, static_cast<size_t>(got));
  close(fd);
  return counter.count();
}

int runPipe(const bench::FlagValues& flags, int64_t timeoutNs) {
  int in = openOrFail(flags.text("in", "/dev/null"), O_RDONLY);
  const std::string outPath = flags.text("out", "");
  int out = outPath.empty() ? -1 : openOrFail(outPath, O_WRONLY | O_CREAT | O_TRUNC);
  Counter counter(flags.text("count", ""));
  int64_t start = bench::nowNs();
  int64_t deadline = start + timeoutNs;
  Child child = spawn(flags.rest(), in, out);
  close(in);
  if (out >= 0) close(out);
  while (child.stdoutRead >= 0 && readSome(child, deadline, counter)) {
  }
  int status = reap(child, deadline);
  int64_t elapsed = bench::nowNs() - start;
  int64_t count = outPath.empty() ? counter.count() : countInFile(outPath, flags.text("count", ""));
  base::writeOut("elapsed_us=" + us(elapsed) + " count=" + std::to_string(count) + " status=" + std::to_string(status) +
                 "\n");
  if (status != 0) return 1;
  if (flags.has("expect") && count != flags.number("expect", 0)) return 1;
  return 0;
}

int runStream(const bench::FlagValues& flags, int64_t timeoutNs) {
  const int64_t expect = flags.number("expect", 1);
  Counter ready(flags.text("ready", "> "));
  Counter counter(flags.text("count", "\n"));
  std::string line = flags.text("line", "") + "\n";
  int64_t start = bench::nowNs();
  int64_t deadline = start + timeoutNs;
  Child child = spawn(flags.rest(), -1, -1);

  // Both counters see every chunk; the ready text comes first, so no
  // counted text can precede it.
  char buffer[65536];
  auto pump = [&]() {
    pollfd p{child.stdoutRead, POLLIN, 0};
    int got = poll(&p, 1, remainingMs(deadline));
    if (got == 0 && bench::nowNs() >= deadline) killAndFail(child, "command output timed out");
    if (got <= 0) return true;
    ssize_t n = read(child.stdoutRead, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0) return errno == EINTR;
    ready.feed(buffer, static_cast<size_t>(n));
    counter.feed(buffer, static_cast<size_t>(n));
    return true;
  };
  while (ready.count() == 0) {
    if (!pump()) killAndFail(child, "command ended before it was ready");
  }
  int64_t sent = bench::nowNs();
  if (write(child.stdinWrite, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    killAndFail(child, "cannot write the command line");
  while (counter.count() < expect) {
    if (!pump()) killAndFail(child, "output ended after " + std::to_string(counter.count()) + " lines");
  }
  int64_t done = bench::nowNs();
  close(child.stdinWrite);
  child.stdinWrite = -1;
  while (pump()) {
  }
  int status = reap(child, deadline);
  base::writeOut("elapsed_us=" + us(done - sent) + " count=" + std::to_string(counter.count()) +
                 " total_us=" + us(bench::nowNs() - start) + " status=" + std::to_string(status) + "\n");
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) bench::fail("usage: bench_exec runs|pair|pipe|stream [flags] -- command...");
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argv[1];
  bench::FlagValues flags(argc - 1, argv + 1,
                          {"n", "rounds", "in", "out", "count", "expect", "ready", "line", "timeout-ms"});
  if (flags.rest().empty()) bench::fail("bench_exec: no command given");
  const int64_t timeoutNs = flags.number("timeout-ms", 60000) * 1'000'000;
  int status = 1;
  if (mode == "runs") {
    status = runMany(flags, timeoutNs);
  } else if (mode == "pair") {
    status = runPair(flags, timeoutNs);
  } else if (mode == "pipe") {
    status = runPipe(flags, timeoutNs);
  } else if (mode == "stream") {
    status = runStream(flags, timeoutNs);
  } else {
    bench::fail("bench_exec: unknown mode " + mode);
  }
  base::exitNow(status);
}
