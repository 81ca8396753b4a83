// Hands the input, when it parses as a JSON object, to the node's request
// handler as one request of a connection, without a socket; the engine
// and the connection's state (its user) carry over between inputs. Every
// request gets at least one reply; every answer is one JSON object with a
// type, ending in a line feed, echoing the request's id, and none carries
// the encoder's fault (a number that is not finite); a subscription names
// one of the markets. The same input read in one pass, without the tree,
// on a node of its own: refused exactly when the tree is not an object,
// and otherwise given the same replies byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "node/engine/shared_engine.h"
#include "node/ws/protocol.h"
#include "node/ws/request.h"
#include "node/ws/request_handler.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ws_request_fuzz: %s\n", what.c_str());
  std::abort();
}

const std::vector<std::string> kMarkets{"BTC-USD", "ETH-USD"};

struct Node {
  node::engine::SharedEngine engine{kMarkets};
  node::ws::RequestHandler handler{engine, {}, kMarkets};
  node::ws::ConnectionState state;
};

std::unique_ptr<Node> current;
std::unique_ptr<Node> onePass;  // the same node, its requests read in one pass
int runs = 0;

void checkAnswer(const std::string& text, const json::Value* requestId) {
  if (text.empty() || text.back() != '\n') fail("answer without its line feed: " + text);
  auto parsed = json::parseFirst(text);
  if (!parsed || parsed->asObject() == nullptr) fail("not a JSON object: " + text);
  const json::Object& object = *parsed->asObject();
  const json::Value* type = node::ws::member(object, "type");
  if (type == nullptr || type->asString() == nullptr || type->asString()->empty()) fail("no type: " + text);
  if (const json::Value* error = node::ws::member(object, "error")) {
    if (error->asString() != nullptr && *error->asString() == "internal error: answer cannot be encoded") {
      fail("unencodable answer: " + text);
    }
  }
  if (requestId != nullptr && requestId->isString()) {
    const json::Value* echoed = node::ws::member(object, "request_id");
    if (echoed == nullptr || echoed->asString() == nullptr || *echoed->asString() != *requestId->asString()) {
      fail("request id not echoed: " + text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh node now and then, so that the orders the inputs place do not
  // make every later answer longer.
  if (!current || ++runs % 2000 == 0) {
    current = std::make_unique<Node>();
    onePass = std::make_unique<Node>();
  }
  std::string message(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parseFirst(message);
  node::ws::Request decoded;
  const bool read = node::ws::decodeRequest(message, decoded);
  if (read != (parsed && parsed->asObject() != nullptr)) fail("one-pass decode differs from the tree on: " + message);
  if (!read) return 0;  // the transport closes with 1007
  const json::Object& request = *parsed->asObject();
  std::vector<node::ws::Reply> replies;
  current->handler.handle(request, current->state, replies);
  std::vector<node::ws::Reply> onePassReplies;
  onePass->handler.handle(decoded, onePass->state, onePassReplies);
  if (onePassReplies.size() != replies.size()) fail("one-pass decode gives other replies to: " + message);
  for (size_t i = 0; i < replies.size(); ++i) {
    if (onePassReplies[i].kind != replies[i].kind || onePassReplies[i].text != replies[i].text) {
      fail("one-pass decode answers " + onePassReplies[i].text + " instead of " + replies[i].text + " to: " + message);
    }
  }
  if (replies.empty()) fail("no reply to: " + message);
  const json::Value* requestId = node::ws::member(request, "request_id");
  for (const node::ws::Reply& reply : replies) {
    if (reply.kind == node::ws::Reply::Kind::Subscribe) {
      if (std::find(kMarkets.begin(), kMarkets.end(), reply.text) == kMarkets.end()) {
        fail("subscribed to a book that is not a market: " + reply.text);
      }
      continue;
    }
    checkAnswer(reply.text, requestId);
  }
  return 0;
}
