#pragma once

#include <optional>
#include <string>

#include "client/core/manager.h"
#include "json/envelope.h"

namespace client::cli {

// A WebSocket book push as the gRPC shell shows an order-book update:
// "OrderBook [SYMBOL]: bids=N asks=M\n" from the push's own symbol and
// level lists. Nothing for any other envelope: an answer (it has a request
// id), or a push without a text symbol and both level lists.
std::optional<std::string> bookPushLine(const json::Envelope& message);

// When standard output is a terminal, the WebSocket shell prints each book
// push as it arrives (above the edited line while one is edited) and
// takes it from the queue; every other envelope is queued as before.
// Piped or redirected, nothing changes.
void showBookPushesOnTerminal(core::ClientManager& manager);

}  // namespace client::cli
