/*
 * Dials a wss URL: TCP connect, TLS handshake with certificate and host name checks, then the
 * WebSocket upgrade, in that order and against one deadline. Each dial builds its own TLS context,
 * which moves into the session along with the stream that refers to it.
 */
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string_view>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client/ws/session_impl.h"

namespace client::ws::detail {
namespace {

namespace ssl = asio::ssl;
using TlsStream = websocket::stream<ssl::stream<Socket>, false>;

// The system trust store. The hashed directory is looked up per
// certificate, which costs nothing at start-up, unlike loading the whole
// bundle file; SSL_CERT_FILE and SSL_CERT_DIR override as in OpenSSL.
std::unique_ptr<ssl::context> makeContext() {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  context->set_verify_mode(ssl::verify_peer);
  // Load errors are dropped: a source that cannot be read adds no trusted issuer, and a server
  // that no other source vouches for then fails the handshake.
  boost::system::error_code ignored;
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) context->load_verify_file(file, ignored);
  const char* dirs = std::getenv("SSL_CERT_DIR");
  std::string_view list = dirs && *dirs ? dirs : X509_get_default_cert_dir();
  // Takes one directory per turn, split at colons: "/a::/b" adds /a and /b, and the empty part
  // between them is skipped.
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string dir(list.substr(0, colon));
    if (!dir.empty()) context->add_verify_path(dir, ignored);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return context;
}

}  // namespace

base::Result<std::unique_ptr<Session>> dialTls(const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto ioc = std::make_unique<asio::io_context>(1);
  auto context = makeContext();
  auto ws = std::make_unique<TlsStream>(*ioc, *context);
  {
    auto& socket = beast::get_lowest_layer(*ws);
    // Refers to the io_context and the socket, so it ends with this block, before both move into
    // the session.
    DialRunner runner(*ioc, socket, deadline);
    if (auto connected = connectTcp(socket, runner, url, deadline); !connected) return dialError(connected);

    auto& tls = ws->next_layer();
    boost::system::error_code literal;
    asio::ip::make_address(url.host, literal);
    // No SNI for an address, which the name may not hold.
    if (literal && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
      return dialError("tls: cannot set the server name");
    }
    // Must be in place before the handshake, which calls it; it matches the certificate against a
    // name or an address alike.
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    const auto ec = runner.run([&](auto handler) { tls.async_handshake(ssl::stream_base::client, handler); });
    // After a timeout the handshake's own error would only tell of the socket closed under it.
    if (ec) return dialError(runner.timedOut() ? "i/o timeout" : "tls: " + errorText(ec));

    if (auto upgraded = upgrade(*ws, runner, url); !upgraded) return dialError(upgraded);
    if (!runner.finish()) return dialError("i/o timeout");
  }
  std::string endpoints = endpointsOf(beast::get_lowest_layer(*ws));
  return std::unique_ptr<Session>(std::make_unique<StreamSession<TlsStream, ssl::context>>(
      std::move(ioc), std::move(context), std::move(ws), std::move(endpoints)));
}

}  // namespace client::ws::detail
