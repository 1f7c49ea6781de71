// The softmax kernel's prepare and invoke refusals on the fake kernel
// context.
#include "CPU/CpuCustomOp/Softmax.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::SoftmaxParams;
using ume::test::KernelRun;

// Each row gives the tensor type, the axis, and whether prepare should succeed. An empty message
// means both prepare and invoke succeed. A prepare failure's message only has to appear somewhere
// in the reported text, while an invoke failure's message must match it whole.
struct Case {
  const char* label;
  TfLiteType type;
  int32_t axis;
  bool prepares;
  const char* message;
};

TEST(Softmax, AxisAndTypeChecks) {
  const Case cases[] = {
      {"uint8 on axis 0", kTfLiteUInt8, 0, true, ""},
      {"negative axis", kTfLiteFloat32, -1, false, "params->axis >= 0 && params->axis < num_dims was not true."},
      {"float on axis 0", kTfLiteFloat32, 0, true, ""},
      {"int32 fails at invoke", kTfLiteInt32, 1, true,
       "Only float32, uint8_t, Int8_t, Int16_t are supported currently, got INT32."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SoftmaxParams params{1.0, c.axis};
    KernelRun run(tflite::ops::custom::Register_SOFTMAX(), &params);
    // The float buffers back every type: a uint8 tensor reads their first bytes as its codes, so
    // only the float rows see the values 1 to 6.
    std::vector<float> in{1, 2, 3, 4, 5, 6}, out(6);
    const int i = run.host.addTensor(c.type, {2, 3}, in.data());
    const int o = run.host.addTensor(c.type, {2, 3}, out.data());
    if (c.type == kTfLiteUInt8) {
      run.host.quantize(i, 0.1f, 0);
      run.host.quantize(o, 1.0f / 256, 0);
    }
    run.host.setInputs({i});
    run.host.setOutputs({o});
    if (!c.prepares) {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
      continue;
    }
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    // With axis 0 on a 2 x 3 tensor, elements 0 and 3 are the two entries of column 0, the pair
    // the kernel normalises together.
    if (c.message[0] == '\0' && c.type == kTfLiteUInt8) {
      EXPECT_EQ(run.invoke(), kTfLiteOk);
      // Column 0 normalised: two codes of 1/256 summing to 256 within the
      // rounding of each.
      const auto* codes = reinterpret_cast<const uint8_t*>(out.data());
      EXPECT_NEAR(int{codes[0]} + int{codes[3]}, 256, 2);
    } else if (c.message[0] == '\0') {
      EXPECT_EQ(run.invoke(), kTfLiteOk);
      EXPECT_NEAR(out[0] + out[3], 1.0f, 1e-6f);  // column 0 normalised
    } else {
      // Int32 passes prepare and is refused only when invoked.
      EXPECT_EQ(run.invoke(), kTfLiteError);
      EXPECT_EQ(run.lastMessage(), c.message);
    }
  }
}

}  // namespace
