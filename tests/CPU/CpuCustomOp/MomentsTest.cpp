// The moments kernel on the fake kernel context: negative and repeated
// axes, and the refusals at prepare.
#include "CPU/CpuCustomOp/Moments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::MomentsParams;
using ume::test::KernelRun;

// One moments case; outDims shapes both the mean and the variance outputs.
struct Case {
  const char* label;
  std::vector<int> dims;
  std::vector<int32_t> axes;
  bool keepDims;
  std::vector<int> outDims;
  const char* message;  // "" when prepare succeeds
};

// The "-1" and repeated-axis cases both reduce axis 1 and so expect the same numbers; the rank-9,
// bad-axis and wrong-size cases must fail at prepare.
TEST(Moments, AxesAndShapes) {
  const Case cases[] = {
      {"last axis named -1", {2, 3}, {-1}, false, {2}, ""},
      {"repeated axis counts once", {2, 3}, {1, 1}, true, {2, 1}, ""},
      {"every axis to a scalar", {2, 3}, {0, 1}, false, {}, ""},
      {"rank 9",
       {1, 1, 1, 1, 1, 1, 1, 2, 3},
       {8},
       false,
       {1, 1, 1, 1, 1, 1, 1, 2},
       "inputNumDims >= 1 && inputNumDims <= kMaxNormalizationRank"},
      {"axis past the rank", {2, 3}, {2}, false, {2}, "actualAxis >= 0 && actualAxis < inputNumDims"},
      {"mean of the wrong size", {2, 3}, {1}, false, {3}, "mean->dims->data[i] != outputDims[i]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MomentsParams params{c.keepDims};
    KernelRun run(tflite::ops::custom::Register_MOMENTS(), &params);
    // Outputs start at -1 and hold six floats, enough for any outDims here.
    std::vector<float> in{1, 2, 3, 5, 7, 9}, mean(6, -1), variance(6, -1);
    // The axes are copied into a non-const local that outlives the run, and the axes tensor points
    // at that copy.
    std::vector<int32_t> axes = c.axes;
    const int i = run.host.addTensor(kTfLiteFloat32, c.dims, in.data());
    const int a = run.host.addTensor(kTfLiteInt32, {static_cast<int>(axes.size())}, axes.data());
    const int m = run.host.addTensor(kTfLiteFloat32, c.outDims, mean.data());
    const int v = run.host.addTensor(kTfLiteFloat32, c.outDims, variance.data());
    run.host.setInputs({i, a});
    run.host.setOutputs({m, v});
    // A non-empty message means prepare must fail and report it.
    if (c.message[0] != '\0') {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
      continue;
    }
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    // Scalar case: the six values sum to 27, so the mean is 4.5; their squares sum to 169, so the
    // variance is 169/6 − 4.5².
    if (c.outDims.empty()) {
      EXPECT_FLOAT_EQ(mean[0], 4.5f);
      EXPECT_FLOAT_EQ(variance[0], 169.0f / 6 - 4.5f * 4.5f);
    } else {
      // Rows {1,2,3} and {5,7,9} have means 2 and 7 and squares summing to 14 and 155; each
      // variance is the mean of squares minus the squared mean.
      EXPECT_FLOAT_EQ(mean[0], 2.0f);
      EXPECT_FLOAT_EQ(mean[1], 7.0f);
      EXPECT_FLOAT_EQ(variance[0], 14.0f / 3 - 4.0f);
      EXPECT_FLOAT_EQ(variance[1], 155.0f / 3 - 49.0f);
    }
  }
}

}  // namespace
