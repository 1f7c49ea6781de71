// Heat-map key points: per box and key point, the maximum of a square
// heat map refined to sub-pixel precision by a quadratic fit over its
// 3 x 3 neighbourhood (reflected at the border) and mapped into the box.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "common/SaturatingCast.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/heatmap_max_keypoint"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace heatmap_max_keypoint {

namespace {

// Looks up the heat maps and boxes (inputs 0 and 1) and the scores and key points (outputs 0 and
// 1) by index without checking them; Prepare does the checks.
struct OpContext {
  OpContext(TfLiteContext* context, TfLiteNode* node)
      : heatMapsIn(GetInput(context, node, 0)),
        boxesIn(GetInput(context, node, 1)),
        scoresOut(GetOutput(context, node, 0)),
        keypointsOut(GetOutput(context, node, 1)) {}
  const TfLiteTensor* heatMapsIn;
  const TfLiteTensor* boxesIn;
  TfLiteTensor* scoresOut;
  TfLiteTensor* keypointsOut;
};

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 2);
  OpContext opContext(context, node);
  TF_LITE_ENSURE(context, opContext.heatMapsIn != nullptr && opContext.boxesIn != nullptr &&
                              opContext.scoresOut != nullptr && opContext.keypointsOut != nullptr);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.heatMapsIn), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.boxesIn), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.scoresOut), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.keypointsOut), 3);
  // The heat maps are laid out as [boxes, size, size, keypoints], with the key point innermost, as
  // the indexing in `at` assumes.
  const int numBoxes = opContext.heatMapsIn->dims->data[0];
  const int heatmapSize = opContext.heatMapsIn->dims->data[1];
  const int numKeypoints = opContext.heatMapsIn->dims->data[3];
  TF_LITE_ENSURE_EQ(context, opContext.heatMapsIn->dims->data[1], opContext.heatMapsIn->dims->data[2]);
  // The border reflection reads rows and columns 1 and heatmapSize - 2.
  TF_LITE_ENSURE(context, heatmapSize >= 2);
  TF_LITE_ENSURE_EQ(context, opContext.boxesIn->dims->data[0], numBoxes);
  TF_LITE_ENSURE_EQ(context, opContext.boxesIn->dims->data[1], 4);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.heatMapsIn->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.boxesIn->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.scoresOut->type, opContext.heatMapsIn->type);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.keypointsOut->type, opContext.boxesIn->type);
  // The scores are [boxes, keypoints], and each key point is an int32 (x, y) pair.
  TF_LITE_ENSURE_OK(context, detection::resizeOutput(context, opContext.scoresOut, {numBoxes, numKeypoints}));
  return detection::resizeOutput(context, opContext.keypointsOut, {numBoxes, numKeypoints, 2});
}

