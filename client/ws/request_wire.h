#pragma once

#include <string>
#include <string_view>

namespace client::ws::detail {

// Writes a request's compact JSON straight into a buffer, byte for byte as
// the encoder writes the object form of its members together with
// "request_id" and "type": keys in ascending order, the encoder's escapes
// and numbers. The caller names its members in ascending key order; the
// two envelope members are placed among them.
class RequestWire {
 public:
  RequestWire(std::string& out, std::string_view type, std::string_view requestId);

  // Starts the member key, which needs no escape; its value follows in
  // out().
  void key(std::string_view key);
  std::string& out() { return out_; }
  // The members still due and the closing brace.
  void finish();

 private:
  void envelopeBefore(std::string_view key);
  void separate();
  // The separator and the key with its colon.
  void member(std::string_view key);

  std::string& out_;
  std::string_view type_;
  std::string_view requestId_;
  bool requestIdDone_ = false;
  bool typeDone_ = false;
  bool first_ = true;
};

}  // namespace client::ws::detail
