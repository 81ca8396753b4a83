#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace node {

// Every figure a client can grow on the node has its cap here: main fills
// one and hands it to each part. Each field is a row of the README's table
// of limits; a test reads that table and compares it with these defaults.
struct NodeLimits {
  // Engine.
  // Open orders: resting in a book or stops waiting for their trigger.
  size_t maxOpenOrdersPerUser = 100'000;  // open orders of one user
  size_t maxRestingOrders = 2'000'000;    // open orders of all users together
  size_t maxRestingUsers = 10'000;        // users that hold open orders
  size_t tradeHistory = 1000;             // trades kept per market (GetTrades answers)
  // Filled and cancelled orders still shown by GetOrder/GetOrders.
  size_t finishedOrderHistory = 100'000;

  // gRPC.
  // The newest of a GetOrders answer: as many as one user may hold open,
  // so that a user's whole list fits in one answer.
  int32_t maxOrdersPerAnswer = static_cast<int32_t>(maxOpenOrdersPerUser);
  // Bytes of answers (GetOrders, GetOrderBook, GetTrades) and of stream
  // messages that gRPC has not finished sending, all clients together; an
  // open stream counts grpcStreamWeight besides. Beyond it a call or a new
  // stream is refused with RESOURCE_EXHAUSTED unless nothing else is held.
  int64_t unsentAnswerBytes = 32 << 20;
  int64_t grpcStreamWeight = 16 << 10;  // about what gRPC holds for one open stream
  size_t streamQueueLimit = 1024;       // updates queued for one stream reader
  uint32_t maxConcurrentStreams = 100;  // per HTTP/2 connection, advertised and enforced
  int maxGrpcMessageSize = 4 << 20;     // inbound

  // WebSocket.
  size_t pauseReadingAt = 1 << 20;     // unwritten bytes of one connection
  size_t pushQueueLimit = 4 << 20;     // unread pushes of one connection
  size_t unwrittenBudget = 256 << 20;  // unwritten bytes of all connections together
  size_t maxMessageSize = 1 << 20;     // inbound
  std::chrono::milliseconds handshakeTimeout{10'000};
  std::chrono::milliseconds closeGrace{2000};  // a closing handshake

  // The seed file, read line by line as the client's shell reads its input.
  size_t maxSeedLine = 65'535;
};

}  // namespace node
