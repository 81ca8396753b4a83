#pragma once

#include <cstdint>

#include "proto/doded.pb.h"

namespace bench {

// The gRPC request for order `index` of the mix, as the client builds it.
doded::PlaceOrderRequest grpcPlaceOrder(uint64_t index);

}  // namespace bench
