/*
 * Loads a text file of orders into the engine without ever holding the whole file. placeSeed reads
 * chunks and passes them to feed, which cuts them at line feeds; line parses each complete line
 * and gives the order to the sink, which places it at once. finish must follow the last chunk, or
 * a final line with no line feed would be lost. An error gains its line number in SeedReader and
 * its path in placeSeed. Nothing here withdraws the orders placed before a failing line.
 */
#include "node/main/seed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace node::main {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The number must fill the whole word: "1.5x" stops at the x and is refused, as is "1e999", which
// overflows a double.
bool readNumber(std::string_view word, double& out) {
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return ec == std::errc() && end == word.data() + word.size();
}

std::string lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads errno, so call it before anything else can change that.
std::string systemError() {
  std::string text = std::strerror(errno);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

base::Status SeedReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    // Checked before the append, so pending_ never outgrows maxLine_: with a limit of 10, 8 bytes
    // pending and a piece of 3 fail. The number is one ahead because line() has not counted this
    // line yet.
    if (pending_.size() + piece.size() > maxLine_) {
      return base::makeError("line " + std::to_string(number_ + 1) + ": longer than " + std::to_string(maxLine_) +
                             " bytes");
    }
    if (end == std::string_view::npos) {
      pending_.append(piece);
      return {};
    }
    bytes.remove_prefix(end + 1);
    base::Status done;
    if (pending_.empty()) {
      done = line(piece);
    } else {
      pending_.append(piece);
      done = line(pending_);
      // Cleared only now, since line() was reading a view of it.
      pending_.clear();
    }
    if (!done) return done;
  }
  return {};
}

base::Status SeedReader::finish() {
  if (pending_.empty()) return {};
  std::string last = std::move(pending_);
  pending_.clear();
  return line(last);
}

base::Status SeedReader::line(std::string_view text) {
  // Blank and comment lines count too, so the number matches what an editor shows.
  if (++number_ == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  // Lets files with CRLF line ends parse; otherwise the size word would end in a carriage return.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::vector<std::string_view> words = wordsOf(text);
  // wordsOf gives no empty word, so front() is valid. An indented '#' also starts a comment.
  if (words.empty() || words[0].front() == '#') return {};
  std::string where = "line " + std::to_string(number_) + ": ";
  if (words.size() != 5) return base::makeError(where + "want USER SYMBOL SIDE PRICE SIZE");
  SeedOrder seed;
  seed.line = number_;
  seed.order.userId = std::string(words[0]);
  seed.order.symbol = std::string(words[1]);
  std::string side = lower(words[2]);
  if (side != "buy" && side != "sell") return base::makeError(where + "side must be buy or sell");
  seed.order.side = side == "buy" ? engine::Side::Buy : engine::Side::Sell;
  if (!readNumber(words[3], seed.order.price)) return base::makeError(where + "price is not a number");
  if (!readNumber(words[4], seed.order.size)) return base::makeError(where + "size is not a number");
  base::Status taken = sink_(seed);
  if (!taken) return base::makeError(where + taken.error().message);
  return {};
}

base::Status placeSeed(const std::string& path, size_t maxLine, engine::Engine& engine) {
  // Non-blocking, so that opening a FIFO cannot hang the start; the type
  // is checked before anything is read.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return base::makeError(path + ": cannot be read: " + systemError());
  // Asks the open descriptor, not the path, so the file checked is the file read.
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return base::makeError(path + ": cannot be read: " + systemError());
  if (!S_ISREG(info.st_mode)) return base::makeError(path + ": not a regular file");
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

  SeedReader reader(maxLine, [&engine](const SeedOrder& seed) -> base::Status {
    engine::PlaceResult result = engine.place(seed.order);
    if (result.status == engine::OrderStatus::Rejected) return base::makeError(result.message);
    return {};
  });
  std::array<char, 64 << 10> chunk{};
  while (true) {
    ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::makeError(path + ": cannot be read: " + systemError());
    if (n == 0) break;
    // The view lasts until the next read overwrites chunk; feed copies an unfinished tail into
    // pending_.
    base::Status fed = reader.feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
    if (!fed) return base::makeError(path + ": " + fed.error().message);
  }
  base::Status last = reader.finish();
  if (!last) return base::makeError(path + ": " + last.error().message);
  return {};
}

}  // namespace node::main
