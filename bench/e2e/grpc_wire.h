#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// Unary gRPC calls written as HTTP/2 frames by hand, for a load tool that
// must cost the server's CPU as little as it can: the bytes of a call are
// built once and only their stream id changes, and no header an answer
// carries is decoded (a call's outcome is in its answer message: a call
// that fails has none).

// What a client sends first: the connection preface, its settings (no
// server push) and a connection window large enough that the answers of
// a run never wait for it.
std::string clientPreface();

// HEADERS and DATA frames of one unary call of `path` carrying the
// serialized `message`, for stream 1; setStreamId gives the `size` bytes
// of such frames at `frames` another.
std::string unaryCallFrames(std::string_view authority, std::string_view path, std::string_view message);
void setStreamId(char* frames, size_t size, uint32_t streamId);

enum FrameType : uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoAway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
constexpr uint8_t kEndStream = 0x1;
constexpr uint8_t kAck = 0x1;
constexpr uint8_t kEndHeaders = 0x4;
constexpr uint8_t kPadded = 0x8;

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t streamId = 0;
  std::string_view payload;
};

constexpr size_t kFrameHeaderSize = 9;

// Reads the frame at the start of `bytes`: its size with the header, or 0
// while it is incomplete.
size_t readFrame(std::string_view bytes, Frame& frame);

// The answers a client owes the server: SETTINGS and PING acknowledged,
// and the connection window given back.
std::string settingsAck();
std::string pingAck(std::string_view opaque);
std::string windowUpdate(uint32_t streamId, uint32_t increment);

}  // namespace bench
