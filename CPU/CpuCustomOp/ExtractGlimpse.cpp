// Glimpse extraction: from each image a window of fixed size at an offset
// (relative to the centre or the top-left corner, in pixels or fractions
// of the image); the part of the window outside the image holds noise
// drawn from a generator seeded afresh for every image, or zeros.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "common/SaturatingCast.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/extract_glimpse"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace extract_glimpse {

namespace {

constexpr int kNumInputs = 2;
constexpr int kNumOutputs = 1;
// The generator's documented default seed, so that runs repeat.
constexpr std::mt19937::result_type kNoiseSeed = 5489u;

// Accepts a 4-D float batch [batch, height, width, channels] and float offsets [batch, 2]. Also
// requires a positive window size and one of the three noise codes, then sizes the output to
// [batch, size0, size1, channels]. The output must already be float32; nothing here changes its
// type.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), kNumInputs);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), kNumOutputs);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* offsets = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &offsets));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(offsets), 2);
  const int batch = SizeOfDimension(input, 0);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(offsets, 0), batch);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(offsets, 1), 2);
  TF_LITE_ENSURE_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, offsets->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, output->type, kTfLiteFloat32);
  const auto& params = *static_cast<const ExtractGlimpseParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params.size[0] > 0 && params.size[1] > 0);
  TF_LITE_ENSURE(context, params.noise == kGlimpseUniform || params.noise == kGlimpseGaussianRange ||
                              params.noise == kGlimpseZeros);
  return detection::resizeOutput(context, output, {batch, params.size[0], params.size[1], SizeOfDimension(input, 3)});
}

// A uniform value in [0, 1) from two consecutive 32-bit outputs.
double uniform(std::mt19937& generator) {
  const double low = static_cast<double>(generator());
  const double high = static_cast<double>(generator());
  return (low + high * 4294967296.0) / 18446744073709551616.0;
}

// Fills the whole glimpse; the caller then copies the in-image part over it. In the uniform mode
// values span the image's min to max, and an empty image gives 0..0. The other mode uses the
// population mean as lo and the population standard deviation as hi. Each value is uniform * (hi -
// lo) + lo.
void fillNoise(const float* image, size_t imageCount, float* glimpse, size_t glimpseCount, int32_t noise) {
  if (noise == kGlimpseZeros) {
    std::fill(glimpse, glimpse + glimpseCount, 0.0f);
    return;
  }
  double lo = 0.0;
  double hi = 0.0;
  if (noise == kGlimpseUniform) {
    // On an empty range both iterators are the end, so they are dereferenced only when imageCount
    // > 0.
    const auto [minIt, maxIt] = std::minmax_element(image, image + imageCount);
    lo = imageCount > 0 ? *minIt : 0.0f;
    hi = imageCount > 0 ? *maxIt : 0.0f;
  } else {
    double sum = 0.0;
    for (size_t k = 0; k < imageCount; ++k) sum += image[k];
    const float mean = static_cast<float>(sum / static_cast<double>(imageCount));
    double squares = 0.0;
    // The second pass measures squared distances from the float mean, with each product taken in
    // double.
    for (size_t k = 0; k < imageCount; ++k) squares += (image[k] - mean) * static_cast<double>(image[k] - mean);
    lo = mean;
    hi = static_cast<float>(std::sqrt(squares / static_cast<double>(imageCount)));
  }
  // A generator seeded the same way on every call gives every partly outside glimpse the same draw
  // sequence, scaled by its own image's range.
  std::mt19937 generator(kNoiseSeed);
  for (size_t k = 0; k < glimpseCount; ++k) glimpse[k] = static_cast<float>(uniform(generator) * (hi - lo) + lo);
}

// The window's first index along one axis, truncated toward zero.
int64_t windowStart(float centre, int32_t size) {
  // The start is the centre minus half the window: centre 10.5 with size 4 gives 8.5, which
  // becomes 8.
  return ume::saturatingToInt32(static_cast<double>(centre - static_cast<float>(size) * 0.5f));
}

