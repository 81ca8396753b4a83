#pragma once

#include <cstddef>

namespace client::core {

// The largest message a transport takes in (and the gRPC client sends): a
// bigger one ends the exchange, so that no peer can exhaust the client's
// memory.
inline constexpr std::size_t kMaxMessageBytes = 104857600;

}  // namespace client::core
