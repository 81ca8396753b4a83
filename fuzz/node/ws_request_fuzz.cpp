// Sends the input as one WebSocket text message to an in-process node
// (real sockets, real engine thread) and reads everything up to the
// answer of a request sent right after it. Every message the node sends
// must be a JSON object with a type, none may carry the encoder's fault
// (a number that is not finite), and no answer may go missing. A node
// that closes the connection (a message that is not JSON) gets a new one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "node/engine/shared_engine.h"
#include "node/ws/server.h"
#include "tests/support/ws_client.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ws_request_fuzz: %s\n", what.c_str());
  std::abort();
}

const std::string kSentinel = "{\"request_id\":\"fuzz-sentinel\",\"type\":\"get_positions\"}";

class Node {
 public:
  Node() {
    engine_ = std::make_unique<engine::SharedEngine>(std::vector<std::string>{"BTC-USD", "ETH-USD"});
    node::NodeLimits limits;
    limits.closeGrace = std::chrono::milliseconds(200);
    server_ = std::make_unique<node::ws::WsServer>(*engine_, node::ws::ServerOptions{}, limits);
    auto bound = server_->start("127.0.0.1", 0);
    if (!bound) fail("cannot start: " + bound.error().message);
  }

  // Null when the greeting was interrupted.
  testsupport::WsClient* client() {
    if (!client_) {
      // libFuzzer's alarm may interrupt a blocking call: try again.
      auto connected = testsupport::WsClient::connect(server_->port());
      for (int attempt = 0; !connected && attempt < 10; ++attempt) {
        connected = testsupport::WsClient::connect(server_->port());
      }
      if (!connected) fail("cannot connect: " + connected.error().message);
      client_ = std::move(*connected);
      auto greeting = client_->readObject();
      if (!greeting && greeting.error().message == "timeout") fail("no greeting");
      if (!greeting) client_.reset();
    }
    return client_.get();
  }

  void dropClient() { client_.reset(); }

 private:
  std::unique_ptr<engine::SharedEngine> engine_;
  std::unique_ptr<node::ws::WsServer> server_;
  std::unique_ptr<testsupport::WsClient> client_;
};

std::unique_ptr<Node> current;
int runs = 0;

void checkMessage(const std::string& text) {
  auto parsed = json::parseFirst(text);
  if (!parsed || parsed->asObject() == nullptr) fail("not a JSON object: " + text);
  const json::Object& object = *parsed->asObject();
  if (testsupport::textOf(object, "type").empty()) fail("no type: " + text);
  if (testsupport::textOf(object, "error") == "internal error: answer cannot be encoded") {
    fail("unencodable answer: " + text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh node now and then, so that the orders the inputs place do not
  // make every later answer longer.
  if (!current || ++runs % 2000 == 0) {
    current.reset();
    current = std::make_unique<Node>();
  }
  std::string message(reinterpret_cast<const char*>(data), size);
  // Most mutations are not JSON, and each such message costs a new
  // connection (the node closes with 1007); that path is the same for all
  // of them, so only some are sent, and the time goes to requests.
  static int notJson = 0;
  auto parsed = json::parseFirst(message);
  if ((!parsed || parsed->asObject() == nullptr) && ++notJson % 32 != 0) return 0;
  if (current->client() == nullptr) return 0;
  testsupport::WsClient& client = *current->client();
  if (!client.sendText(message)) {
    current->dropClient();
    return 0;
  }
  if (!client.sendText(kSentinel)) {
    current->dropClient();
    return 0;
  }
  for (int read = 0; read < 100000; ++read) {
    auto text = client.readText();
    if (!text) {
      if (text.error().message == "timeout") fail("no answer to the request after: " + message);
      // Closed, for instance 1007 after a message that is not JSON.
      current->dropClient();
      return 0;
    }
    checkMessage(*text);
    auto answer = json::parseFirst(*text);
    if (testsupport::textOf(*answer->asObject(), "request_id") == "fuzz-sentinel") return 0;
  }
  fail("the sentinel's answer never came");
}
