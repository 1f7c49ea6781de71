// The L2 normalization kernel's checks of its two forms on the fake kernel
// context: the axes form serves float32 4-D inputs with axes in [0, 3],
// and the axis parameter is always in range.
#include "CPU/CpuCustomOp/L2Norm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::L2normParams;
using ume::test::KernelRun;

// One prepare run: type and dims serve both input and output, axis fills the parameter block, and
// axes, when not empty, becomes a second int32 input.
struct Case {
  const char* label;
  TfLiteType type;
  std::vector<int> dims;
  int32_t axis;
  std::vector<int32_t> axes;  // empty: the axis form
  const char* message;        // "" when prepare succeeds
};

TEST(L2Norm, PrepareChecksBothForms) {
  // The passing cases also invoke. The fourth case has a valid axes list yet is refused for axis
  // 4, and the axes values -1 and 4 fall outside [0, 3].
  const Case cases[] = {
      {"axis form", kTfLiteFloat32, {2, 3}, 1, {}, ""},
      {"axes form", kTfLiteFloat32, {1, 2, 2, 3}, 0, {1, 2}, ""},
      {"axis past the rank", kTfLiteFloat32, {2, 3}, 2, {}, "axis < numDimensions"},
      {"axis past the rank, axes form", kTfLiteFloat32, {1, 2, 2, 3}, 4, {1}, "axis < numDimensions"},
      {"axes form on a 3-D input", kTfLiteFloat32, {2, 2, 3}, 0, {1}, "numDimensions != kAxesRank"},
      {"axes value 4", kTfLiteFloat32, {1, 2, 2, 3}, 0, {4}, "axisValue >= 0 && axisValue < kAxesRank"},
      {"negative axes value", kTfLiteFloat32, {1, 2, 2, 3}, 0, {-1}, "axisValue >= 0 && axisValue < kAxesRank"},
      {"uint8 with axes", kTfLiteUInt8, {1, 2, 2, 3}, 0, {1}, "input->type != kTfLiteFloat32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    L2normParams params{c.axis, 1e-12f};
    KernelRun run(tflite::ops::custom::Register_L2NORM(), &params);
    // Twelve floats cover every shape here: 2×3 uses six, while 2×2×3 and 1×2×2×3 use twelve.
    std::vector<float> in(12, 1.0f), out(12);
    // A mutable copy, because the axes tensor points at its data.
    std::vector<int32_t> axes = c.axes;
    const int i = run.host.addTensor(c.type, c.dims, in.data());
    const int o = run.host.addTensor(c.type, c.dims, out.data());
    // Every tensor gets quantization, so the uint8 case differs only in its type.
    run.host.quantize(i, 0.1f, 0);
    run.host.quantize(o, 1.0f / 128, 0);
    if (axes.empty()) {
      run.host.setInputs({i});
    } else {
      run.host.setInputs({i, run.host.addTensor(kTfLiteInt32, {static_cast<int>(axes.size())}, axes.data())});
    }
    run.host.setOutputs({o});
    // An empty message marks a case that must pass both prepare and invoke.
    if (c.message[0] == '\0') {
      EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(run.invoke(), kTfLiteOk);
    } else {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
    }
  }
}

}  // namespace
