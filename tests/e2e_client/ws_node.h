/*
 * Supplies the node side of the WebSocket tests and the client output that belongs to it. A test
 * hands answerLikeANode to the fixture server as its handler; it picks the answer from the type of
 * each request and keeps no state. So orders are answered without a login, and a placed order does
 * not appear in the list. The expected texts repeat values from the scripted answers, so both must
 * be changed together.
 */
#pragma once

#include <string>

#include "ws_fixture.h"

namespace e2e {

inline const std::string kGoodKey = "good-key";
// Tests search whole outputs and command lines for this text, so it must be unlike anything else
// found there.
inline const std::string kSecret = "SECRET-e2e-ws-7f3a";

// A scripted node that answers every request type the client sends:
// credentials kGoodKey/kSecret, order 404 unknown, one open order, no
// positions, and one book envelope pushed after each subscription.
inline wsfixture::Actions answerLikeANode(const std::string& request) {
  using wsfixture::Action;
  using wsfixture::reply;
  const std::string type = wsfixture::typeOf(request);
  if (type == "auth") {
    const bool good = request.find("\"apiKey\":\"" + kGoodKey + "\"") != std::string::npos &&
                      request.find("\"apiSecret\":\"" + kSecret + "\"") != std::string::npos;
    return {Action::send(good ? reply(request) : reply(request, R"("error":"invalid credentials")"))};
  }
  if (type == "place_order") return {Action::send(reply(request, R"("data":{"order_id":42})"))};
  if (type == "cancel_order") {
    if (request.find("\"orderID\":404") != std::string::npos) {
      return {Action::send(reply(request, R"("error":"order not found")"))};
    }
    return {Action::send(reply(request))};
  }
  if (type == "get_orders") {
    return {Action::send(reply(
        request, R"("data":{"orders":[{"symbol":"BTC-USD","side":"buy","type":"limit","price":50000,"size":0.1}]})"))};
  }
  // The data has no positions field, which the client prints as null.
  if (type == "get_positions") return {Action::send(reply(request, R"("data":{})"))};
  if (type == "subscribe") {
    return {Action::send(R"({"type":"orderbook","data":{"symbol":"BTC-USD","bids":[[50000,1.5]]},"timestamp":7})")};
  }
  // A type not handled above gets no answer at all.
  return {};
}

inline const std::string kOrdersJson =
    "[\n  {\n    \"symbol\": \"BTC-USD\",\n    \"side\": \"buy\",\n    \"type\": \"limit\",\n    \"price\": 50000,\n"
    "    \"size\": 0.1\n  }\n]\n";

// The order_id is the 42 sent above; status and message are not in that data and come from the
// client.
inline const std::string kPlacedJson =
    "{\n  \"order_id\": 42,\n  \"status\": \"submitted\",\n  \"message\": \"Order placed successfully\"\n}\n";

}  // namespace e2e