// Per image, this finds the window centre and its top-left corner (y0, x0). It fills noise only
// when the window leaves the image, then copies the rows where window and image overlap.
void ExtractGlimpseFloat(const TfLiteTensor* input, const TfLiteTensor* offsets, const ExtractGlimpseParams& p,
                         TfLiteTensor* output) {
  const int batch = SizeOfDimension(input, 0);
  const int64_t height = SizeOfDimension(input, 1);
  const int64_t width = SizeOfDimension(input, 2);
  const int64_t channels = SizeOfDimension(input, 3);
  const int64_t gh = p.size[0];
  const int64_t gw = p.size[1];
  const float* in = GetTensorData<float>(input);
  const float* offsetData = GetTensorData<float>(offsets);
  float* out = GetTensorData<float>(output);
  // These per-image and per-glimpse element counts serve as the batch strides into input and
  // output.
  const size_t imageCount = static_cast<size_t>(height * width * channels);
  const size_t glimpseCount = static_cast<size_t>(gh * gw * channels);
  for (int i = 0; i < batch; ++i) {
    const float* image = in + i * imageCount;
    float* glimpse = out + i * glimpseCount;
    float oy = offsetData[2 * i];
    float ox = offsetData[2 * i + 1];
    // Normalized offsets are fractions of the extent: oy 0.25 with height 100 becomes 25 pixels.
    if (p.normalized) {
      oy = static_cast<float>(height) * oy;
      ox = static_cast<float>(width) * ox;
    }
    // When centered, the centre is (extent + offset) / 2. With height 100 and a scaled offset of
    // -100 the centre is 0; with +100 it is 100; with 0 it is the middle, 50.
    const float cy = p.centered ? static_cast<float>((static_cast<double>(height) + oy) * 0.5) : oy;
    const float cx = p.centered ? static_cast<float>((static_cast<double>(width) + ox) * 0.5) : ox;
    const int64_t y0 = windowStart(cy, p.size[0]);
    const int64_t x0 = windowStart(cx, p.size[1]);
    // Only the window's intersection with the image is copied.
    const int64_t rowBegin = std::max<int64_t>(y0, 0), rowEnd = std::min(y0 + gh, height);
    const int64_t columnBegin = std::max<int64_t>(x0, 0), columnEnd = std::min(x0 + gw, width);
    // A window wholly inside the image is overwritten value by value, so it needs no noise.
    const bool inside = y0 >= 0 && x0 >= 0 && y0 + gh <= height && x0 + gw <= width;
    if (!inside) fillNoise(image, imageCount, glimpse, glimpseCount, p.noise);
    // A window entirely outside the image keeps only its noise.
    if (rowBegin >= rowEnd || columnBegin >= columnEnd) continue;
    const size_t rowValues = static_cast<size_t>((columnEnd - columnBegin) * channels);
    for (int64_t row = rowBegin; row < rowEnd; ++row) {
      const float* source = image + (row * width + columnBegin) * channels;
      // Glimpse row row - y0 and column columnBegin - x0 skip the part left of the image: x0 = -3
      // puts image column 0 at glimpse column 3.
      float* target = glimpse + ((row - y0) * gw + (columnBegin - x0)) * channels;
      // Within one row the overlap's columns and all their channels are contiguous in both
      // tensors, so one copy moves a whole row.
      std::memcpy(target, source, rowValues * sizeof(float));
    }
  }
}

// The offsets and parameters are used as Prepare validated them; only the input type is checked
// again here.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for Extract Glimpse operation");
    return kTfLiteError;
  }
  ExtractGlimpseFloat(input, GetInput(context, node, 1), *static_cast<const ExtractGlimpseParams*>(node->builtin_data),
                      GetOutput(context, node, 0));
  return kTfLiteOk;
}

}  // namespace

}  // namespace extract_glimpse

TfLiteRegistration* Register_EXTRACT_GLIMPSE() {
  // The fields are init, free, prepare and invoke; there is no per-node state, so the first two
  // are null.
  static TfLiteRegistration registration = {nullptr, nullptr, extract_glimpse::Prepare, extract_glimpse::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
