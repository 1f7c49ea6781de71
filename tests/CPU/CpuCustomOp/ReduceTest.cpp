// The reduce kernels on the fake kernel context: the axis forms the API's
// validation never lets through (negative, repeated, empty, rank 0), the
// refusals at prepare, and the slicing of the parallel full reduction.
#include "CPU/CpuCustomOp/Reduce.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ReduceParallel.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::ReduceParams;
using ume::test::KernelRun;

// Maps an op name to its registration. Every name not listed, "prod" included, falls through to
// the product kernel.
TfLiteRegistration* recordOf(const std::string& op) {
  using namespace tflite::ops::custom;
  if (op == "sum") return Register_REDUCE_SUM();
  if (op == "mean") return Register_REDUCE_MEAN();
  if (op == "max") return Register_REDUCE_MAX();
  if (op == "min") return Register_REDUCE_MIN();
  return Register_REDUCE_PROD();
}

// One reduction to check. The input has dims filled 0, 1, 2, ... in order, with an int32 axis list
// and keepDims. The output shape and values are expected.
struct AxisCase {
  const char* label;
  const char* op;
  std::vector<int> dims;
  std::vector<int32_t> axes;
  bool keepDims;
  std::vector<int> outDims;
  std::vector<float> expected;
};

// Input: 0, 1, 2, ... in row-major order.
TEST(Reduce, AxisFormsResolveLikeNumpy) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // For example, in shape {2, 3, 4}, axis -2 resolves to 1, the same as the other entry. Summing
  // 0, 4 and 8 along it gives 12, the first output. Max and min over no elements give the lowest
  // and highest float, and a mean over none gives NaN.
  const AxisCase cases[] = {
      {"negative axis", "sum", {2, 3}, {-1}, false, {2}, {3, 12}},
      {"negative and positive name one axis",
       "sum",
       {2, 3, 4},
       {1, -2},
       false,
       {2, 4},
       {12, 15, 18, 21, 48, 51, 54, 57}},
      {"repeated axis reduces once", "max", {2, 3}, {0, 0}, true, {1, 3}, {3, 4, 5}},
      {"empty axis list copies", "sum", {2, 2}, {}, false, {2, 2}, {0, 1, 2, 3}},
      {"empty axis list, mean", "mean", {3}, {}, true, {3}, {0, 1, 2}},
      {"rank 0 ignores the axes", "sum", {}, {7}, false, {}, {0}},
      {"every axis, negative names", "prod", {2, 2}, {-1, -2}, true, {1, 1}, {0}},
      {"mean over the last axis", "mean", {2, 4}, {-1}, false, {2}, {1.5f, 5.5f}},
      {"mean of a zero-sized axis", "mean", {0, 2}, {0}, false, {2}, {nan, nan}},
      {"sum of a zero-sized axis", "sum", {2, 0}, {1}, false, {2}, {0, 0}},
      {"product of a zero-sized axis", "prod", {2, 0}, {1}, true, {2, 1}, {1, 1}},
      {"max over every axis of an empty tensor", "max", {0, 3}, {0, 1}, false, {}, {-3.40282347e38f}},
      {"min of a zero-sized axis", "min", {0, 2}, {0}, false, {2}, {3.40282347e38f, 3.40282347e38f}},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReduceParams params{c.keepDims};
    KernelRun run(recordOf(c.op), &params);
    size_t n = 1;
    for (int d : c.dims) n *= static_cast<size_t>(d);
    // The output is pre-filled with -99, so any element the kernel never writes fails the
    // comparison.
    std::vector<float> in(n), out(c.expected.size(), -99.0f);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(i);
    std::vector<int32_t> axes = c.axes;
    const int i = run.host.addTensor(kTfLiteFloat32, c.dims, in.data());
    // The axis tensor is one-dimensional with one entry per axis, so it has length 0 for the
    // empty-list cases.
    const int a = run.host.addTensor(kTfLiteInt32, {static_cast<int>(axes.size())}, axes.data());
    const int o = run.host.addTensor(kTfLiteFloat32, c.outDims, out.data());
    run.host.setInputs({i, a});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    for (size_t k = 0; k < out.size(); ++k) {
      // NaN never equals itself, so NaN expectations are checked with isnan instead of EXPECT_EQ.
      if (std::isnan(c.expected[k])) {
        EXPECT_TRUE(std::isnan(out[k])) << k;
      } else {
        EXPECT_EQ(out[k], c.expected[k]) << k;
      }
    }
  }
}

struct RefusalCase {
  const char* label;
  const char* op;
  TfLiteType inType, outType;
  float inScale, outScale;
  std::vector<int32_t> axes;
  const char* message;
};

