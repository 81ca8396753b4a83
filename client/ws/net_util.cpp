/*
 * Turns a host and port into TCP endpoints within a deadline, and renders endpoints and errors as
 * text. A literal address is answered at once; a name goes to a detached thread that runs
 * getaddrinfo and publishes the outcome in a shared Lookup, on whose condition variable the caller
 * waits.
 */
#include "client/ws/net_util.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "base/mutex.h"

namespace client::ws::detail {
namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Owned jointly by the waiting caller and the look-up thread, so whichever lets go last frees it;
// rc and endpoints hold the outcome only once done is true.
struct Lookup {
  base::Mutex mu;
  std::condition_variable_any cv;
  bool done VO_GUARDED_BY(mu) = false;
  int rc VO_GUARDED_BY(mu) = 0;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints VO_GUARDED_BY(mu);
};

void runLookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  for (addrinfo* ai = found; rc == 0 && ai; ai = ai->ai_next) {
    boost::asio::ip::tcp::endpoint endpoint;
    // An address larger than the endpoint's storage is skipped, as the copy below would overrun
    // it.
    if (ai->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), ai->ai_addr, ai->ai_addrlen);
    // getaddrinfo was given no service, so the port is set here, after the copy that would
    // overwrite it.
    endpoint.port(port);
    endpoints.push_back(endpoint);
  }
  if (found) ::freeaddrinfo(found);
  // Locked only after the slow call, so the waiter can time out meanwhile.
  base::MutexLock lock(lookup->mu);
  lookup->rc = rc;
  lookup->endpoints = std::move(endpoints);
  lookup->done = true;
  lookup->cv.notify_all();
}

}  // namespace

std::string errorText(const boost::system::error_code& ec) {
  return lowerFirst(ec.message());
}

std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return text + ":" + std::to_string(endpoint.port());
}

base::Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve(const std::string& host, const std::string& port,
                                                                  std::chrono::steady_clock::time_point deadline) {
  const auto portNumber = static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  boost::system::error_code literal;
  const auto address = boost::asio::ip::make_address(host, literal);
  if (!literal) return std::vector{boost::asio::ip::tcp::endpoint(address, portNumber)};

  // getaddrinfo cannot be cancelled: it runs on a thread of its own that the
  // dial leaves behind when the deadline passes first.
  auto lookup = std::make_shared<Lookup>();
  // std::thread copies its arguments, so the thread may outlive this call and the caller's host
  // string.
  std::thread(runLookup, lookup, host, portNumber).detach();
  base::MutexLock lock(lookup->mu);
  while (!lookup->done) {
    // done is looked at again after a timeout, since the result may arrive just as the deadline
    // passes; a spurious wake just waits again.
    if (lookup->cv.wait_until(lock, deadline) == std::cv_status::timeout && !lookup->done) {
      return base::makeError("lookup " + host + ": i/o timeout");
    }
  }
  if (lookup->rc != 0) return base::makeError("lookup " + host + ": " + lowerFirst(::gai_strerror(lookup->rc)));
  if (lookup->endpoints.empty()) return base::makeError("lookup " + host + ": no such host");
  return std::move(lookup->endpoints);
}

}  // namespace client::ws::detail
