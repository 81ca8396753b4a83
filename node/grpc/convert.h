#pragma once

#include "node/engine/types.h"
#include "proto/doded.pb.h"

namespace node::rpc {

// Engine records to wire messages and back; the enumerations share their
// numbers. The order's user is left empty: the caller resolves it.
engine::OrderRequest toEngine(const doded::PlaceOrderRequest& request);
void fill(doded::Order& out, const engine::OrderInfo& order);
void fill(doded::Trade& out, const engine::Trade& trade);
void fill(doded::PriceLevel& out, const engine::Level& level);
void fill(doded::Position& out, const engine::PositionInfo& position);
// depth > 0 keeps the best `depth` levels of each side.
void fill(doded::OrderBook& out, const engine::BookSnapshot& book, int32_t depth);
void fill(doded::OrderBookUpdate& out, const engine::BookDelta& delta, int32_t depth);

}  // namespace node::rpc
