// Grid sampling of channels-last images (4-D) and volumes (5-D): each
// output position reads a normalized coordinate (x, y[, z]) from the grid,
// maps it into the input with zeros, border or reflection padding and
// samples bilinearly (trilinearly) or at the nearest element.
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/gridsample"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace gridsample {

namespace {

// These numeric values are how the parameter block stores paddingMode and mode; Prepare rejects
// any other value.
enum Padding : uint32_t { kZeros = 0, kBorder = 1, kReflection = 2 };
enum Mode : uint32_t { kBilinear = 0, kNearest = 1 };

// Input and grid share one rank, and the grid's last dimension holds rank-2 coordinates, such as
// [N, H', W', 2] for images. The output takes the grid's spatial sizes together with the input's
// batch and channel counts.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* grid = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &grid));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32);
  const int rank = NumDimensions(input);
  TF_LITE_ENSURE(context, NumDimensions(input) == 4 || NumDimensions(input) == 5);
  TF_LITE_ENSURE(context, grid->type == kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), NumDimensions(grid));
  // Every output batch item needs its grid; each grid point holds one
  // coordinate per spatial axis.
  TF_LITE_ENSURE(context, SizeOfDimension(grid, 0) >= SizeOfDimension(input, 0));
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(grid, rank - 1), rank - 2);
  const auto& params = *static_cast<const GridsampleParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params.mode == kBilinear || params.mode == kNearest);
  TF_LITE_ENSURE(context,
                 params.paddingMode == kZeros || params.paddingMode == kBorder || params.paddingMode == kReflection);
  const int n = SizeOfDimension(input, 0);
  const int c = SizeOfDimension(input, rank - 1);
  if (rank == 4) {
    return detection::resizeOutput(context, output, {n, SizeOfDimension(grid, 1), SizeOfDimension(grid, 2), c});
  }
  return detection::resizeOutput(context, output,
                                 {n, SizeOfDimension(grid, 1), SizeOfDimension(grid, 2), SizeOfDimension(grid, 3), c});
}

float unnormalize(float g, int size, bool alignCorners) {
  const float s = static_cast<float>(size);
  return alignCorners ? (g + 1.0f) * 0.5f * (s - 1.0f) : (s * (g + 1.0f) - 1.0f) * 0.5f;
}

// Clamps a position into [0, size-1]; a NaN fails both comparisons and comes back unchanged.
float clampTo(float p, int size) {
  const float hi = static_cast<float>(size - 1);
  return p < 0.0f ? 0.0f : (p > hi ? hi : p);
}

// Folds a position back into range by mirroring. With alignCorners it mirrors about 0 and size-1,
// so for size 4 the value 4 maps to 2 and -1 maps to 1. Otherwise it mirrors about -0.5 and
// size-0.5, so for size 4 the value 4.2 maps to 2.8. The final clamp keeps the result in [0,
// size-1].
float reflect(float p, int size, bool alignCorners) {
  if (alignCorners) {
    // A single element leaves no span to mirror over, and fmod by a zero span would give NaN.
    if (size <= 1) return 0.0f;
    const float span = static_cast<float>(size - 1);
    const float a = std::fabs(p);
    const float r = std::fmod(a, span);
    const bool odd = std::fmod(std::floor(a / span), 2.0f) != 0.0f;
    return clampTo(odd ? span - r : r, size);
  }
  if (size <= 0) return 0.0f;
  const float span = static_cast<float>(size);
  const float a = std::fabs(p + 0.5f);
  const float r = std::fmod(a, span);
  const bool odd = std::fmod(std::floor(a / span), 2.0f) != 0.0f;
  return clampTo(odd ? span - r - 0.5f : r - 0.5f, size);
}

// The input position of one grid coordinate after padding.
float sourcePosition(float g, int size, const GridsampleParams& p) {
  const float u = unnormalize(g, size, p.alignCorners);
  if (!std::isfinite(u)) return u;  // stays outside (and NaN fails every test)
  if (p.paddingMode == kBorder) return clampTo(u, size);
  if (p.paddingMode == kReflection) return reflect(u, size, p.alignCorners);
  return u;
}

// A position on one axis as an index inside [0, size), -1 when outside;
// tested as float first so that no huge value reaches an int.
int64_t indexInside(float v, int size) {
  return v >= 0.0f && v < static_cast<float>(size) ? static_cast<int64_t>(v) : -1;
}

// View of one batch item's channels-last data, with depth 1 for 2-D input; at returns the first
// channel of element (z, y, x).
struct Volume {
  const float* data;
  int depth, height, width, channels;
  const float* at(int64_t z, int64_t y, int64_t x) const { return data + ((z * height + y) * width + x) * channels; }
};

