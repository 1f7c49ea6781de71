// Paths and comparisons shared by the checks of the example models.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ume::test {

// Files the build generates in <build>/models for a model stem and variant
// ("mobilenet_v2_0.35_96", "float").
inline std::string exampleModelFile(const std::string& stem, const std::string& variant, const std::string& suffix) {
  return std::string(UME_MODEL_DIR) + "/" + stem + "_" + variant + suffix;
}

inline std::vector<float> asFloats(const std::vector<uint8_t>& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Float outputs: each element within `relative` of the reference, measured
// against the largest reference magnitude (probabilities near zero carry no
// relative precision of their own).
inline void expectCloseFloats(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                              double relative) {
  const std::vector<float> a = asFloats(actual), e = asFloats(expected);
  ASSERT_EQ(a.size(), e.size());
  ASSERT_FALSE(e.empty());
  float peak = 0.0f;
  for (float v : e) peak = std::max(peak, std::fabs(v));
  for (size_t i = 0; i < e.size(); ++i) {
    ASSERT_NEAR(a[i], e[i], relative * peak) << "element " << i;
  }
}

// Quantized outputs: each element within `maxSteps` quantization steps and
// the mean difference within `meanSteps`.
inline void expectWithinSteps(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int maxSteps,
                              double meanSteps) {
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_FALSE(expected.empty());
  double sum = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int difference = std::abs(int{actual[i]} - int{expected[i]});
    ASSERT_LE(difference, maxSteps) << "element " << i;
    sum += difference;
  }
  EXPECT_LE(sum / expected.size(), meanSteps);
}

// How closely two evaluations of one example model must agree, per output.
struct Agreement {
  double relative;   // float outputs, of the largest reference magnitude
  int maxSteps;      // uint8 outputs
  double meanSteps;  // uint8 outputs
};

inline void expectOutputsAgree(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, bool quantized,
                               const Agreement& agreement) {
  if (quantized) {
    expectWithinSteps(actual, expected, agreement.maxSteps, agreement.meanSteps);
  } else {
    expectCloseFloats(actual, expected, agreement.relative);
  }
}

}  // namespace ume::test