// Each case must fail at prepare with a message containing the given text. find is used because
// the type-mismatch cases give only a fragment of the message.
TEST(Reduce, PrepareRefusals) {
  const float inf = std::numeric_limits<float>::infinity();
  const RefusalCase cases[] = {
      // Elements of the input's type would overrun a narrower output.
      {"float into uint8", "max", kTfLiteFloat32, kTfLiteUInt8, 0, 0, {1}, "op_context.output->type"},
      {"int32 into int8", "sum", kTfLiteInt32, kTfLiteInt8, 0, 0, {1}, "op_context.output->type"},
      // A rescale factor without a fixed-point form.
      {"output scale 0", "mean", kTfLiteUInt8, kTfLiteUInt8, 0.5f, 0, {1}, "realMultiplier > 0 was not true."},
      {"input scale 0", "sum", kTfLiteInt8, kTfLiteInt8, 0, 0.5f, {1}, "realMultiplier > 0 was not true."},
      {"infinite input scale", "mean", kTfLiteInt8, kTfLiteInt8, inf, 1, {1}, "realMultiplier > 0 was not true."},
      {"product, output scale 0", "prod", kTfLiteInt8, kTfLiteInt8, 0.5f, 0, {1}, "realMultiplier > 0 was not true."},
      {"axis out of range",
       "sum",
       kTfLiteFloat32,
       kTfLiteFloat32,
       0,
       0,
       {2},
       "current >= 0 && current < input_num_dims was not true."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReduceParams params{false};
    KernelRun run(recordOf(c.op), &params);
    std::vector<float> in(6), out(6);
    std::vector<int32_t> axes = c.axes;
    const int i = run.host.addTensor(c.inType, {2, 3}, in.data());
    const int a = run.host.addTensor(kTfLiteInt32, {1}, axes.data());
    const int o = run.host.addTensor(c.outType, {2}, out.data());
    // Both tensors are quantized with zero point 0 when either scale is nonzero. A single 0 scale
    // is kept on purpose so that the multiplier check fails.
    if (c.inScale != 0 || c.outScale != 0) {
      run.host.quantize(i, c.inScale, 0);
      run.host.quantize(o, c.outScale, 0);
    }
    run.host.setInputs({i, a});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

TEST(Reduce, QuantizedPathsOnTheStoredIntegers) {
  // int8 mean, other scales: round half away from zero in the rescaled
  // domain; int8 product: each factor centred, rescaled once per step.
  ReduceParams params{false};
  {
    KernelRun run(recordOf("mean"), &params);
    std::vector<int8_t> in{-3, -4, 5, 6}, out(2);
    std::vector<int32_t> axes{1};
    const int i = run.host.addTensor(kTfLiteInt8, {2, 2}, in.data());
    const int a = run.host.addTensor(kTfLiteInt32, {1}, axes.data());
    const int o = run.host.addTensor(kTfLiteInt8, {2}, out.data());
    // With scale 1 and zero point 0, the stored inputs equal their real values. Row means are -3.5
    // and 5.5.
    run.host.quantize(i, 1.0f, 0);
    run.host.quantize(o, 2.0f, 0);
    run.host.setInputs({i, a});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, (std::vector<int8_t>{-2, 3}));  // -3.5/2 -> -1.75 -> -2; 5.5/2 -> 2.75 -> 3
  }
  {
    KernelRun run(recordOf("prod"), &params);
    std::vector<int8_t> in{2, 3, -4, 5}, out(2);
    std::vector<int32_t> axes{1};
    const int i = run.host.addTensor(kTfLiteInt8, {2, 2}, in.data());
    const int a = run.host.addTensor(kTfLiteInt32, {1}, axes.data());
    const int o = run.host.addTensor(kTfLiteInt8, {2}, out.data());
    // At scale 0.5, the stored values 2, 3, -4 and 5 stand for 1, 1.5, -2 and 2.5.
    run.host.quantize(i, 0.5f, 0);
    run.host.quantize(o, 0.25f, 0);
    run.host.setInputs({i, a});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    // Reals 1 * 1.5 = 1.5 and -2 * 2.5 = -5: 6 and -20 in steps of 0.25.
    EXPECT_EQ(out, (std::vector<int8_t>{6, -20}));
  }
}

int32_t addInts(int32_t a, int32_t b) { return a + b; }
// Returns a when the two are equal, and also when b is NaN, because a < NaN is false.
float maxFloats(float a, float b) { return a < b ? b : a; }

TEST(ReduceParallel, SlicesCoverTheInputWithTheRemainderLast) {
  // Each slice's partial value shows in the combination order only through
  // the total: all slice counts must agree for integers.
  std::vector<int32_t> in(10);
  for (int i = 0; i < 10; ++i) in[i] = i + 1;
  const int dims[] = {10};
  // The counts include -3 and 16, more slices than the ten elements. Integer addition gives the
  // same sum in any grouping, so every count must yield 1+2+...+10 = 55.
  for (int slices : {-3, 1, 2, 4, 10, 16}) {
    int32_t out = 0;
    // The arguments are: data, dims, rank 1, output, start value 0, combiner and slice count.
    tflite::ops::custom::reduce::reduceGenericParallel<int32_t>(in.data(), dims, 1, &out, 0, addInts, slices);
    EXPECT_EQ(out, 55) << slices;
  }
  // No element: the start value.
  const int empty[] = {3, 0};
  float out = 0;
  tflite::ops::custom::reduce::reduceGenericParallel<float>(nullptr, empty, 2, &out,
                                                            std::numeric_limits<float>::lowest(), maxFloats, 4);
  EXPECT_EQ(out, std::numeric_limits<float>::lowest());
}

TEST(ReduceParallel, FullReductionNamesEveryDimension) {
  using tflite::ops::custom::reduce::isFullReduction;
  // {2, 0, 1} lists every axis of a rank-3 tensor. Its first two entries, {2, 0}, leave out axis
  // 1.
  const int all[] = {2, 0, 1};
  EXPECT_TRUE(isFullReduction(all, 3, 3));
  EXPECT_FALSE(isFullReduction(all, 2, 3));
  // Rank 0 with no axes counts as a full reduction, while rank 2 with no axes does not.
  EXPECT_TRUE(isFullReduction(nullptr, 0, 0));   // rank 0
  EXPECT_FALSE(isFullReduction(nullptr, 0, 2));  // no axis
}

}  // namespace
