/*
 * Checks the string helpers. strlcpy copies at most size minus one characters, terminates whenever
 * size is nonzero, and returns the full source length so a cut can be detected. A null source
 * gives 0 and an empty string. duplicateString copies at most the given count into memory freed
 * with std::free, and returns null for a null source.
 */
#include "DSP/src/DspStrings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ume::dsp {
namespace {

TEST(DspStringsTest, StrlcpyCutsTerminatesAndReportsTheSourceLength) {
  struct Case {
    size_t sourceLength;
    size_t size;
    size_t kept;
  };
  // Case {70, 64, 63}: 70 characters into 64 bytes keeps 63 and returns 70. Case {5, 1, 0}: size 1
  // leaves only the terminator.
  const Case cases[] = {{70, 64, 63}, {63, 64, 63}, {64, 64, 63}, {5, 64, 5}, {5, 1, 0}};
  for (const Case& c : cases) {
    const std::string source(c.sourceLength, 'a');
    char field[128];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(strlcpy(field, source.c_str(), c.size), c.sourceLength);
    EXPECT_EQ(std::strlen(field), c.kept) << c.sourceLength << " into " << c.size;
  }
}

TEST(DspStringsTest, StrlcpyWithSizeZeroWritesNothing) {
  char field[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(strlcpy(field, "abc", 0), 3u);
  EXPECT_EQ(field[0], 'x');
  EXPECT_EQ(strlcpy(field, nullptr, sizeof field), 0u);
  EXPECT_STREQ(field, "");
}

TEST(DspStringsTest, DuplicateStringTakesAtMostTheMaximum) {
  char* whole = duplicateString("graph", 64);
  char* cut = duplicateString("graph", 3);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(cut, nullptr);
  EXPECT_STREQ(whole, "graph");
  EXPECT_STREQ(cut, "gra");
  std::free(whole);
  std::free(cut);
  EXPECT_EQ(duplicateString(nullptr, 8), nullptr);
}

}  // namespace
}  // namespace ume::dsp
