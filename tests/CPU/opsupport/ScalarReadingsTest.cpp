// The float and unsigned readings of a scalar's value word by data type.
#include "CPU/opsupport/ScalarReadings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace ume::cpu {
namespace {

// Copies the float's bits into the low 32 bits of the word with the upper bits zero; memcpy reads
// the bits without breaking aliasing rules.
uint64_t wordOfFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// All 64 bits of the double become the word.
uint64_t wordOfDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// One scalar word with its type and both expected readings.
struct ReadingCase {
  const char* what;
  uint32_t dataType;
  uint64_t word;
  float asFloat;
  uint32_t asUnsigned;
};

// Signed integers are read from their own width only, so upper bytes are ignored. As unsigned,
// they wrap to 32 bits, so -1 reads as 0xFFFFFFFF. 64-bit integers keep only the low word when
// read as unsigned: 2^32 + 5 gives 5, and 2^40 gives 0. Floats truncate toward zero and clamp to
// [0, 0xFFFFFFFF]. float16, fixed point, string and undefined read as 0 both ways.
const ReadingCase kReadings[] = {
    {"int8 low byte 0xFF is -1", UME_DATATYPE_INT_8, 0xFF, -1.0f, 0xFFFFFFFFu},
    {"int8 ignores the upper bytes", UME_DATATYPE_INT_8, 0xABCD0005, 5.0f, 5},
    {"int16 -2", UME_DATATYPE_INT_16, 0xFFFE, -2.0f, 0xFFFFFFFEu},
    {"int32 -7", UME_DATATYPE_INT_32, 0xFFFFFFF9, -7.0f, 0xFFFFFFF9u},
    {"int64 2^32 + 5 keeps its low word unsigned", UME_DATATYPE_INT_64, (1ull << 32) + 5, 4294967296.0f, 5},
    {"int64 -1", UME_DATATYPE_INT_64, ~0ull, -1.0f, 0xFFFFFFFFu},
    {"uint8 low byte 0xFF is 255", UME_DATATYPE_UINT_8, 0x1FF, 255.0f, 255},
    {"bool8 1", UME_DATATYPE_BOOL_8, 1, 1.0f, 1},
    {"uint16 0xFFFF", UME_DATATYPE_UINT_16, 0x1FFFF, 65535.0f, 0xFFFF},
    {"uint32 3000000000", UME_DATATYPE_UINT_32, 3000000000u, 3000000000.0f, 3000000000u},
    {"uint32 2^24 + 1 rounds to the nearest float", UME_DATATYPE_UINT_32, (1u << 24) + 1, 16777216.0f, (1u << 24) + 1},
    {"uint64 2^40", UME_DATATYPE_UINT_64, 1ull << 40, 1099511627776.0f, 0},
    {"float 4.7", UME_DATATYPE_FLOAT_32, wordOfFloat(4.7f), 4.7f, 4},
    {"float -1.5 truncates to 0", UME_DATATYPE_FLOAT_32, wordOfFloat(-1.5f), -1.5f, 0},
    {"float 2^32 saturates", UME_DATATYPE_FLOAT_32, wordOfFloat(4294967296.0f), 4294967296.0f, 0xFFFFFFFFu},
    {"float 1e20 saturates", UME_DATATYPE_FLOAT_32, wordOfFloat(1e20f), 1e20f, 0xFFFFFFFFu},
    {"float -inf gives 0", UME_DATATYPE_FLOAT_32, wordOfFloat(-std::numeric_limits<float>::infinity()),
     -std::numeric_limits<float>::infinity(), 0},
    {"double 2.5", UME_DATATYPE_FLOAT_64, wordOfDouble(2.5), 2.5f, 2},
    {"double just below 2^32", UME_DATATYPE_FLOAT_64, wordOfDouble(4294967295.75), 4294967296.0f, 0xFFFFFFFFu},
    {"double 1e300 is an infinite float and saturates", UME_DATATYPE_FLOAT_64, wordOfDouble(1e300),
     std::numeric_limits<float>::infinity(), 0xFFFFFFFFu},
    {"double -1e300", UME_DATATYPE_FLOAT_64, wordOfDouble(-1e300), -std::numeric_limits<float>::infinity(), 0},
    {"float16 reads as 0", UME_DATATYPE_FLOAT_16, 0x3C00, 0.0f, 0},
    {"fixed point reads as 0", UME_DATATYPE_UFIXED_POINT_8, 7, 0.0f, 0},
    {"sfixed 4 reads as 0", UME_DATATYPE_SFIXED_POINT_4, 7, 0.0f, 0},
    {"string reads as 0", UME_DATATYPE_STRING, 7, 0.0f, 0},
    {"undefined reads as 0", UME_DATATYPE_UNDEFINED, 7, 0.0f, 0},
};

// Both readings are checked on every row, so a type must match in both columns.
TEST(ScalarReadingsTest, ReadsEachDataType) {
  for (const ReadingCase& c : kReadings) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(getScalarAsFloat(c.dataType, c.word), c.asFloat);
    EXPECT_EQ(getScalarAsUnsigned(c.dataType, c.word), c.asUnsigned);
  }
}

