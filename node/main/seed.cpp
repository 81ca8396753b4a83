#include "node/main/seed.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace node {
namespace {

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

}  // namespace

base::Result<std::vector<SeedOrder>> parseSeed(std::string_view text) {
  std::vector<SeedOrder> orders;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = wordsOf(line);
    if (words.empty() || words[0].front() == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    if (words.size() != 5) return base::makeError(where + "want USER SYMBOL SIDE PRICE SIZE");
    SeedOrder seed;
    seed.line = number;
    seed.order.userId = std::string(words[0]);
    seed.order.symbol = std::string(words[1]);
    std::string side = lower(words[2]);
    if (side != "buy" && side != "sell") return base::makeError(where + "side must be buy or sell");
    seed.order.side = side == "buy" ? engine::Side::Buy : engine::Side::Sell;
    if (!readNumber(words[3], seed.order.price)) return base::makeError(where + "price is not a number");
    if (!readNumber(words[4], seed.order.size)) return base::makeError(where + "size is not a number");
    orders.push_back(std::move(seed));
  }
  return orders;
}

base::Status placeSeed(const std::string& path, engine::Engine& engine) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return base::makeError(path + ": cannot be read");
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return base::makeError(path + ": cannot be read");
  auto orders = parseSeed(content.str());
  if (!orders) return base::makeError(path + ": " + orders.error().message);
  for (const SeedOrder& seed : *orders) {
    engine::PlaceResult result = engine.place(seed.order);
    if (result.status == engine::OrderStatus::Rejected) {
      return base::makeError(path + ": line " + std::to_string(seed.line) + ": " + result.message);
    }
  }
  return {};
}

}  // namespace node
