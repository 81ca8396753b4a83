// Fuzzes what the shell does with one input line: trimming, splitting into
// words, lower-casing the command word, and the number and id syntax that
// arguments go through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "client/cli/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = base::trimUnicodeSpace(line);
  const auto words = base::splitUnicodeFields(line);
  if (trimmed.empty() != words.empty()) std::abort();
  for (const auto& word : words) {
    if (word.empty()) std::abort();
    (void)base::toLowerUnicode(word);
    (void)client::cli::parseNumber(word);
    if (const auto id = client::cli::parseOrderId(word)) {
      if (word.find_first_not_of("0123456789") != std::string::npos) std::abort();
    }
  }
  (void)client::cli::parseNumber(line);
  return 0;
}
