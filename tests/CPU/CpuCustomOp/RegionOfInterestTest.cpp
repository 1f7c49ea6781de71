// The region-of-interest kernels on the fake kernel context: the region
// kind RoI align accepts for each map kind, its defaults' behaviour on
// zero-size regions, and the heat-map size the key-point refinement
// needs. Results against references are in the API-level node tests.
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ::testing::HasSubstr;
using tflite::ops::custom::RoiAlignParams;
using ume::test::KernelRun;

struct RoiAlignRun {
  explicit RoiAlignRun(TfLiteType mapType, TfLiteType roiType, RoiAlignParams params)
      : params(params), run(tflite::ops::custom::Register_ROI_ALIGN(), &this->params) {
    const int in =
        run.host.addTensor(mapType, {1, 4, 4, 1},
                           mapType == kTfLiteUInt8 ? static_cast<void*>(map8.data()) : static_cast<void*>(map.data()));
    const int roi = run.host.addTensor(
        roiType, {1, 4}, roiType == kTfLiteUInt8 ? static_cast<void*>(roi8.data()) : static_cast<void*>(rois.data()));
    const int batch = run.host.addTensor(kTfLiteInt32, {1}, batches.data());
    const int out = run.host.addTensor(
        mapType, {1, 2, 2, 1},
        mapType == kTfLiteUInt8 ? static_cast<void*>(out8.data()) : static_cast<void*>(output.data()));
    for (int t : {in, roi, out}) run.host.quantize(t, 0.5f, 0);
    run.host.setInputs({in, roi, batch});
    run.host.setOutputs({out});
  }
  RoiAlignParams params;
  std::vector<float> map = std::vector<float>(16, 2.0f), rois{0, 0, 2, 2}, output = std::vector<float>(4, -1.0f);
  std::vector<uint8_t> map8 = std::vector<uint8_t>(16, 4), roi8{0, 0, 4, 4}, out8 = std::vector<uint8_t>(4, 7);
  std::vector<int32_t> batches{0};
  KernelRun run;
};

TEST(RoiAlignKernel, RegionKindFollowsTheMapKind) {
  const RoiAlignParams params{1.0f, 1.0f, 0, 0, false, false};
  struct Row {
    TfLiteType map, roi;
    bool accepted;
  };
  for (const Row& row : {Row{kTfLiteFloat32, kTfLiteFloat32, true}, Row{kTfLiteUInt8, kTfLiteUInt8, true},
                         Row{kTfLiteUInt8, kTfLiteFloat32, false}, Row{kTfLiteFloat32, kTfLiteUInt8, false},
                         Row{kTfLiteUInt8, kTfLiteInt32, false}}) {
    RoiAlignRun r(row.map, row.roi, params);
    const TfLiteStatus status = r.run.prepare();
    EXPECT_EQ(status, row.accepted ? kTfLiteOk : kTfLiteError) << row.map << " " << row.roi;
    if (row.accepted) {
      EXPECT_EQ(r.run.invoke(), kTfLiteOk);
    } else {
      EXPECT_THAT(r.run.lastMessage(), HasSubstr("roi->type == ")) << row.map << " " << row.roi;
    }
  }
}

// Regions whose every bin averages to 0, each for its own reason.
TEST(RoiAlignKernel, RegionsThatSampleNothingAverageToZero) {
  struct Case {
    const char* label;
    RoiAlignParams params;
    std::vector<float> rois;
  };
  const Case cases[] = {
      // A zero-size aligned region takes no samples: 0, not 0 / 0.
      {"zero width, aligned", {1.0f, 1.0f, 0, 0, true, false}, {1, 0, 1, 2}},
      // 3e38 x 16 overflows to infinity: every sample lies outside the map
      // and weighs nothing, with no integer conversion of the position.
      {"scaled past the float range", {0.0625f, 0.0625f, 0, 0, false, false}, {0, 0, 3e38f, 3e38f}},
      // Bins of 2,000,000 pixels on a 4 x 4 map: the adaptive rule asked for
      // that many samples per axis, capped only at 32768 (a billion per bin,
      // minutes of work). One per map pixel now, four per axis; all lie
      // past the map and weigh nothing.
      {"bins wider than the map", {1.0f, 1.0f, 0, 0, false, false}, {0, 0, 4e6f, 4e6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RoiAlignRun r(kTfLiteFloat32, kTfLiteFloat32, c.params);
    r.rois = c.rois;
    ASSERT_EQ(r.run.prepare(), kTfLiteOk) << r.run.lastMessage();
    ASSERT_EQ(r.run.invoke(), kTfLiteOk) << r.run.lastMessage();
    for (float v : r.output) EXPECT_EQ(v, 0.0f);
  }
}

TEST(HeatmapMaxKeypointKernel, RefusesHeatMapsSmallerThanTwo) {
  for (int size : {1, 2}) {
    KernelRun run(tflite::ops::custom::Register_HEATMAP_MAX_KEYPOINT(), nullptr);
    std::vector<float> heat(static_cast<size_t>(size * size * 3), 1.0f), scores(3);
    std::vector<int32_t> boxes{0, 0, 4, 4}, points(6);
    auto& h = run.host;
    h.setInputs({h.addTensor(kTfLiteFloat32, {1, size, size, 3}, heat.data()),
                 h.addTensor(kTfLiteInt32, {1, 4}, boxes.data())});
    h.setOutputs(
        {h.addTensor(kTfLiteFloat32, {1, 3}, scores.data()), h.addTensor(kTfLiteInt32, {1, 3, 2}, points.data())});
    if (size < 2) {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_THAT(run.lastMessage(), HasSubstr("heatmapSize >= 2 was not true."));
    } else {
      ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(run.invoke(), kTfLiteOk);
    }
  }
}

}  // namespace