// Bilinear in 2-D (depth 1, z fixed at 0) or trilinear in 3-D, corners in
// z, y, x order, each only when inside.
void interpolate(const Volume& v, float pz, float py, float px, bool is3d, float* out) {
  for (int c = 0; c < v.channels; ++c) out[c] = 0.0f;
  // A non-finite position samples nothing and leaves every channel at zero.
  if (!(std::isfinite(px) && std::isfinite(py) && std::isfinite(pz))) return;
  const float x0 = std::floor(px), y0 = std::floor(py), z0 = is3d ? std::floor(pz) : 0.0f;
  // These are the linear weights on each axis: at px = 2.25 the corners x = 2 and x = 3 get 0.75
  // and 0.25.
  const float wx[2] = {x0 + 1.0f - px, px - x0};
  const float wy[2] = {y0 + 1.0f - py, py - y0};
  const float wz[2] = {is3d ? z0 + 1.0f - pz : 1.0f, is3d ? pz - z0 : 0.0f};
  for (int dz = 0; dz < (is3d ? 2 : 1); ++dz) {
    const int64_t z = indexInside(z0 + static_cast<float>(dz), v.depth);
    for (int dy = 0; dy < 2; ++dy) {
      const int64_t y = indexInside(y0 + static_cast<float>(dy), v.height);
      for (int dx = 0; dx < 2; ++dx) {
        const int64_t x = indexInside(x0 + static_cast<float>(dx), v.width);
        // Corners outside the input are skipped and their weight is lost, which acts as zeros
        // around the input.
        if (z < 0 || y < 0 || x < 0) continue;
        const float w = is3d ? wz[dz] * wy[dy] * wx[dx] : wx[dx] * wy[dy];
        const float* value = v.at(z, y, x);
        for (int c = 0; c < v.channels; ++c) out[c] += value[c] * w;
      }
    }
  }
}

// Halves go to even in 2-D and away from zero in 3-D.
void nearest(const Volume& v, float pz, float py, float px, bool is3d, float* out) {
  auto round = [is3d](float p) { return is3d ? std::round(p) : std::nearbyint(p); };
  // A rounded position outside the input gives zero in every channel.
  const int64_t z = is3d ? indexInside(round(pz), v.depth) : 0;
  const int64_t y = indexInside(round(py), v.height);
  const int64_t x = indexInside(round(px), v.width);
  if (z < 0 || y < 0 || x < 0) {
    for (int c = 0; c < v.channels; ++c) out[c] = 0.0f;
    return;
  }
  const float* value = v.at(z, y, x);
  for (int c = 0; c < v.channels; ++c) out[c] = value[c];
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* grid = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Eval repeats Prepare's type and rank checks before reading the data.
  if (input->type != kTfLiteFloat32) return kTfLiteError;
  const int rank = NumDimensions(input);
  if (rank != 4 && rank != 5) return kTfLiteError;
  const bool is3d = rank == 5;
  const auto& p = *static_cast<const GridsampleParams*>(node->builtin_data);
  const int batch = SizeOfDimension(input, 0);
  Volume v{nullptr, is3d ? SizeOfDimension(input, 1) : 1, SizeOfDimension(input, rank - 3),
           SizeOfDimension(input, rank - 2), SizeOfDimension(input, rank - 1)};
  const size_t inputCount = static_cast<size_t>(v.depth) * v.height * v.width * v.channels;
  // Grid points per batch item are the grid's element count divided by its batch size and by the
  // coordinates per point, so [2, 8, 8, 2] gives 64.
  const size_t points = static_cast<size_t>(NumElements(grid) / SizeOfDimension(grid, 0) / (rank - 2));
  const float* gridData = GetTensorData<float>(grid);
  float* out = GetTensorData<float>(output);
  for (int n = 0; n < batch; ++n) {
    // Batch item n reads its own input item and grid item n; grid items beyond the input's batch
    // count are never read.
    v.data = GetTensorData<float>(input) + n * inputCount;
    const float* g = gridData + n * points * (rank - 2);
    // The output advances by one channel vector per grid point, filled in grid order to match the
    // shape Prepare set.
    for (size_t k = 0; k < points; ++k, g += rank - 2, out += v.channels) {
      // Each grid point stores x first, then y, then z, matched to width, height and depth.
      const float px = sourcePosition(g[0], v.width, p);
      const float py = sourcePosition(g[1], v.height, p);
      const float pz = is3d ? sourcePosition(g[2], v.depth, p) : 0.0f;
      if (p.mode == kNearest) {
        nearest(v, pz, py, px, is3d, out);
      } else {
        interpolate(v, pz, py, px, is3d, out);
      }
    }
  }
  (void)context;
  return kTfLiteOk;
}

}  // namespace

}  // namespace gridsample

TfLiteRegistration* Register_GRIDSAMPLE() {
  static TfLiteRegistration registration = {nullptr, nullptr, gridsample::Prepare, gridsample::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