void runHeatmapMaxKeypoint(const OpContext& op) {
  const int numBoxes = op.heatMapsIn->dims->data[0];
  const int n = op.heatMapsIn->dims->data[1];
  const int numKeypoints = op.heatMapsIn->dims->data[3];
  const float* heat = GetTensorData<float>(op.heatMapsIn);
  const int32_t* boxes = GetTensorData<int32_t>(op.boxesIn);
  float* scores = GetTensorData<float>(op.scoresOut);
  int32_t* keypoints = GetTensorData<int32_t>(op.keypointsOut);
  for (int i = 0; i < numBoxes; ++i) {
    const float* map = heat + static_cast<size_t>(i) * n * n * numKeypoints;
    const int32_t* box = boxes + static_cast<size_t>(i) * 4;
    for (int j = 0; j < numKeypoints; ++j) {
      auto at = [&](int y, int x) { return map[(static_cast<size_t>(y) * n + x) * numKeypoints + j]; };
      // The scan starts at the lowest finite float, and the strict > keeps the first maximum in
      // row-major order. If no value exceeds the start, for example when every value is -inf,
      // index stays 0.
      float maxValue = -3.4028235e38f;
      int index = 0;
      for (int k = 0; k < n * n; ++k) {
        const float v = at(k / n, k % n);
        if (v > maxValue) {
          maxValue = v;
          index = k;
        }
      }
      const int maxY = index / n;
      const int maxX = index % n;
      // Mirrors an out-of-range neighbour back inside the map: -1 becomes 1 and n becomes n - 2. A
      // maximum in column 0 therefore reads columns 1, 0, 1, which needs n >= 2.
      auto reflect = [n](int c) { return c == -1 ? 1 : (c == n ? n - 2 : c); };
      float P[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) P[r][c] = at(reflect(maxY - 1 + r), reflect(maxX - 1 + c));
      }
      // The second differences and the mixed difference around the maximum form the Hessian, and
      // gx and gy are the negated central gradients.
      const float dyy = P[0][1] - 2 * P[1][1] + P[2][1];
      const float dxx = P[1][0] - 2 * P[1][1] + P[1][2];
      const float dxy = (P[2][2] - P[2][0] - P[0][2] + P[0][0]) * 0.25f;
      const float det = dyy * dxx - dxy * dxy;
      const float gx = -(P[1][2] - P[1][0]) * 0.5f;
      const float gy = -(P[2][1] - P[0][1]) * 0.5f;
      float deltaX = 0.0f;
      float deltaY = 0.0f;
      float score = maxValue;
      // The Hessian system is solved for the sub-pixel offset only when det is not small relative
      // to dyy·dxx. Otherwise the offset stays 0 and the score stays the raw maximum.
      if (!(std::fabs(det) < dyy * dxx * 1e-5f + 1e-5f)) {
        deltaX = (gx * dyy - dxy * gy) / det;
        deltaY = (gy * dxx - dxy * gx) / det;
        // Scales both offsets so that the larger magnitude becomes 1.5 and the direction is kept;
        // for example (3, -1) is shrunk by 0.5 to (1.5, -0.5).
        if (std::fabs(deltaX) > 1.5f || std::fabs(deltaY) > 1.5f) {
          const float shrink = 1.5f / std::max(std::fabs(deltaX), std::fabs(deltaY));
          deltaX *= shrink;
          deltaY *= shrink;
        }
        // The score is the fitted quadratic's value at the shifted position.
        score = ((dxy * deltaX + dyy * deltaY) * deltaY + (dxy * deltaY + dxx * deltaX) * deltaX) * 0.5f +
                (P[1][1] - gx * deltaX - gy * deltaY);
      }
      scores[static_cast<size_t>(i) * numKeypoints + j] = score;
      int32_t* point = keypoints + (static_cast<size_t>(i) * numKeypoints + j) * 2;
      const float size = static_cast<float>(n);
      const float x1 = static_cast<float>(box[0]), y1 = static_cast<float>(box[1]);
      // The refined cell centre, taken as a fraction of the map, is mapped into the box. For
      // example, with n = 4, maxX = 1, deltaX = 0 and a box from x 10 to 50, x = 1.5 / 4 × 40 + 10
      // = 25.
      const float x = (static_cast<float>(maxX) + deltaX + 0.5f) / size * (static_cast<float>(box[2]) - x1) + x1;
      const float y = (static_cast<float>(maxY) + deltaY + 0.5f) / size * (static_cast<float>(box[3]) - y1) + y1;
      // Results outside the int32 range saturate instead of overflowing.
      point[0] = ume::saturatingToInt32(x);
      point[1] = ume::saturatingToInt32(y);
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const OpContext opContext(context, node);
  // Prepare has already required float32, so this repeats that check.
  if (opContext.heatMapsIn->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for operation HeatMapMaxKeyPoint");
    return kTfLiteError;
  }
  runHeatmapMaxKeypoint(opContext);
  return kTfLiteOk;
}

}  // namespace

}  // namespace heatmap_max_keypoint

TfLiteRegistration* Register_HEATMAP_MAX_KEYPOINT() {
  // There is no init or free; Prepare validates the node and sizes both outputs before Eval fills
  // them.
  static TfLiteRegistration registration = {nullptr, nullptr, heatmap_max_keypoint::Prepare,
                                            heatmap_max_keypoint::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
