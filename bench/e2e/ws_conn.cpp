/*
 * Opens a connection whose greeting is already consumed, and matches each JSON answer to the id of
 * its request. Failures the code detects, JSON exceptions included, come back as error results.
 */
#include "bench/e2e/ws_conn.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace bench {

bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
  auto colon = hostPort.rfind(':');
  // With "::1:80" the last colon gives host "::1" and port "80"; ":80" and "host:" are refused, so
  // neither part is ever empty.
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return false;
  host = hostPort.substr(0, colon);
  port = hostPort.substr(colon + 1);
  return true;
}

base::Result<std::unique_ptr<WsConn>> openWs(const std::string& hostPort) {
  std::string host, port;
  if (!splitHostPort(hostPort, host, port)) return base::makeError("bad address: " + hostPort);
  auto conn = WsConn::connect(host, port, {.receiveTimeout = std::chrono::milliseconds(0)});
  if (!conn) return conn.error();
  // Read here, or the greeting would be taken for the answer to the first request.
  auto greeting = (*conn)->readText();
  if (!greeting) return greeting.error();
  try {
    auto parsed = nlohmann::json::parse(*greeting);
    // The object test comes first because value() throws on other JSON types.
    if (!parsed.is_object() || parsed.value("type", "") != "connected")
      return base::makeError("unexpected greeting: " + *greeting);
  } catch (const nlohmann::json::exception& e) {
    return base::makeError(std::string("greeting is not JSON: ") + e.what());
  }
  return conn;
}

base::Result<uint64_t> checkAnswer(std::string_view answer, std::string_view requestId) {
  try {
    auto parsed = nlohmann::json::parse(answer);
    if (!parsed.is_object()) return base::makeError("answer is not an object");
    auto id = parsed.find("request_id");
    // get_ref throws on a type mismatch, hence is_string before it.
    if (id == parsed.end() || !id->is_string() || id->get_ref<const std::string&>() != requestId)
      return base::makeError("answer for another request: " + std::string(answer));
    auto error = parsed.find("error");
    // An empty error string counts as success.
    if (error != parsed.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
      return base::makeError("node refused: " + error->get<std::string>());
    auto data = parsed.find("data");
    if (data == parsed.end() || !data->is_object()) return uint64_t{0};
    auto orderId = data->find("order_id");
    if (orderId == data->end() || !orderId->is_number()) return uint64_t{0};
    // Read as double, so 1000000 and 1e6 give the same id; exact up to 2^53.
    return static_cast<uint64_t>(orderId->get<double>());
  } catch (const nlohmann::json::exception& e) {
    return base::makeError(std::string("answer is not JSON: ") + e.what());
  }
}

}  // namespace bench
