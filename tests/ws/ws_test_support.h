/*
 * Shared helpers that give the client tests a connection to a fixture server, with the greeting
 * already taken so that it does not turn up among later answers.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/ws/ws_client.h"
#include "tests/fixtures/ws_fixture.h"
#include "tests/support/capture.h"

namespace wstest {

using namespace std::chrono_literals;

// A failed dial is recorded as a test failure and gives null, so callers check the pointer before
// use.
inline std::shared_ptr<client::ws::WsClient> dial(const wsfixture::Server& server, bool verbose = false) {
  auto client = client::ws::WsClient::NewWsClient(server.url(), verbose);
  EXPECT_TRUE(client.ok()) << client.error().message;
  return client.ok() ? client.value() : nullptr;
}

// Dials and takes the greeting.
inline std::shared_ptr<client::ws::WsClient> connect(const wsfixture::Server& server, bool verbose = false) {
  auto client = dial(server, verbose);
  if (client) {
    auto greeted = client->WaitConnected(5s);
    EXPECT_TRUE(greeted.ok()) << greeted.error().message;
  }
  return client;
}

using FdCapture = testsupport::Capture;

}  // namespace wstest
