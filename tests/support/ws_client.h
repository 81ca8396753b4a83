#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace testsupport {

// A blocking WebSocket client on the calling thread: for tests, where
// every read gives up after the receive time-out so that no test hangs on
// a silent server, and for the benchmarks' floor, the plainest way to talk
// to the node.
class WsClient {
 public:
  struct Options {
    std::chrono::milliseconds receiveTimeout{5000};  // 0: wait for ever
    int receiveBuffer = 0;                           // SO_RCVBUF before connecting; 0: default
  };

  // Connects to host:port and upgrades on "/".
  static base::Result<std::unique_ptr<WsClient>> connect(const std::string& host, const std::string& port,
                                                         Options options);
  static base::Result<std::unique_ptr<WsClient>> connect(uint16_t port, Options options) {
    return connect("127.0.0.1", std::to_string(port), options);
  }
  static base::Result<std::unique_ptr<WsClient>> connect(uint16_t port) { return connect(port, Options{}); }
  // Connects and takes the node's greeting, of type "connected".
  static base::Result<std::unique_ptr<WsClient>> connectGreeted(uint16_t port);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  base::Status sendText(std::string_view text);
  // Next message as text; an error names the close code when the server
  // closed ("closed: 1001") and reads "timeout" after the time-out.
  base::Result<std::string> readText();
  // Writes one text message and reads the next message.
  base::Result<std::string> roundTrip(std::string_view request);
  // Next message parsed as a JSON object.
  base::Result<json::Object> readObject();
  // Reads until the envelope whose "request_id" is id (others dropped).
  base::Result<json::Object> readAnswer(const std::string& id);
  base::Status sendRequest(const std::string& type, const std::string& id, json::Object members = {});
  // Sends {"type":type,"request_id":id,...members} and waits for the answer.
  base::Result<json::Object> request(const std::string& type, const std::string& id, json::Object members = {});

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Helpers for reading answers.
std::string textOf(const json::Object& object, const std::string& key);
const json::Object* objectOf(const json::Object& object, const std::string& key);
const json::Array* arrayOf(const json::Object& object, const std::string& key);
double numberOf(const json::Object& object, const std::string& key);

}  // namespace testsupport
