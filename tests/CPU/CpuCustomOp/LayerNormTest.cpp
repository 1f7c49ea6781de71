// The layer normalization records on the fake kernel context: the
// row-parallel record gives the default record's bytes (and falls back to
// it for several axes), and prepare's refusals and reuse.
#include "CPU/CpuCustomOp/LayerNorm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::LayerNormParams;
using ume::test::KernelRun;

// A normalization problem: the input shape, the normalized axes, and the values of input, gamma
// and beta.
struct Operands {
  std::vector<int> dims;
  std::vector<int32_t> axes;
  std::vector<float> input, gamma, beta;
};

// Fills input with a fixed sine pattern and sizes gamma and beta as the product of the dims along
// axes. For {2, 3, 4} over {0, 2} that is 2 × 4 = 8 entries, with gamma 0.5, 0.6, … and beta 0,
// -0.25, …. Axes are used as indices, so they must be non-negative and below the rank.
Operands operandsFor(std::vector<int> dims, std::vector<int32_t> axes) {
  Operands o{std::move(dims), std::move(axes), {}, {}, {}};
  size_t n = 1;
  for (int d : o.dims) n *= static_cast<size_t>(d);
  o.input.resize(n);
  for (size_t i = 0; i < n; ++i) o.input[i] = std::sin(0.37f * static_cast<float>(i)) * 3.0f + 0.5f;
  size_t g = 1;
  for (int32_t a : o.axes) g *= static_cast<size_t>(o.dims[static_cast<size_t>(a)]);
  for (size_t i = 0; i < g; ++i) {
    o.gamma.push_back(0.5f + 0.1f * static_cast<float>(i));
    o.beta.push_back(-0.25f * static_cast<float>(i));
  }
  return o;
}

// Runs one record; returns the output (or an empty vector after a failure).
std::vector<float> runRecord(TfLiteRegistration* record, Operands o) {
  // The operands arrive by value, so each record's tensors point into its own copy, which lives
  // until the function returns.
  LayerNormParams params{1e-3f};
  KernelRun run(record, &params);
  // -7 fills the output so that elements the kernel leaves unwritten show up as -7 rather than as
  // zeros.
  std::vector<float> out(o.input.size(), -7.0f);
  std::vector<int> affineDims;
  // Gamma and beta take the extents of the normalized axes in the order axes lists them, so {2, 1}
  // on {2, 3, 4} gives a [4, 3] affine.
  for (int32_t a : o.axes) affineDims.push_back(o.dims[static_cast<size_t>(a)]);
  const int a = run.host.addTensor(kTfLiteInt32, {static_cast<int>(o.axes.size())}, o.axes.data());
  const int i = run.host.addTensor(kTfLiteFloat32, o.dims, o.input.data());
  const int g = run.host.addTensor(kTfLiteFloat32, affineDims, o.gamma.data());
  const int b = run.host.addTensor(kTfLiteFloat32, affineDims, o.beta.data());
  const int y = run.host.addTensor(kTfLiteFloat32, o.dims, out.data());
  // The input order is axes, input, gamma, beta.
  run.host.setInputs({a, i, g, b});
  run.host.setOutputs({y});
  if (run.prepare() != kTfLiteOk || run.invoke() != kTfLiteOk) {
    ADD_FAILURE() << run.lastMessage();
    return {};
  }
  return out;
}

// EXPECT_EQ on the vectors compares every float exactly, so the parallel record must reproduce the
// default record's rounding, not merely come close.
TEST(LayerNorm, ParallelRecordGivesTheDefaultRecordsBytes) {
  // Single axes come first: the last, middle and leading axis, a 64×96 input over its rows and a
  // 3×130 input over its leading axis. Two multi-axis cases follow, one listing its axes out of
  // order.
  const Operands cases[] = {
      operandsFor({2, 3, 4}, {2}),    operandsFor({2, 3, 4}, {1}),
      operandsFor({5, 3, 2, 7}, {0}), operandsFor({64, 96}, {1}),
      operandsFor({3, 130}, {0}),     operandsFor({2, 3, 4}, {0, 2}),  // several axes: the general path
      operandsFor({2, 3, 4}, {2, 1}),
  };
  for (const Operands& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dims) + " over " + ::testing::PrintToString(c.axes));
    const std::vector<float> general = runRecord(tflite::ops::custom::Register_LAYERNORM(), c);
    const std::vector<float> parallel = runRecord(tflite::ops::custom::Register_LAYERNORM_PARALLEL(), c);
    ASSERT_FALSE(general.empty());
    EXPECT_EQ(parallel, general);
    // Equal outputs could still both be infinite, so finiteness is checked on its own.
    for (float v : general) ASSERT_TRUE(std::isfinite(v));
  }
}

