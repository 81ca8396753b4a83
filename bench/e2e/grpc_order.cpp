/*
 * Maps an order of the mix onto a PlaceOrder request; each is a limit order for the same symbol
 * and the same user.
 */
#include "bench/e2e/grpc_order.h"

#include "bench/e2e/order_mix.h"

namespace bench {

doded::PlaceOrderRequest grpcPlaceOrder(uint64_t index) {
  MixOrder order = mixOrder(index);
  doded::PlaceOrderRequest request;
  request.set_symbol(kMixSymbol);
  request.set_type(doded::LIMIT);
  request.set_side(order.buy ? doded::BUY : doded::SELL);
  request.set_price(order.price);
  request.set_size(order.size);
  request.set_user_id("default");
  return request;
}

}  // namespace bench
