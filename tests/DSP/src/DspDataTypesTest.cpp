/*
 * Checks, code by code, the element size in bytes and the fixed-point flag that dataTypeSize and
 * isFixedPointDataType give for each entry of kCases. Codes those functions do not know are
 * expected to give size 0 and not fixed point.
 */
#include "DSP/src/DspDataTypes.hpp"

#include <gtest/gtest.h>

namespace ume::dsp {
namespace {

struct DataTypeCase {
  uint32_t code;
  float size;
  bool fixedPoint;
};

// Every code of the API plus a few that are not.
const DataTypeCase kCases[] = {
    {0x008, 1, false},   {0x016, 2, false},      {0x032, 4, false}, {0x064, 8, false}, {0x108, 1, false},
    {0x116, 2, false},   {0x132, 4, false},      {0x164, 8, false}, {0x216, 2, false}, {0x232, 4, false},
    {0x264, 8, false},   {0x304, 0.5f, true},    {0x308, 1, true},  {0x316, 2, true},  {0x332, 4, true},
    {0x404, 0.5f, true}, {0x408, 1, true},       {0x416, 2, true},  {0x432, 4, true},  {0x508, 1, false},
    {0x608, 0, false},   {0x7FFFFFFF, 0, false}, {0x000, 0, false}, {0x208, 0, false}, {0x364, 0, false},
    {0x10008, 0, false},
};

TEST(DspDataTypesTest, ElementSizeAndFixedPointClass) {
  for (const DataTypeCase& c : kCases) {
    const auto type = static_cast<Ume_DataType_t>(c.code);
    // The hex code streamed after each expectation names the entry that failed.
    EXPECT_EQ(dataTypeSize(type), c.size) << std::hex << c.code;
    EXPECT_EQ(isFixedPointDataType(type), c.fixedPoint) << std::hex << c.code;
  }
}

}  // namespace
}  // namespace ume::dsp
