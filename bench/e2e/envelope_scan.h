#pragma once

#include <string_view>

namespace bench {

// Reading envelopes by scanning their bytes, with no tree of values: the
// floors and the load tool must cost little next to what they measure.
// Both expect the compact form the node and the client write.

// The text of the first "request_id":"..." member; empty when there is
// none. Escapes are not decoded: the ids the tools send have none.
std::string_view requestIdOf(std::string_view envelope);

// Whether the envelope has an "error" member.
bool carriesError(std::string_view envelope);

}  // namespace bench
