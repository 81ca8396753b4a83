#pragma once

#include <string>
#include <vector>

namespace google::protobuf {
class Descriptor;
class EnumDescriptor;
}  // namespace google::protobuf

namespace doded {

// The serialized file descriptor of proto/doded.proto.
const std::string& serializedDescriptor();

// The serialized descriptor in gzip form (RFC 1952). Made on the first
// call, once even when several threads ask together; later calls return
// the same bytes.
const std::string& compressedDescriptor();

// A message's or enumeration's position in the schema, as a path of one
// index (top-level types only: the schema nests none).
std::vector<int> indexPath(const google::protobuf::Descriptor* message);
std::vector<int> indexPath(const google::protobuf::EnumDescriptor* enumeration);

}  // namespace doded
