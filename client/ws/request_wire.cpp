#include "client/ws/request_wire.h"

#include "json/json.h"

namespace client::ws::detail {
namespace {

constexpr std::string_view kRequestIdKey = "request_id";
constexpr std::string_view kTypeKey = "type";

}  // namespace

RequestWire::RequestWire(std::string& out, std::string_view type, std::string_view requestId)
    : out_(out), type_(type), requestId_(requestId) {
  out_ += '{';
}

void RequestWire::separate() {
  if (!first_) out_ += ',';
  first_ = false;
}

void RequestWire::envelopeBefore(std::string_view key) {
  if (!requestIdDone_ && kRequestIdKey < key) {
    requestIdDone_ = true;
    member(kRequestIdKey);
    json::appendString(out_, requestId_);
  }
  if (!typeDone_ && kTypeKey < key) {
    typeDone_ = true;
    member(kTypeKey);
    json::appendString(out_, type_);
  }
}

void RequestWire::member(std::string_view key) {
  separate();
  // Keys need no escape: as the encoder writes them, between quotes.
  out_ += '"';
  out_ += key;
  out_ += "\":";
}

void RequestWire::key(std::string_view key) {
  envelopeBefore(key);
  member(key);
}

void RequestWire::finish() {
  // Past every key: what is still due comes now.
  envelopeBefore("\x7f\xff");
  out_ += '}';
}

}  // namespace client::ws::detail
