/*
 * Checks formatValue's text for each data type against raw 64-bit values.
 */
#include "ValueFormat.hpp"

#include <gtest/gtest.h>

#include "api/UmeCommon.h"

namespace ume::profiling {
namespace {

TEST(ValueFormatTest, RendersEachType) {
  const struct {
    int32_t type;
    uint64_t raw;
    const char* text;
  } cases[] = {
      {UME_DATATYPE_INT_8, 0xFF, "-1"},
      {UME_DATATYPE_INT_8, 0x17F, "127"},
      {UME_DATATYPE_INT_16, 0x8000, "-32768"},
      {UME_DATATYPE_INT_32, 0x1FFFFFFFFULL, "-1"},
      {UME_DATATYPE_INT_64, 0xFFFFFFFFFFFFFFFEULL, "-2"},
      {UME_DATATYPE_UINT_8, 0xFF, "255"},
      {UME_DATATYPE_UINT_16, 0x1FFFF, "65535"},
      {UME_DATATYPE_UINT_32, 0x100000001ULL, "1"},
      {UME_DATATYPE_UINT_64, 0xFFFFFFFFFFFFFFFFULL, "18446744073709551615"},
      {UME_DATATYPE_FLOAT_32, 0x3FC00000, "1.500000"},
      {UME_DATATYPE_FLOAT_32, 0xFFFFFFFF3FC00000ULL, "1.500000"},
      {UME_DATATYPE_FLOAT_64, 0xC002000000000000ULL, "-2.250000"},
      {UME_DATATYPE_BOOL_8, 0x101, "1"},
      {0x999, 5, ""},
      {UME_DATATYPE_UNDEFINED, 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.type, c.raw), c.text) << std::hex << c.type << " " << c.raw;
}

TEST(ValueFormatTest, LargestDoubleFitsTheBuffer) {
  // DBL_MAX in fixed notation with six decimals is 309 integer digits, a point and 6 digits: 316
  // characters.
  EXPECT_EQ(formatValue(UME_DATATYPE_FLOAT_64, 0x7FEFFFFFFFFFFFFFULL).size(), 316u);
}

}  // namespace
}  // namespace ume::profiling
