#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/value.h"

namespace nodetest {

// A blocking WebSocket client for tests. Every read gives up after the
// receive time-out, so no test can hang on a silent server.
class WsTestClient {
 public:
  struct Options {
    std::chrono::milliseconds receiveTimeout{5000};
    int receiveBuffer = 0;  // SO_RCVBUF before connecting; 0: default
  };

  static base::Result<std::unique_ptr<WsTestClient>> connect(uint16_t port, Options options);
  static base::Result<std::unique_ptr<WsTestClient>> connect(uint16_t port) { return connect(port, Options{}); }
  ~WsTestClient();

  base::Status sendText(const std::string& text);
  // Next message as text; an error names the close code when the server
  // closed ("closed: 1001") and reads "timeout" after the time-out.
  base::Result<std::string> readText();
  // Next message parsed as a JSON object.
  base::Result<json::Object> readObject();
  // Reads until the envelope whose "request_id" is id (others dropped).
  base::Result<json::Object> readAnswer(const std::string& id);
  base::Status sendRequest(const std::string& type, const std::string& id, json::Object members = {});
  // Sends {"type":type,"request_id":id,...members} and waits for the answer.
  base::Result<json::Object> request(const std::string& type, const std::string& id, json::Object members = {});

 private:
  struct Impl;
  explicit WsTestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Helpers for reading answers.
std::string textOf(const json::Object& object, const std::string& key);
const json::Object* objectOf(const json::Object& object, const std::string& key);
const json::Array* arrayOf(const json::Object& object, const std::string& key);
double numberOf(const json::Object& object, const std::string& key);

}  // namespace nodetest
