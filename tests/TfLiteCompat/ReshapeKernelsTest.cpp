// RESHAPE, SQUEEZE, EXPAND_DIMS and TILE on the fake kernel context: the
// values that decide the output shape are read at prepare, and a shape
// that would depend on data not known there is refused at prepare instead
// of turning the output dynamic.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ume::test::KernelRun;

// The -1 entry takes whatever the other dimensions leave: 6 elements over a 2 gives 3, matching
// the {3, 2} output. Reshape keeps element order, so the output equals the input.
TEST(ReshapeKernels, ShapeInputWithMinusOneTakesTheRest) {
  KernelRun run(tflite::ops::builtin::Register_RESHAPE(), nullptr);
  std::vector<float> in{1, 2, 3, 4, 5, 6}, out(6);
  std::vector<int32_t> shape{-1, 2};
  const int i = run.host.addTensor(kTfLiteFloat32, {2, 3}, in.data());
  const int s = run.host.addTensor(kTfLiteInt32, {2}, shape.data());
  const int o = run.host.addTensor(kTfLiteFloat32, {3, 2}, out.data());
  run.host.setInputs({i, s});
  run.host.setOutputs({o});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  EXPECT_EQ(out, in);
}

TEST(ReshapeKernels, DataDependentShapesFailPrepare) {
  struct Case {
    const char* label;
    const TfLiteRegistration* kernel;
    TfLiteType shapeType;
    bool constant;
    bool withData;
  };
  // Each case breaks one condition on the shape, multiples or axis input: it is not constant, has
  // no data, or is not an integer type.
  const Case cases[] = {
      {"reshape by a shape known only at execute", tflite::ops::builtin::Register_RESHAPE(), kTfLiteInt32, false, true},
      {"reshape by a shape without data", tflite::ops::builtin::Register_RESHAPE(), kTfLiteInt32, true, false},
      {"reshape by a float shape", tflite::ops::builtin::Register_RESHAPE(), kTfLiteFloat32, true, true},
      {"tile by multiples known only at execute", tflite::ops::builtin::Register_TILE(), kTfLiteInt32, false, true},
      {"expand dims by an axis without data", tflite::ops::builtin::Register_EXPAND_DIMS(), kTfLiteInt32, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KernelRun run(c.kernel, nullptr);
    std::vector<float> in(6), out(12);
    std::vector<int32_t> values{1, 2};
    const int i = run.host.addTensor(kTfLiteFloat32, {2, 3}, in.data());
    // A null buffer models a constant tensor whose values are absent at prepare.
    const int s = run.host.addTensor(c.shapeType, {2}, c.withData ? values.data() : nullptr);
    // ArenaRw marks the tensor as computed at run time rather than constant.
    if (!c.constant) run.host.tensors[s].allocation_type = kTfLiteArenaRw;
    const int o = run.host.addTensor(kTfLiteFloat32, {2, 3}, out.data());
    run.host.setInputs({i, s});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find("must be a constant int32 or int64 tensor."), std::string::npos)
        << run.lastMessage();
    // Prepare must fail without switching the output's allocation type to dynamic.
    EXPECT_EQ(run.host.tensors[o].allocation_type, kTfLiteMmapRo);  // the output stays graph-bound
    if (!c.constant) run.host.tensors[s].allocation_type = kTfLiteMmapRo;
  }
}

TEST(ReshapeKernels, SqueezeListedDimensionsAndExpandDimsNegativeAxis) {
  {
    TfLiteSqueezeParams params{};
    // -1 names the last dimension, whose extent is 1, so {1, 2, 1} squeezes to {1, 2}.
    params.squeeze_dims[0] = -1;
    params.num_squeeze_dims = 1;
    KernelRun run(tflite::ops::builtin::Register_SQUEEZE(), &params);
    std::vector<float> in{1, 2}, out(2);
    const int i = run.host.addTensor(kTfLiteFloat32, {1, 2, 1}, in.data());
    const int o = run.host.addTensor(kTfLiteFloat32, {1, 2}, out.data());
    run.host.setInputs({i});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    params.squeeze_dims[0] = 1;  // extent 2: not squeezable
    // The second prepare reads the changed parameter block and refuses the dimension.
    EXPECT_EQ(run.prepare(), kTfLiteError);
  }
  {
    KernelRun run(tflite::ops::builtin::Register_EXPAND_DIMS(), nullptr);
    std::vector<float> in{1, 2}, out(2);
    // For a rank-1 input, axis -1 inserts the new dimension last, giving {2, 1}. The axis is read
    // at prepare, so changing it before the second prepare changes what is checked.
    int64_t axis = -1;
    const int i = run.host.addTensor(kTfLiteFloat32, {2}, in.data());
    const int a = run.host.addTensor(kTfLiteInt64, {1}, &axis);
    const int o = run.host.addTensor(kTfLiteFloat32, {2, 1}, out.data());
    run.host.setInputs({i, a});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    // 3 lies outside the valid axes for a rank-2 output, so prepare refuses it.
    axis = 3;
    EXPECT_EQ(run.prepare(), kTfLiteError);
  }
}

TEST(ReshapeKernels, TileWithInt64MultiplesAndAZeroMultiple) {
  KernelRun run(tflite::ops::builtin::Register_TILE(), nullptr);
  std::vector<int32_t> in{1, 2, 3, 4}, out(8, 0);
  // Multiples 1 and 2 keep the row count and repeat each row twice, so the row {1, 2} becomes {1,
  // 2, 1, 2}.
  std::vector<int64_t> multiples{1, 2};
  const int i = run.host.addTensor(kTfLiteInt32, {2, 2}, in.data());
  const int m = run.host.addTensor(kTfLiteInt64, {2}, multiples.data());
  const int o = run.host.addTensor(kTfLiteInt32, {2, 4}, out.data());
  run.host.setInputs({i, m});
  run.host.setOutputs({o});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2, 1, 2, 3, 4, 3, 4}));

  KernelRun empty(tflite::ops::builtin::Register_TILE(), nullptr);
  // A zero multiple on the first axis empties the output: {2, 2} tiled by {0, 2} is {0, 4}.
  std::vector<int32_t> zero{0, 2};
  int32_t none = 0;
  const int ei = empty.host.addTensor(kTfLiteInt32, {2, 2}, in.data());
  const int em = empty.host.addTensor(kTfLiteInt32, {2}, zero.data());
  // none gives the empty output a non-null buffer even though no element is written.
  const int eo = empty.host.addTensor(kTfLiteInt32, {0, 4}, &none);
  empty.host.setInputs({ei, em});
  empty.host.setOutputs({eo});
  ASSERT_EQ(empty.prepare(), kTfLiteOk) << empty.lastMessage();
  EXPECT_EQ(empty.invoke(), kTfLiteOk);  // writes nothing
}

}  // namespace
