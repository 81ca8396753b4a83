/*
 * Speaks WebSocket over a plain TCP socket with blocking calls. Connecting resolves, opens, tunes
 * and connects the socket, then upgrades it; a client object exists only once the upgrade has
 * succeeded. The JSON calls are layered on sendText and readText, so a time-out or a close noticed
 * in readText comes up through them as an error. Reads share one buffer, emptied before each
 * message. The free functions at the end pick members out of an answer and yield a fallback when
 * the key is missing.
 */
#include "tests/support/ws_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "json/json.h"

namespace testsupport {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Blocking calls never run the context: one serves every connection, so
// that a connection costs one socket and no more (the abuse benchmark
// holds ten thousand). Never destroyed: a client held in a static (as a
// fuzz target does) may outlive any static context at exit.
net::io_context& sharedContext() {
  static auto* context = new net::io_context;
  return *context;
}

}  // namespace

// The buffer lives beside the stream so that its storage is reused from one read to the next.
struct WsClient::Impl {
  websocket::stream<tcp::socket> ws{sharedContext()};
  beast::flat_buffer buffer;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closes the TCP socket without the WebSocket closing handshake, so destruction does not wait for
// the server. The error-code overload keeps a failed close from throwing here.
WsClient::~WsClient() {
  beast::error_code ignored;
  impl_->ws.next_layer().close(ignored);
}

base::Result<std::unique_ptr<WsClient>> WsClient::connect(const std::string& host, const std::string& port,
                                                          Options options) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  tcp::resolver resolver(sharedContext());
  const auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return base::makeError("resolve: " + ec.message());
  tcp::socket& socket = impl->ws.next_layer();
  // Opened by hand, with the protocol of the endpoint connected to below, because the options that
  // follow need a socket before it connects.
  socket.open(endpoints.begin()->endpoint().protocol(), ec);
  if (ec) return base::makeError("open: " + ec.message());
  if (options.receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(options.receiveBuffer), ec);
  if (options.receiveTimeout.count() > 0) {
    // Split because tv_usec must stay below a million: 1500 ms becomes 1 s and 500000 us.
    timeval timeout{};
    timeout.tv_sec = options.receiveTimeout.count() / 1000;
    timeout.tv_usec = static_cast<suseconds_t>((options.receiveTimeout.count() % 1000) * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  socket.connect(*endpoints.begin(), ec);
  if (ec) return base::makeError("connect: " + ec.message());
  // Requests written back to back must not wait for each other's ACK.
  socket.set_option(tcp::no_delay(true), ec);
  impl->ws.handshake(host + ":" + port, "/", ec);
  if (ec) return base::makeError("handshake: " + ec.message());
  impl->ws.text(true);
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

// Takes the greeting off the stream, so that the caller's first read gets what follows it.
base::Result<std::unique_ptr<WsClient>> WsClient::connectGreeted(uint16_t port) {
  auto client = connect(port);
  if (!client) return client.error();
  auto greeting = (*client)->readObject();
  if (!greeting) return greeting.error();
  if (textOf(*greeting, "type") != "connected") return base::makeError("greeting without its type");
  return client;
}

base::Status WsClient::sendText(std::string_view text) {
  beast::error_code ec;
  impl_->ws.write(net::buffer(text.data(), text.size()), ec);
  if (ec) return base::makeError("write: " + ec.message());
  return {};
}

base::Result<std::string> WsClient::readText() {
  beast::error_code ec;
  // A Beast read appends to the buffer; without this the previous message would stand before the
  // new one.
  impl_->buffer.clear();
  impl_->ws.read(impl_->buffer, ec);
  if (ec == websocket::error::closed) return base::makeError("closed: " + std::to_string(impl_->ws.reason().code));
  if (ec == net::error::would_block || ec == net::error::try_again || ec == net::error::timed_out) {
    return base::makeError("timeout");
  }
  if (ec) return base::makeError("read: " + ec.message());
  return beast::buffers_to_string(impl_->buffer.data());
}

// Matches no ids: a message that was already on its way is returned as if it were the answer.
base::Result<std::string> WsClient::roundTrip(std::string_view request) {
  if (auto sent = sendText(request); !sent) return sent.error();
  return readText();
}

base::Result<json::Object> WsClient::readObject() {
  auto text = readText();
  if (!text) return text.error();
  auto value = json::parseFirst(*text);
  if (!value) return base::makeError("not JSON: " + *text);
  if (!value->isObject()) return base::makeError("not an object: " + *text);
  return std::move(*value->asObject());
}

// Messages passed over are gone for later reads. The bound ends the wait when a server keeps
// streaming other messages. An empty id matches a message without a "request_id", as textOf gives
// an empty string for it.
base::Result<json::Object> WsClient::readAnswer(const std::string& id) {
  for (int i = 0; i < 100000; ++i) {
    auto object = readObject();
    if (!object) return object.error();
    if (textOf(*object, "request_id") == id) return object;
  }
  return base::makeError("no answer with id " + id);
}

base::Status WsClient::sendRequest(const std::string& type, const std::string& id, json::Object members) {
  // Set last, so type and id win over members of the same name.
  members["type"] = type;
  members["request_id"] = id;
  auto text = json::encodeCompact(json::Value(std::move(members)));
  if (!text) return text.error();
  return sendText(*text + "\n");
}

base::Result<json::Object> WsClient::request(const std::string& type, const std::string& id, json::Object members) {
  auto sent = sendRequest(type, id, std::move(members));
  if (!sent) return sent.error();
  return readAnswer(id);
}

std::string textOf(const json::Object& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->second.isString()) return {};
  return *it->second.asString();
}

const json::Object* objectOf(const json::Object& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.asObject();
}

const json::Array* arrayOf(const json::Object& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.asArray();
}

// Gives -1 for a missing key or a value that is no number, so a real -1 looks the same. Whole
// numbers are converted, and beyond 2^53 may be rounded.
double numberOf(const json::Object& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) return -1;
  const auto& v = it->second.storage();
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  return -1;
}

}  // namespace testsupport
