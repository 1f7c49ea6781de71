/*
 * Checks dequantizeUint8ToFloat, which turns each byte q into the float (q - zeroPoint) * scale,
 * against a scalar reference. Lengths around 4, 16 and 32, each at two buffer alignments, send
 * elements through both the lanes and the scalar tail. Guard values before and after the output
 * catch writes past either end. Further tests cover a value table, zero points near INT32_MIN, a
 * zero scale and a negative count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"

namespace {

using tflite::ops::custom::dequantizeUint8ToFloat;

TEST(DequantizeUint8ToFloat, EveryLoopGivesTheScalarValue) {
  for (int64_t count : {0, 1, 3, 4, 15, 16, 17, 33}) {
    for (int offset : {0, 1}) {  // aligned and misaligned buffers
      // in holds count + 1 bytes, so at offset 1 the call still reads count bytes that lie inside
      // the vector.
      std::vector<uint8_t> in(count + 1);
      for (int64_t i = 0; i <= count; ++i) in[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
      // The -7 fill leaves guard slots on both sides: out[count + offset] just past the last
      // element written and, at offset 1, out[0] just before the first.
      std::vector<float> out(count + 2, -7.0f);
      const int32_t zeroPoint = 131;
      const float scale = 0.0371f;
      dequantizeUint8ToFloat(in.data() + offset, count, out.data() + offset, zeroPoint, scale);
      for (int64_t i = 0; i < count; ++i) {
        const float expected = static_cast<float>(static_cast<int32_t>(in[i + offset]) - zeroPoint) * scale;
        // memcmp asks for the exact bits of the scalar formula, so a lane that rounds differently
        // fails even where == might pass.
        EXPECT_EQ(std::memcmp(&out[i + offset], &expected, sizeof(float)), 0) << count << " " << i;
      }
      EXPECT_EQ(out[count + offset], -7.0f) << "wrote past the end, count " << count;
      if (offset == 1) {
        EXPECT_EQ(out[0], -7.0f);
      }
    }
  }
}

TEST(DequantizeUint8ToFloat, ValueTable) {
  const struct {
    uint8_t q;
    int32_t zeroPoint;
    float scale;
    float expected;
  } cases[] = {
      {0, 128, 0.5f, -64.0f},
      {255, 128, 0.5f, 63.5f},
      {0, -3, 1.0f, 3.0f},
      {200, 0, 0.0f, 0.0f},
  };
  // Worked case: 0 - 128 = -128, and -128 * 0.5 = -64. A negative zero point adds instead: 0 -
  // (-3) = 3.
  for (const auto& c : cases) {
    float out = 1.0f;
    dequantizeUint8ToFloat(&c.q, 1, &out, c.zeroPoint, c.scale);
    EXPECT_EQ(out, c.expected);
  }
}

// A zero point near INT32_MIN: q - zeroPoint exceeds int32, in the scalar
// tail and in the lanes alike; every element gets the exact difference.
TEST(DequantizeUint8ToFloat, ZeroPointNearInt32MinDoesNotWrap) {
  for (int32_t zeroPoint : {INT32_MIN, INT32_MIN + 100}) {
    std::vector<uint8_t> in(21);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(250 - i);
    std::vector<float> out(in.size());
    dequantizeUint8ToFloat(in.data(), static_cast<int64_t>(in.size()), out.data(), zeroPoint, 1.0f);
    for (size_t i = 0; i < in.size(); ++i) {
      // The reference subtracts in int64; for example 250 - INT32_MIN = 2147483898, which is above
      // INT32_MAX.
      EXPECT_EQ(out[i], static_cast<float>(static_cast<int64_t>(in[i]) - zeroPoint)) << zeroPoint << " " << i;
    }
  }
}

TEST(DequantizeUint8ToFloat, ZeroScaleKeepsTheSignOfTheDifference) {
  const uint8_t in[17] = {0, 200};
  float out[17];
  // 0 - 100 = -100 times 0.0f gives -0.0, and 200 - 100 = 100 gives +0.0. in[2..16] are zero by
  // aggregate initialization, so out[16] is also -0.0, which == still matches to 0.0.
  dequantizeUint8ToFloat(in, 17, out, 100, 0.0f);
  EXPECT_TRUE(std::signbit(out[0]));
  EXPECT_FALSE(std::signbit(out[1]));
  EXPECT_EQ(out[16], 0.0f);
}

TEST(DequantizeUint8ToFloat, NegativeCountWritesNothing) {
  const uint8_t in[4] = {1, 2, 3, 4};
  float out[4] = {9, 9, 9, 9};
  // A negative count is treated as no work, so every 9 stays.
  dequantizeUint8ToFloat(in, -4, out, 0, 1.0f);
  for (float v : out) EXPECT_EQ(v, 9.0f);
}

}  // namespace
