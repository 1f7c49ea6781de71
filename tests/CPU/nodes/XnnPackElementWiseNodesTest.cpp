// XNNPACK addition through the API.
#include <gtest/gtest.h>

#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

TEST(XnnPackElementWiseNodes, FloatAddOfTwoTensorsAndOfOneWithItself) {
  std::vector<float> a(2 * 4 * 4 * 8), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = 0.25f * static_cast<float>(i) - 20.0f;
    b[i] = 3.0f - 0.125f * static_cast<float>(i);
  }
  const std::vector<uint32_t> dims = {2, 4, 4, 8};
  RunResult r =
      runOp({"ElementWiseAdd", {}, {tensorF32("a", dims, a), tensorF32("b", dims, b)}, {outputF32("out", dims)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> expected(a.size());
  for (size_t i = 0; i < a.size(); ++i) expected[i] = a[i] + b[i];
  EXPECT_TRUE(nearFloats(r.output<float>(0), expected));

  GraphCase self;
  self.tensors = {tensorF32("a", dims, a), outputF32("out", dims)};
  self.nodes = {{"op", "ElementWiseAdd", {}, {"a", "a"}, {"out"}}};
  r = runGraph(self);
  ASSERT_TRUE(r.ok()) << r.describe();
  for (size_t i = 0; i < a.size(); ++i) expected[i] = a[i] + a[i];
  EXPECT_TRUE(nearFloats(r.output<float>(0), expected));
}

TEST(XnnPackElementWiseNodes, EightBitAddRescalesBothInputs) {
  const std::vector<uint32_t> dims = {3, 16};
  std::vector<uint8_t> a(48), b(48);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 5);
    b[i] = static_cast<uint8_t>(255 - i * 3);
  }
  const RunResult r = runOp({"ElementWiseAdd",
                             {},
                             {tensorU8("a", dims, a, 0.1f, -128), tensorU8("b", dims, b, 0.05f, -64)},
                             {outputU8("out", dims, 0.2f, -100)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> expected;
  for (size_t i = 0; i < a.size(); ++i) expected.push_back(dequantize(a[i], 0.1f, -128) + dequantize(b[i], 0.05f, -64));
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(expected, 0.2f, -100), kXnnPackU8Steps));
}

}  // namespace
}  // namespace ume::test
