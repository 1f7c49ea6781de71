// The local response normalization kernel on the fake kernel context: the
// across-channel routine's window edges and the refusals.
#include "CPU/CpuCustomOp/LocalResponseNorm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::LocalResponseNormParams;
using ume::test::KernelRun;

TEST(LocalResponseNorm, AcrossChannelWindowsAreCutAtTheRowEnds) {
  const std::vector<float> in{1, 2, 3, 4};
  std::vector<float> out(4), scratch(4 + 9 + 1);
  // Radius 4 covers the whole row: every window sum is 30.
  tflite::ops::custom::localResponseNormAcrossChannels(in.data(), 1, 4, out.data(), 9, scratch.data(), 16, 1, 1, 1);
  for (size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out[c], in[c] / 31.0f);
  // Radius 0: each channel alone.
  tflite::ops::custom::localResponseNormAcrossChannels(in.data(), 1, 4, out.data(), 1, scratch.data(), 16, 2, 0.5f,
                                                       0.5f);
  for (size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out[c], in[c] / std::pow(0.5f * in[c] * in[c] + 2, 0.5f));
}

struct Case {
  const char* label;
  int32_t radius;
  uint32_t region;
  bool prepares;
  const char* message;
};

TEST(LocalResponseNorm, RadiusAndRegionChecks) {
  const Case cases[] = {
      {"negative radius", -1, 0, false, "params->radius >= 0 was not true."},
      {"region 2 fails at invoke", 1, 2, true,
       "LRN Channel type can only be 0 (Across channel), 1 (With in channel), 2 provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalResponseNormParams params{c.radius, 1.0f, 1.0f, 0.5f, c.region};
    KernelRun run(tflite::ops::custom::Register_LOCAL_RESPONSE_NORM(), &params);
    std::vector<float> in(12, 1.0f), out(12);
    const int i = run.host.addTensor(kTfLiteFloat32, {1, 2, 2, 3}, in.data());
    const int o = run.host.addTensor(kTfLiteFloat32, {1, 2, 2, 3}, out.data());
    run.host.setInputs({i});
    run.host.setOutputs({o});
    if (!c.prepares) {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
      continue;
    }
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteError);
    EXPECT_EQ(run.lastMessage(), c.message);
  }
}

// Across channels, a window wider than the row covers all of it: the
// scratch row is sized for a radius of at most C, so a radius near
// INT32_MAX neither reserves gigabytes nor changes a result.
TEST(LocalResponseNorm, RadiusPastTheChannelsSizesTheScratchForTheChannels) {
  const auto run = [](int32_t radius, size_t* scratchFloats) {
    LocalResponseNormParams params{radius, 1.0f, 0.5f, 0.75f, 0};
    KernelRun k(tflite::ops::custom::Register_LOCAL_RESPONSE_NORM(), &params);
    std::vector<float> in{1, -2, 3, 0.5f, 4, -1}, out(6);
    const int i = k.host.addTensor(kTfLiteFloat32, {1, 1, 2, 3}, in.data());
    const int o = k.host.addTensor(kTfLiteFloat32, {1, 1, 2, 3}, out.data());
    k.host.setInputs({i});
    k.host.setOutputs({o});
    EXPECT_EQ(k.prepare(), kTfLiteOk) << k.lastMessage();
    // The host gives the arena scratch a buffer of the size asked for.
    const TfLiteTensor& scratch = k.host.tensors[k.host.node.temporaries->data[0]];
    *scratchFloats = static_cast<size_t>(scratch.dims->data[0]);
    EXPECT_EQ(k.invoke(), kTfLiteOk) << k.lastMessage();
    return out;
  };
  size_t coveringFloats = 0;
  const std::vector<float> covering = run(3, &coveringFloats);
  EXPECT_EQ(coveringFloats, size_t{(3 + 2 * 3 + 17) * 16});
  // Each window sums the whole row: 14 and 17.25.
  EXPECT_FLOAT_EQ(covering[1], -2.0f / std::pow(1.0f + 0.5f * 14.0f, 0.75f));
  EXPECT_FLOAT_EQ(covering[5], -1.0f / std::pow(1.0f + 0.5f * 17.25f, 0.75f));
  for (const int32_t radius : {4, 1 << 30, 0x7FFFFFFF}) {
    SCOPED_TRACE(radius);
    size_t floats = 0;
    EXPECT_EQ(run(radius, &floats), covering);
    EXPECT_EQ(floats, coveringFloats);
  }
}

}  // namespace
