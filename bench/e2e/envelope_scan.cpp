/*
 * Searches for exact key spellings, so a space beside the colon would hide a member.
 */
#include "bench/e2e/envelope_scan.h"

namespace bench {

std::string_view requestIdOf(std::string_view envelope) {
  static constexpr std::string_view kKey = R"("request_id":")";
  const size_t at = envelope.find(kKey);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + kKey.size();
  const size_t end = envelope.find('"', begin);
  if (end == std::string_view::npos) return {};
  // A view into the caller's bytes, valid only as long as they are.
  return envelope.substr(begin, end - begin);
}

bool carriesError(std::string_view envelope) {
  return envelope.find(R"("error":)") != std::string_view::npos;
}

}  // namespace bench
