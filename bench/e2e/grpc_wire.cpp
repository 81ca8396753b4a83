/*
 * Writes and reads the small part of HTTP/2 and HPACK that unary gRPC calls need. The put helpers
 * append big-endian fields to a string, and the public builders stack them into whole frames.
 * readFrame goes the other way without copying the payload, and setStreamId uses it to step
 * through frames already built, so the same bytes can serve another call.
 */
#include "bench/e2e/grpc_wire.h"

namespace bench {
namespace {

void putFrameHeader(std::string& out, size_t length, uint8_t type, uint8_t flags, uint32_t streamId) {
  // The length takes 24 bits and leaves out these nine header bytes; 2^24 or more would lose its
  // top bits.
  out.push_back(static_cast<char>(length >> 16));
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(streamId >> shift));
}

void putU32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// An HPACK integer of `prefixBits` bits after the bits of `first`.
void putHpackInt(std::string& out, uint8_t first, int prefixBits, size_t value) {
  // A value below the prefix's maximum takes one byte. With 7 bits, 300 gives 7f, then 300 - 127 =
  // 173 in groups of seven bits, lowest first: ad, 01.
  const size_t most = (size_t{1} << prefixBits) - 1;
  if (value < most) {
    out.push_back(static_cast<char>(first | value));
    return;
  }
  out.push_back(static_cast<char>(first | most));
  value -= most;
  while (value >= 128) {
    out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// A literal header field never indexed, with a literal name: it leaves
// both sides' dynamic tables as they are.
void putLiteral(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(0x00);
  putHpackInt(out, 0, 7, name.size());
  out.append(name);
  putHpackInt(out, 0, 7, value.size());
  out.append(value);
}

uint32_t readU32(std::string_view bytes) {
  uint32_t value = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend over the bytes already
  // read.
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::string clientPreface() {
  std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  putFrameHeader(out, 6, kSettings, 0, 0);
  // A two-byte identifier and a four-byte value make up the frame's length of 6.
  out.append({0x00, 0x02});  // SETTINGS_ENABLE_PUSH
  putU32(out, 0);
  // The connection window starts at 65535 bytes; 2^31 - 1 in all.
  out += windowUpdate(0, 0x7fffffff - 65535);
  return out;
}

std::string unaryCallFrames(std::string_view authority, std::string_view path, std::string_view message) {
  std::string headers;
  // HTTP/2 wants the names that start with a colon before all others.
  putLiteral(headers, ":method", "POST");
  putLiteral(headers, ":scheme", "http");
  putLiteral(headers, ":path", path);
  putLiteral(headers, ":authority", authority);
  putLiteral(headers, "content-type", "application/grpc");
  putLiteral(headers, "te", "trailers");
  std::string out;
  putFrameHeader(out, headers.size(), kHeaders, kEndHeaders, 1);
  out += headers;
  // The message with gRPC's prefix: not compressed, then its length.
  putFrameHeader(out, 5 + message.size(), kData, kEndStream, 1);
  out.push_back(0);
  putU32(out, static_cast<uint32_t>(message.size()));
  out.append(message);
  return out;
}

void setStreamId(char* frames, size_t size, uint32_t streamId) {
  Frame frame;
  for (size_t at = 0, length = 0; at + kFrameHeaderSize <= size; at += length) {
    length = readFrame(std::string_view(frames + at, size - at), frame);
    // An incomplete frame ends the walk; a step of 0 would loop for ever.
    if (length == 0) return;
    for (size_t i = 0; i < 4; ++i) frames[at + 5 + i] = static_cast<char>(streamId >> (24 - 8 * i));
  }
}

size_t readFrame(std::string_view bytes, Frame& frame) {
  if (bytes.size() < kFrameHeaderSize) return 0;
  const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(bytes[i])); };
  const size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
  // Until the whole frame is there, the caller's Frame stays untouched.
  if (bytes.size() < kFrameHeaderSize + length) return 0;
  frame.type = static_cast<uint8_t>(byte(3));
  frame.flags = static_cast<uint8_t>(byte(4));
  // The top bit is reserved and not part of the id.
  frame.streamId = readU32(bytes.substr(5)) & 0x7fffffff;
  // Points into the input, so use it before the buffer is moved or refilled.
  frame.payload = bytes.substr(kFrameHeaderSize, length);
  return kFrameHeaderSize + length;
}

std::string settingsAck() {
  std::string out;
  putFrameHeader(out, 0, kSettings, kAck, 0);
  return out;
}

std::string pingAck(std::string_view opaque) {
  std::string out;
  // HTTP/2 wants a ping's payload echoed unchanged.
  putFrameHeader(out, opaque.size(), kPing, kAck, 0);
  out.append(opaque);
  return out;
}

std::string windowUpdate(uint32_t streamId, uint32_t increment) {
  std::string out;
  putFrameHeader(out, 4, kWindowUpdate, 0, streamId);
  putU32(out, increment);
  return out;
}

}  // namespace bench