// NaN cannot be compared with EXPECT_EQ, so it gets its own test through isnan; its unsigned
// reading is 0 for both float widths.
TEST(ScalarReadingsTest, NanReadsAsNanAndAsUnsignedZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(getScalarAsFloat(UME_DATATYPE_FLOAT_32, wordOfFloat(nan))));
  EXPECT_EQ(getScalarAsUnsigned(UME_DATATYPE_FLOAT_32, wordOfFloat(nan)), 0u);
  EXPECT_EQ(getScalarAsUnsigned(UME_DATATYPE_FLOAT_64, wordOfDouble(std::nan(""))), 0u);
}

// Values in (-1, 1) truncate to 0; 4294967295.0 is exactly the top value, and anything above it,
// infinity included, stays there.
TEST(ScalarReadingsTest, SaturatingConversionCoversTheWholeRange) {
  struct Case {
    double value;
    uint32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.999, 0},
      {-0.999, 0},
      {1.0, 1},
      {4294967295.0, 0xFFFFFFFFu},
      {4294967296.0, 0xFFFFFFFFu},
      {-4294967296.0, 0},
      {std::numeric_limits<double>::infinity(), 0xFFFFFFFFu},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturatingToUnsigned32(c.value), c.expected);
  }
}

// With the zeroed scalar, int8Value -1 leaves 0xFF in the low byte, and the unsigned reading
// sign-extends it to 0xFFFFFFFF.
TEST(ScalarReadingsTest, ValueWordIsTheScalarsValueUnion) {
  Ume_Scalar_t scalar{};
  scalar.dataType = UME_DATATYPE_INT_8;
  scalar.int8Value = -1;
  EXPECT_EQ(scalarValueWord(scalar) & 0xFF, 0xFFu);
  EXPECT_EQ(getScalarAsUnsigned(scalar.dataType, scalarValueWord(scalar)), 0xFFFFFFFFu);

  scalar.dataType = UME_DATATYPE_FLOAT_32;
  scalar.floatValue = 4.7f;
  EXPECT_EQ(getScalarAsFloat(scalar.dataType, scalarValueWord(scalar)), 4.7f);

  const double wide = 2.5;
  // Writes all eight bytes of a double from int32Value's offset, so a 2.5 read back shows that the
  // word covers those eight bytes.
  std::memcpy(reinterpret_cast<unsigned char*>(&scalar) + offsetof(Ume_Scalar_t, int32Value), &wide, sizeof wide);
  EXPECT_EQ(getScalarAsFloat(UME_DATATYPE_FLOAT_64, scalarValueWord(scalar)), 2.5f);
}

}  // namespace
}  // namespace ume::cpu
