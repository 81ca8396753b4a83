#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/ws/ws_client.h"
#include "tests/fixtures/ws_fixture.h"

namespace wstest {

using namespace std::chrono_literals;

inline std::shared_ptr<wsclient::WsClient> dial(const wsfixture::Server& server, bool verbose = false) {
  auto client = wsclient::WsClient::NewWsClient(server.url(), verbose);
  EXPECT_TRUE(client.ok()) << client.error().message;
  return client.ok() ? client.value() : nullptr;
}

// Dials and takes the greeting.
inline std::shared_ptr<wsclient::WsClient> connect(const wsfixture::Server& server, bool verbose = false) {
  auto client = dial(server, verbose);
  if (client) {
    auto greeted = client->WaitConnected(5s);
    EXPECT_TRUE(greeted.ok()) << greeted.error().message;
  }
  return client;
}

// Sends fd (1 or 2) to a temporary file until text() or destruction.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), saved_(::dup(fd)), file_(std::tmpfile()) { ::dup2(::fileno(file_), fd_); }
  ~FdCapture() {
    restore();
    std::fclose(file_);
  }
  // What was written so far, while the capture goes on.
  std::string sofar() const {
    std::string out;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(::fileno(file_), buffer, sizeof buffer, at)) > 0; at += n) {
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  int saved_;
  std::FILE* file_;
};

}  // namespace wstest
