#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "TfLiteCompat/TensorUtils.hpp"

namespace {

using tflite::tensor_utils::AsymmetricQuantizeFloats;

TEST(AsymmetricQuantizeFloats, FiniteRangeNudgesTheZeroPoint) {
  const std::vector<float> values{-1.0f, 0.0f, 3.0f};
  std::vector<int8_t> q(values.size());
  float scale = 0.0f;
  int32_t offset = 0;
  AsymmetricQuantizeFloats(values.data(), static_cast<int>(values.size()), q.data(), &scale, &offset);
  EXPECT_FLOAT_EQ(scale, 4.0f / 255.0f);
  // -128 - (-1 / scale) = -64.25, nudged to -64.
  EXPECT_EQ(offset, -64);
  EXPECT_EQ(q, (std::vector<int8_t>{-128, -64, 127}));
}

// An infinite element makes the scale infinite and the zero point NaN; the
// zero point used to be converted to int as it stood.
TEST(AsymmetricQuantizeFloats, InfiniteElementGivesAZeroPointInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const std::vector<float>& values :
       {std::vector<float>{1.0f, inf, -2.0f}, std::vector<float>{-inf, 1.0f}, std::vector<float>{-inf, inf}}) {
    std::vector<int8_t> q(values.size());
    float scale = 0.0f;
    int32_t offset = 1000;
    AsymmetricQuantizeFloats(values.data(), static_cast<int>(values.size()), q.data(), &scale, &offset);
    EXPECT_GE(offset, -128);
    EXPECT_LE(offset, 127);
  }
}

}  // namespace