// One prepare refusal. Gamma is a one-axis tensor over the input's last dimension, with the given
// type.
struct RefusalCase {
  const char* label;
  std::vector<int> dims;
  std::vector<int32_t> axes;
  TfLiteType gammaType;
  const char* message;
};

TEST(LayerNorm, PrepareRefusals) {
  // Axis -1 is refused rather than counted from the end. The rank-9 input holds only 2 elements,
  // so the 64-float buffers cover it.
  const RefusalCase cases[] = {
      {"rank 9", {1, 1, 1, 1, 1, 1, 1, 1, 2}, {8}, kTfLiteFloat32, "inputNumDims <= kMaxNormalizationRank"},
      {"negative axis", {2, 3}, {-1}, kTfLiteFloat32, "actualAxis >= 0 && actualAxis < inputNumDims"},
      {"axis past the rank", {2, 3}, {2}, kTfLiteFloat32, "actualAxis >= 0 && actualAxis < inputNumDims"},
      // Gamma is read as the input's type.
      {"uint8 gamma for float input", {2, 3}, {1}, kTfLiteUInt8, "affine->type != input->type"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    LayerNormParams params{1e-3f};
    KernelRun run(tflite::ops::custom::Register_LAYERNORM(), &params);
    std::vector<float> in(64), out(64), gamma(8);
    std::vector<int32_t> axes = c.axes;
    const int a = run.host.addTensor(kTfLiteInt32, {static_cast<int>(axes.size())}, axes.data());
    const int i = run.host.addTensor(kTfLiteFloat32, c.dims, in.data());
    const int g = run.host.addTensor(c.gammaType, {c.dims.back()}, gamma.data());
    const int y = run.host.addTensor(kTfLiteFloat32, c.dims, out.data());
    // No beta is given; each case must still fail at prepare with its own message.
    run.host.setInputs({a, i, g});
    run.host.setOutputs({y});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

// A [0, 4] input has no rows. Each output's single backing float must keep its -7, showing that
// neither record wrote through it.
TEST(LayerNorm, EmptyInputWritesNothing) {
  for (TfLiteRegistration* record :
       {tflite::ops::custom::Register_LAYERNORM(), tflite::ops::custom::Register_LAYERNORM_PARALLEL()}) {
    LayerNormParams params{1e-3f};
    KernelRun run(record, &params);
    std::vector<int32_t> axes{0};
    float in = 1.0f, out = -7.0f;
    const int a = run.host.addTensor(kTfLiteInt32, {1}, axes.data());
    const int i = run.host.addTensor(kTfLiteFloat32, {0, 4}, &in);
    const int y = run.host.addTensor(kTfLiteFloat32, {0, 4}, &out);
    // Only axes and input are given, without gamma or beta, and prepare accepts that.
    run.host.setInputs({a, i});
    run.host.setOutputs({y});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, -7.0f);
  }
}

// The count taken after the first prepare includes whatever that call added. A second prepare on
// the same node must add no tensors to the host.
TEST(LayerNorm, PrepareAgainReusesItsTemporaries) {
  LayerNormParams params{1e-3f};
  KernelRun run(tflite::ops::custom::Register_LAYERNORM(), &params);
  std::vector<int32_t> axes{1};
  std::vector<float> in(6, 1.0f), out(6);
  const int a = run.host.addTensor(kTfLiteInt32, {1}, axes.data());
  const int i = run.host.addTensor(kTfLiteFloat32, {2, 3}, in.data());
  const int y = run.host.addTensor(kTfLiteFloat32, {2, 3}, out.data());
  run.host.setInputs({a, i});
  run.host.setOutputs({y});
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  const size_t tensors = run.host.tensors.size();
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  EXPECT_EQ(run.host.tensors.size(), tensors);
}

}  // namespace
