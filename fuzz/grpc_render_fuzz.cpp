// Fuzzes the rendering of the node's gRPC answers: the bytes are parsed as
// each answer message the client receives, then shown in the text form and
// in the JSON rendering. Nothing may crash, and whatever JSON the rendering
// encodes must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/grpc/render.h"
#include "grpc_support/quiet.h"
#include "json/json.h"
#include "proto/doded.pb.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void render(google::protobuf::Message& message, const uint8_t* data, size_t size) {
  if (!message.ParseFromArray(data, static_cast<int>(size))) return;
  const std::string text = client::rpc::textForm(message);
  check(text.find('\n') == std::string::npos);
  auto encoded = json::encodeIndented(client::rpc::renderMessage(message));
  if (!encoded) {
    // Only a double that is not finite cannot be encoded.
    check(encoded.error().message.rfind("json: unsupported value: ", 0) == 0);
    return;
  }
  check(json::parseFirst(*encoded).ok());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Strings that are not UTF-8 would log a line each.
  grpcsupport::silenceGrpcLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  doded::PlaceOrderResponse placed;
  doded::CancelOrderResponse cancelled;
  doded::GetOrdersResponse orders;
  doded::GetPositionsResponse positions;
  doded::OrderBookUpdate update;
  doded::PingResponse pong;
  doded::NodeInfo info;
  google::protobuf::Message* const messages[] = {&placed, &cancelled, &orders, &positions, &update, &pong, &info};
  for (auto* message : messages) render(*message, data, size);
  return 0;
}
