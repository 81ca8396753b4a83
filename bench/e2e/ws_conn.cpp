#include "bench/e2e/ws_conn.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace bench {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct WsConn::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  boost::beast::flat_buffer buffer;

  base::Result<std::string> read() {
    buffer.clear();
    boost::system::error_code ec;
    ws.read(buffer, ec);
    if (ec) return base::makeError("read failed: " + ec.message());
    return boost::beast::buffers_to_string(buffer.data());
  }
};

bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return false;
  host = hostPort.substr(0, colon);
  port = hostPort.substr(colon + 1);
  return true;
}

WsConn::WsConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConn::~WsConn() = default;

base::Result<std::unique_ptr<WsConn>> WsConn::open(const std::string& hostPort) {
  std::string host, port;
  if (!splitHostPort(hostPort, host, port)) return base::makeError("bad address: " + hostPort);
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  tcp::resolver resolver(impl->ioc);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return base::makeError("resolve failed: " + ec.message());
  net::connect(impl->ws.next_layer(), endpoints, ec);
  if (ec) return base::makeError("connect failed: " + ec.message());
  impl->ws.next_layer().set_option(tcp::no_delay(true), ec);
  impl->ws.handshake(hostPort, "/", ec);
  if (ec) return base::makeError("handshake failed: " + ec.message());
  impl->ws.text(true);
  auto greeting = impl->read();
  if (!greeting) return greeting.error();
  try {
    auto parsed = nlohmann::json::parse(*greeting);
    if (!parsed.is_object() || parsed.value("type", "") != "connected")
      return base::makeError("unexpected greeting: " + *greeting);
  } catch (const nlohmann::json::exception& e) {
    return base::makeError(std::string("greeting is not JSON: ") + e.what());
  }
  return std::unique_ptr<WsConn>(new WsConn(std::move(impl)));
}

base::Result<std::string> WsConn::roundTrip(std::string_view request) {
  boost::system::error_code ec;
  impl_->ws.write(net::buffer(request.data(), request.size()), ec);
  if (ec) return base::makeError("write failed: " + ec.message());
  return impl_->read();
}

base::Result<uint64_t> checkAnswer(std::string_view answer, std::string_view requestId) {
  try {
    auto parsed = nlohmann::json::parse(answer);
    if (!parsed.is_object()) return base::makeError("answer is not an object");
    auto id = parsed.find("request_id");
    if (id == parsed.end() || !id->is_string() || id->get_ref<const std::string&>() != requestId)
      return base::makeError("answer for another request: " + std::string(answer));
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
      return base::makeError("node refused: " + error->get<std::string>());
    auto data = parsed.find("data");
    if (data == parsed.end() || !data->is_object()) return uint64_t{0};
    auto orderId = data->find("order_id");
    if (orderId == data->end() || !orderId->is_number()) return uint64_t{0};
    return static_cast<uint64_t>(orderId->get<double>());
  } catch (const nlohmann::json::exception& e) {
    return base::makeError(std::string("answer is not JSON: ") + e.what());
  }
}

}  // namespace bench
