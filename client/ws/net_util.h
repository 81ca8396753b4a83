#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace client::ws::detail {

// The error's message with a lower-case first letter, as our texts read.
std::string errorText(const boost::system::error_code& ec);

// "127.0.0.1:8081", "[::1]:8081"
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

// Addresses for host, literal or looked up; the look-up gives up at the
// deadline ("lookup <host>: i/o timeout").
base::Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve(const std::string& host, const std::string& port,
                                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace client::ws::detail
