// The one decoding of parameter words that validation and the CPU nodes
// share: buffer order, unaligned data, and nothing read or written when the
// bytes do not hold every word asked for.
#include "common/ParamWords.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace ume {
namespace {

TEST(ParamWordsTest, WordsComeInBufferOrderFromAnyAlignment) {
  const uint32_t source[3] = {7, 0xFFFFFFFFu, 42};
  alignas(4) uint8_t bytes[1 + sizeof source] = {};
  std::memcpy(bytes + 1, source, sizeof source);  // one byte past alignment
  uint32_t words[3] = {};
  ASSERT_TRUE(loadParamWords(bytes + 1, sizeof source, 3, words));
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
  EXPECT_EQ(words[2], 42u);
  EXPECT_EQ(loadParamWord(bytes + 1, 2), 42u);
}

TEST(ParamWordsTest, TooFewBytesOrNoDataLeaveTheWordsAlone) {
  const uint32_t source[2] = {1, 2};
  struct Case {
    const char* label;
    const void* data;
    uint64_t size;
    uint64_t count;
    bool read;
  };
  const Case cases[] = {
      {"every byte needed", source, 8, 2, true},      {"one byte short", source, 7, 2, false},
      {"more words than bytes", source, 8, 3, false}, {"no data", nullptr, 8, 1, false},
      {"no words from no bytes", source, 0, 0, true},
  };
  for (const Case& c : cases) {
    uint32_t words[3] = {9, 9, 9};
    EXPECT_EQ(loadParamWords(c.data, c.size, c.count, words), c.read) << c.label;
    if (!c.read) {
      EXPECT_EQ(words[0], 9u) << c.label;
    }
  }
}

}  // namespace
}  // namespace ume
