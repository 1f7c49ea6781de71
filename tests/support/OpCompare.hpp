// Comparing an operation's outputs with a reference, and the quantization
// arithmetic references need. References are plain loops in the test or
// small golden files written by a generator kept beside the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ume::test {

// Passes when |actual - expected| <= absolute + relative * |expected| for
// every element (the absolute term keeps values near 0 comparable).
struct FloatTolerance {
  float relative = 1e-5f;
  float absolute = 1e-6f;
};

::testing::AssertionResult nearFloats(const std::vector<float>& actual, const std::vector<float>& expected,
                                      FloatTolerance tolerance = {});

// 8-bit results: XNNPACK's fixed-point rounding may differ from a float
// reference by one step; kernels whose fixed-point formula is specified
// must match exactly (steps 0).
constexpr int kXnnPackU8Steps = 1;
::testing::AssertionResult withinSteps(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                       int steps);
::testing::AssertionResult withinSteps(const std::vector<int8_t>& actual, const std::vector<int8_t>& expected,
                                       int steps);
::testing::AssertionResult equalInts(const std::vector<int32_t>& actual, const std::vector<int32_t>& expected);
// Floats equal to the bit: a NaN's sign and payload and a zero's sign count.
::testing::AssertionResult sameFloatBits(const std::vector<float>& actual, const std::vector<float>& expected);

// real = scale * (q + offset); offset is the negated zero point. Quantizing
// rounds half away from zero and saturates to 0..255.
uint8_t quantizeU8(float real, float scale, int32_t offset);
std::vector<uint8_t> quantizeU8(const std::vector<float>& reals, float scale, int32_t offset);
float dequantize(int32_t q, float scale, int32_t offset);
std::vector<float> dequantize(const std::vector<uint8_t>& qs, float scale, int32_t offset);

// A golden file: raw little-endian elements of T, nothing else. Empty (and
// a failed expectation) when the file cannot be read.
std::vector<float> readGoldenFloats(const std::string& path);
std::vector<uint8_t> readGoldenBytes(const std::string& path);

// A text golden file of records: "case <header words...>", then lines
// "<name> <dims...> ; <values...>", then "end". Lines starting "#" are
// comments. Empty (and a failed expectation) when the file cannot be read.
struct GoldenArray {
  std::vector<uint32_t> dims;
  std::vector<float> values;
};
struct GoldenRecord {
  std::string header;  // the words after "case"
  std::map<std::string, GoldenArray> arrays;
  const GoldenArray& array(const std::string& name) const;  // empty when absent
};
std::vector<GoldenRecord> readGoldenRecords(const std::string& path);

}  // namespace ume::test
