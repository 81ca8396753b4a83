/*
 * Copies engine records into protobuf messages field by field, and a place request the other way.
 * Books and updates send their sides through fillLevels, which calls the PriceLevel overload of
 * fill for each level, so a level reads the same in both. Values are not checked here: enumeration
 * numbers pass by cast in both directions.
 */
#include "node/grpc/convert.h"

#include <cstddef>

namespace node::rpc {
namespace {

template <class Repeated>
void fillLevels(Repeated& out, const std::vector<engine::Level>& levels, int32_t depth) {
  size_t n = levels.size();
  // A depth of zero or less keeps all levels, and one beyond the list is no error: of 3 levels,
  // depth 2 copies the first 2, while 0, -1 and 5 copy all 3.
  if (depth > 0 && static_cast<size_t>(depth) < n) n = static_cast<size_t>(depth);
  out.Reserve(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) fill(*out.Add(), levels[i]);
}

}  // namespace

engine::OrderRequest toEngine(const doded::PlaceOrderRequest& request) {
  engine::OrderRequest out;
  out.symbol = request.symbol();
  out.clientId = request.client_id();
  // The cast keeps a number outside the list, such as 9, as it is; the enumeration's underlying
  // type is int, so the value stays intact for the engine to refuse.
  out.type = static_cast<engine::OrderType>(request.type());
  out.side = static_cast<engine::Side>(request.side());
  out.price = request.price();
  out.size = request.size();
  out.tif = static_cast<engine::TimeInForce>(request.time_in_force());
  out.postOnly = request.post_only();
  out.reduceOnly = request.reduce_only();
  out.stopPrice = request.stop_price();
  out.limitPrice = request.limit_price();
  return out;
}

void fill(doded::Order& out, const engine::OrderInfo& order) {
  out.set_order_id(order.id);
  out.set_symbol(order.symbol);
  out.set_type(static_cast<doded::OrderType>(order.type));
  out.set_side(static_cast<doded::OrderSide>(order.side));
  out.set_price(order.price);
  out.set_size(order.size);
  out.set_filled(order.filled);
  out.set_remaining(order.remaining);
  out.set_status(static_cast<doded::OrderStatus>(order.status));
  out.set_user_id(order.userId);
  out.set_client_id(order.clientId);
  out.set_timestamp(order.timestamp);
  out.set_time_in_force(static_cast<doded::TimeInForce>(order.tif));
  out.set_post_only(order.postOnly);
  out.set_reduce_only(order.reduceOnly);
}

void fill(doded::Trade& out, const engine::Trade& trade) {
  out.set_trade_id(trade.id);
  // The engine's names are views; the message takes its own copy.
  out.set_symbol(std::string(trade.symbol));
  out.set_price(trade.price);
  out.set_size(trade.size);
  out.set_side(static_cast<doded::OrderSide>(trade.takerSide));
  out.set_buy_order_id(trade.buyOrderId);
  out.set_sell_order_id(trade.sellOrderId);
  out.set_buyer_id(std::string(trade.buyerId));
  out.set_seller_id(std::string(trade.sellerId));
  out.set_timestamp(trade.timestamp);
}

void fill(doded::PriceLevel& out, const engine::Level& level) {
  out.set_price(level.price);
  out.set_size(level.size);
  out.set_count(level.count);
}

void fill(doded::Position& out, const engine::PositionInfo& position) {
  out.set_symbol(position.symbol);
  out.set_size(position.size);
  out.set_entry_price(position.entryPrice);
  out.set_mark_price(position.markPrice);
  // + 0.0 turns a negative zero (a flat mark on a short) into 0.
  out.set_pnl(position.pnl + 0.0);
  out.set_margin(position.margin + 0.0);
}

void fill(doded::OrderBook& out, const engine::BookSnapshot& book, int32_t depth) {
  out.set_symbol(book.symbol);
  fillLevels(*out.mutable_bids(), book.bids, depth);
  fillLevels(*out.mutable_asks(), book.asks, depth);
  out.set_timestamp(book.timestamp);
}

void fill(doded::OrderBookUpdate& out, const engine::BookDelta& delta, int32_t depth) {
  out.set_symbol(delta.symbol);
  // Here the depth counts changed levels, not levels of the book: with 3 changed bids, depth 2
  // drops the third even if it is a removal. A positive depth therefore suits only a delta that
  // carries the whole book.
  fillLevels(*out.mutable_bid_updates(), delta.bids, depth);
  fillLevels(*out.mutable_ask_updates(), delta.asks, depth);
  out.set_timestamp(delta.timestamp);
}

}  // namespace node::rpc
