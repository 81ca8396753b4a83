/*
 * Serves the schema file that declares Order as serialized bytes, plain and gzipped, and gives the
 * index paths of its types. Both byte strings are function statics built on first use and returned
 * by reference, so callers share one copy that lives as long as the program. The compressed form
 * is made from the plain one, which is therefore built first when needed.
 */
#include "proto/descriptor_bytes.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <zlib.h>

#include <mutex>

#include "proto/doded.pb.h"

namespace doded {
namespace {

std::string gzip(const std::string& input) {
  z_stream stream{};
  // 15 window bits plus 16 selects the gzip wrapper instead of zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound is asked after deflateInit2 because it depends on the stream's settings. The one
  // deflate call below relies on this room, as nothing enlarges the buffer.
  std::string output(deflateBound(&stream, input.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int rc = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  // Only Z_STREAM_END means the gzip trailer was written; anything else gives an empty string
  // rather than a truncated stream.
  if (rc != Z_STREAM_END) return {};
  return output;
}

}  // namespace

const std::string& serializedDescriptor() {
  static const std::string bytes = [] {
    google::protobuf::FileDescriptorProto file;
    Order::descriptor()->file()->CopyTo(&file);
    std::string out;
    file.SerializeToString(&out);
    return out;
  }();
  return bytes;
}

const std::string& compressedDescriptor() {
  static std::once_flag once;
  static std::string bytes;
  std::call_once(once, [] { bytes = gzip(serializedDescriptor()); });
  return bytes;
}

std::vector<int> indexPath(const google::protobuf::Descriptor* message) {
  return {message->index()};
}

std::vector<int> indexPath(const google::protobuf::EnumDescriptor* enumeration) {
  return {enumeration->index()};
}

}  // namespace doded
