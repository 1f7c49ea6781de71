// The box transform records on the fake kernel context, against plain
// loops: rotated boxes with per-row batches, angle bounds and the upright
// clip; axis-aligned boxes with per-row batches and their count output.
#include "CPU/CpuCustomOp/BoxTransform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/support/BoxTransformReference.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::AxisAlignedBboxTransformParams;
using tflite::ops::custom::BboxTransformParams;
using ume::test::KernelRun;

// Filled into outputs before invoke; any element still equal to it was never written.
constexpr float kUnwritten = -12345.0f;

::testing::AssertionResult nearFloats(const std::vector<float>& actual, const std::vector<float>& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < actual.size(); ++i) {
    // Allows 1e-5 absolute plus 1e-5 relative to the expected value; the negated <= makes a NaN
    // fail too.
    if (!(std::fabs(actual[i] - expected[i]) <= 1e-5f + 1e-5f * std::fabs(expected[i]))) {
      return ::testing::AssertionFailure() << "element " << i << ": " << actual[i] << " != " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Five rois of five values each, where row[1] == -1 marks the padding row; deltas hold two classes
// of five values per row, and out has room for 5 rows x 2 classes x 5 values.
struct RotatedSetup {
  // Rows: upright, rotated 30, padding, upright grown past the image,
  // rotated 85 (pushed past the bound by its delta); batches out of order.
  std::vector<float> rois{50, 40, 20, 10, 0, 30, 30, 16, 8, 30, 0, -1, 5, 5, 0, 90, 60, 40, 30, 0, 20, 20, 10, 10, 85};
  std::vector<float> deltas{0.1f, -0.2f, 0.5f,  -0.5f, 0.05f, 0.0f,  0.0f,  10.0f, 1.0f, 0.3f,  0.2f, 0.1f, -0.3f,
                            0.2f, 0.1f,  -0.1f, 0.2f,  0.9f,  -1.0f, -0.2f, 0,     0,    0,     0,    0,    0,
                            0,    0,     0,     0,     0.3f,  0.3f,  2.0f,  2.0f,  0.0f, -0.3f, 0.1f, 0.0f, 0.2f,
                            0.1f, 0.0f,  0.0f,  0.0f,  0.0f,  0.2f,  0.1f,  0.1f,  0.1f, 0.1f,  0.15f};
  std::vector<float> info{100, 120, 1.0f, 60, 80, 2.0f};  // (height, width, scale) of batches 0 and 1
  // Row i belongs to image batch[i]: rows 0 and 3 use image 1, the others image 0.
  std::vector<int32_t> batch{1, 0, 0, 1, 0};
  std::vector<float> out = std::vector<float>(50, kUnwritten);
  // Preset to -7 so that a count left unwritten shows up.
  std::vector<int32_t> counts = std::vector<int32_t>(2, -7);
};

// With withBatch false the batch tensor is still created but not passed, leaving three inputs.
int addRotated(KernelRun& run, RotatedSetup& s, bool withBatch) {
  const int roi = run.host.addFloatTensor({5, 5}, s.rois.data());
  const int deltas = run.host.addFloatTensor({5, 10}, s.deltas.data());
  const int info = run.host.addFloatTensor({2, 3}, s.info.data());
  const int batch = run.host.addTensor(kTfLiteInt32, {5}, s.batch.data());
  const int out = run.host.addFloatTensor({5, 10}, s.out.data());
  const int counts = run.host.addTensor(kTfLiteInt32, {2}, s.counts.data());
  if (withBatch) {
    run.host.setInputs({roi, deltas, info, batch});
  } else {
    run.host.setInputs({roi, deltas, info});
  }
  run.host.setOutputs({out, counts});
  return 0;
}

TEST(BboxTransform, EachRowUsesItsOwnBatchAndAlwaysGetsAnAngle) {
  struct Case {
    const char* label;
    BboxTransformParams params;
  };
  const Case cases[] = {
      {"scaled, no bounds", {{1, 1, 1, 1}, true, false, -2147483647 - 1, 2147483647, -1.0f}},
      {"bounds -90..90, clip within 45, weights", {{2, 2, 1.5f, 1.5f}, false, true, -90, 90, 45.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BboxTransformParams params = c.params;
    KernelRun run(tflite::ops::custom::Register_BBOX_TRANSFORM(), &params);
    RotatedSetup s;
    addRotated(run, s, true);
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    std::vector<float> expected;
    for (size_t i = 0; i < 5; ++i) {
      const float* row = &s.rois[i * 5];
      for (size_t k = 0; k < 2; ++k) {
        // A padding row is expected as five -1 values for each class instead of a transformed box.
        if (row[1] == -1.0f) {
          expected.insert(expected.end(), 5, -1.0f);
          continue;
        }
        // The delta for row i and class k starts at (i*2 + k)*5, and the image info of row i's
        // batch starts at batch[i]*3.
        const std::vector<float> box = ume::test::rotatedBoxReference(params, row, &s.deltas[(i * 2 + k) * 5],
                                                                      &s.info[static_cast<size_t>(s.batch[i]) * 3]);
        expected.insert(expected.end(), box.begin(), box.end());
      }
    }
    EXPECT_TRUE(nearFloats(s.out, expected));
    // Every one of the 50 output values must have been written, padding rows included.
    EXPECT_EQ(std::count(s.out.begin(), s.out.end(), kUnwritten), 0);
    // Each row is counted once despite its two classes: batch 1 holds rows 0 and 3, and batch 0
    // holds rows 1 and 4.
    EXPECT_EQ(s.counts, (std::vector<int32_t>{2, 2}));  // the padding row (batch 0) is not counted
  }
}

TEST(BboxTransform, AngleBoundsWrapAndMustBeAWholePeriod) {
  // 85 degrees plus 0.15 rad (8.6 degrees) passes 90 and wraps to -86.4.
  BboxTransformParams params{{1, 1, 1, 1}, true, true, -90, 90, -1.0f};
  KernelRun run(tflite::ops::custom::Register_BBOX_TRANSFORM(), &params);
  RotatedSetup s;
  addRotated(run, s, true);
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  // Index 4*10 + 9 is the angle of row 4's second class, whose delta is the final 0.15 in deltas;
  // 57.29578 is degrees per radian.
  EXPECT_NEAR(s.out[4 * 10 + 9], 85.0f + 0.15f * 57.29578f - 180.0f, 1e-3f);
  // The run keeps a pointer to params, so this change takes effect at the next invoke without a
  // new prepare, and the period check fails there.
  params.angleBoundHi = 10;  // a period of 100
  EXPECT_EQ(run.invoke(), kTfLiteError);
  EXPECT_NE(run.lastMessage().find("period > 0 && period % 180 == 0"), std::string::npos) << run.lastMessage();
}

TEST(BboxTransform, RefusesOutOfRangeBatchesAndMissingScales) {
  struct Case {
    const char* label;
    void (*change)(RotatedSetup&);
    bool withBatch;
    const char* message;  // null: prepare refuses
  };
  // The first two cases fail at invoke. Row 2 is the padding row, yet its batch index of 2 is
  // still checked against the two images, and info[5] is the scale of image 1.
  const Case cases[] = {
      {"batch index past the images", [](RotatedSetup& s) { s.batch[2] = 2; }, true, "batchData[i] < batches"},
      {"an image without scale", [](RotatedSetup& s) { s.info[5] = 0.0f; }, true, "scaleBefore > 0"},
      // Without the batch input a single image is required.
      {"two images, no batch input", [](RotatedSetup&) {}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The parameters are the same for every case, so only the inputs decide the refusal.
    BboxTransformParams params{{1, 1, 1, 1}, true, false, 0, 0, -1.0f};
    KernelRun run(tflite::ops::custom::Register_BBOX_TRANSFORM(), &params);
    RotatedSetup s;
    c.change(s);
    addRotated(run, s, c.withBatch);
    if (c.message == nullptr) {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      continue;
    }
    ASSERT_EQ(run.prepare(), kTfLiteOk);
    EXPECT_EQ(run.invoke(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

struct AxisAlignedSetup {
  // Three rois as (x1, y1, x2, y2); deltas hold two classes of four values per roi.
  std::vector<float> rois{10, 10, 30, 40, 0, 0, 8, 8, 50, 20, 70, 30};
  std::vector<float> deltas{0.1f, 0.2f, 0.3f, -0.2f, 0.0f, 0.0f,  2.0f,  2.0f, -0.5f, 0.5f, 0.1f, 0.1f,
                            0.0f, 0.0f, 0.0f, 0.0f,  0.2f, -0.1f, -0.3f, 0.4f, 0.9f,  0.9f, 0.5f, 0.5f};
  std::vector<int32_t> batches{1, 0, 1};
  std::vector<float> info{20, 25, 60, 80};  // (height, width) of batches 0 and 1
  std::vector<float> out = std::vector<float>(24, kUnwritten);
  std::vector<int32_t> counts = std::vector<int32_t>(2, -7);
};

TEST(AxisAlignedBboxTransform, ClipsToTheImageOfEachRowsBatch) {
  // The weights divide dx, dy, dw and dh in that order, that is 1, 2, 1 and 0.5, as the expected
  // loop applies them.
  AxisAlignedBboxTransformParams params{{1.0f, 2.0f, 1.0f, 0.5f}};
  KernelRun run(tflite::ops::custom::Register_AXIS_ALIGNED_BBOX_TRANSFORM(), &params);
  AxisAlignedSetup s;
  const int roi = run.host.addFloatTensor({3, 4}, s.rois.data());
  const int deltas = run.host.addFloatTensor({3, 8}, s.deltas.data());
  const int batches = run.host.addTensor(kTfLiteInt32, {3}, s.batches.data());
  const int info = run.host.addFloatTensor({2, 2}, s.info.data());
  const int out = run.host.addFloatTensor({3, 8}, s.out.data());
  const int counts = run.host.addTensor(kTfLiteInt32, {2}, s.counts.data());
  run.host.setInputs({roi, deltas, batches, info});
  run.host.setOutputs({out, counts});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  std::vector<float> expected;
  for (size_t i = 0; i < 3; ++i) {
    const float* r = &s.rois[i * 4];
    const float h = s.info[static_cast<size_t>(s.batches[i]) * 2],
                w = s.info[static_cast<size_t>(s.batches[i]) * 2 + 1];
    for (size_t k = 0; k < 2; ++k) {
      const float* d = &s.deltas[(i * 2 + k) * 4];
      const float bw = r[2] - r[0], bh = r[3] - r[1];
      // Example, roi 0 class 1: bw = 20 and bh = 30, and deltas (0, 0, 2, 2) give center (20, 25)
      // with half sizes exp(2)*10 ≈ 73.9 and exp(4)*15 ≈ 819, so in image 1 the box clips to (0,
      // 0, 80, 60).
      const float cx = d[0] / 1.0f * bw + (r[0] + r[2]) * 0.5f, cy = d[1] / 2.0f * bh + (r[1] + r[3]) * 0.5f;
      const float hw = std::exp(d[2] / 1.0f) * bw * 0.5f, hh = std::exp(d[3] / 0.5f) * bh * 0.5f;
      // x values clip to [0, width] and y values to [0, height] of the row's own image.
      auto clip = [](float v, float hi) { return std::min(std::max(v, 0.0f), hi); };
      expected.insert(expected.end(), {clip(cx - hw, w), clip(cy - hh, h), clip(cx + hw, w), clip(cy + hh, h)});
    }
  }
  EXPECT_TRUE(nearFloats(s.out, expected));
  // Here each count covers boxes: image 0 has one roi and image 1 has two, each with two classes,
  // giving 2 and 4.
  EXPECT_EQ(s.counts, (std::vector<int32_t>{2, 4}));
}

TEST(AxisAlignedBboxTransform, RefusesACountOutputOfAnotherSize) {
  AxisAlignedBboxTransformParams params{{1, 1, 1, 1}};
  KernelRun run(tflite::ops::custom::Register_AXIS_ALIGNED_BBOX_TRANSFORM(), &params);
  AxisAlignedSetup s;
  const int roi = run.host.addFloatTensor({3, 4}, s.rois.data());
  const int deltas = run.host.addFloatTensor({3, 8}, s.deltas.data());
  const int batches = run.host.addTensor(kTfLiteInt32, {3}, s.batches.data());
  const int info = run.host.addFloatTensor({2, 2}, s.info.data());
  const int out = run.host.addFloatTensor({3, 8}, s.out.data());
  const int counts = run.host.addTensor(kTfLiteInt32, {1}, s.counts.data());  // one value for two batches
  run.host.setInputs({roi, deltas, batches, info});
  run.host.setOutputs({out, counts});
  // The size mismatch is caught at prepare, before any invoke.
  EXPECT_EQ(run.prepare(), kTfLiteError);
}

}  // namespace
