#include "node/engine/name_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

namespace node::engine {
namespace {

// Names that hash alike in part: prefixes of one another, every length
// around the hash's 4- and 8-byte reads, the empty name, and many that
// differ in one byte only. Each is found with its own id through every
// growth of the table, and names never added are not.
TEST(NameIndex, EveryNameFindsItsOwnId) {
  std::deque<std::string> names;  // the index views them: they must not move
  std::string grown;
  for (int length = 0; length <= 40; ++length) {
    names.push_back(grown);
    grown += static_cast<char>('a' + length % 26);
  }
  for (int i = 0; i < 3000; ++i) names.push_back("user" + std::to_string(i));
  NameIndex index;
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_FALSE(index.find(names[i])) << names[i];
    index.insert(names[i], static_cast<uint32_t>(i));
    for (size_t j = 0; j <= i; j += 1 + i / 50) ASSERT_EQ(index.find(names[j]), j) << names[j];
  }
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.find(names[i]), i) << names[i];
  for (const char* absent : {"user3000", "User1", "user-1", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnoq", " "}) {
    EXPECT_FALSE(index.find(absent)) << absent;
  }
}

}  // namespace
}  // namespace node::engine
