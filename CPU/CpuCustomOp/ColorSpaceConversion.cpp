// Colour-space conversions to packed three-channel images: four-channel
// pixels (alpha first or last) lose their alpha, and NV12 / NV21 frames
// (a luma plane, then one interleaved chroma pair per 2 x 2 block) are
// converted with fixed-point-style coefficients over 256.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/color_space_conversion"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace color_space_conversion {

namespace {

const ColorSpaceConversionParams& paramsOf(const TfLiteNode* node) {
  return *static_cast<const ColorSpaceConversionParams*>(node->builtin_data);
}

TfLiteStatus PrepareArgbToRgb(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  // Channels are moved as elements of one byte (uint8) or four (float32).
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, input->dims->data[input->dims->size - 1], 4);
  return detection::resizeOutput(context, output,
                                 {input->dims->data[0], input->dims->data[1], input->dims->data[2], 3});
}

template <typename T>
void argbToRgb(const T* in, T* out, int64_t pixels, const ColorSpaceConversionParams& p) {
  // Source channels of R, G and B for each layout.
  const int first = p.inputOrder == 0 ? 1 : 0;
  const int order[3] = {p.reverseOutput ? first + 2 : first, first + 1, p.reverseOutput ? first : first + 2};
  for (int64_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    out[0] = in[order[0]];
    out[1] = in[order[1]];
    out[2] = in[order[2]];
  }
}

TfLiteStatus EvalArgbToRgb(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int64_t pixels = NumElements(input) / 4;
  if (input->type == kTfLiteUInt8) {
    argbToRgb(GetTensorData<uint8_t>(input), GetTensorData<uint8_t>(output), pixels, paramsOf(node));
  } else {
    argbToRgb(GetTensorData<float>(input), GetTensorData<float>(output), pixels, paramsOf(node));
  }
  return kTfLiteOk;
}

TfLiteStatus PrepareFrames(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 2);
  // The conversion computes and stores float values only.
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  const ColorSpaceConversionParams& p = paramsOf(node);
  const int64_t height = p.outputHeight;
  const int64_t width = p.outputWidth;
  // Each 2 x 2 block shares one chroma pair: even sizes, and a frame of
  // exactly 3HW/2 values.
  TF_LITE_ENSURE(context, height > 0 && width > 0);
  TF_LITE_ENSURE(context, height % 2 == 0 && width % 2 == 0);
  TF_LITE_ENSURE_EQ(context, static_cast<int64_t>(input->dims->data[1]), height * width * 3 / 2);
  return detection::resizeOutput(context, output,
                                 {input->dims->data[0], static_cast<int>(height), static_cast<int>(width), 3});
}

// The chroma terms of one 2 x 2 block, formed once for its four pixels.
struct Chroma {
  float red;    // 359 (V - 128)
  float green;  // 88 (U - 128), then 183 (V - 128)
  float greenV;
  float blue;  // 454 (U - 128)
};

Chroma chromaTerms(float u, float v) {
  return {359.0f * (v - 128.0f), 88.0f * (u - 128.0f), 183.0f * (v - 128.0f), 454.0f * (u - 128.0f)};
}

// R = ((359 (V - 128) + 256 Y) + 128) / 256 and likewise G and B, clamped
// to [0, 255]. Multiplying by 1/256 gives the quotient exactly (a power of
// two), and the terms are summed in the formula's order.
void yuvToRgbPixel(float* out, bool bgr, float y, const Chroma& c) {
  constexpr float kInv256 = 1.0f / 256.0f;
  auto clamp = [](float x) { return x < 0.0f ? 0.0f : (x > 255.0f ? 255.0f : x); };
  const float luma = 256.0f * y;
  const float r = clamp(((c.red + luma) + 128.0f) * kInv256);
  const float g = clamp((((luma - c.green) - c.greenV) + 128.0f) * kInv256);
  const float b = clamp(((c.blue + luma) + 128.0f) * kInv256);
  out[0] = bgr ? b : r;
  out[1] = g;
  out[2] = bgr ? r : b;
}

// The chroma pair of each block holds (U, V) for NV12 and (V, U) for NV21.
template <bool kVFirst>
TfLiteStatus EvalFrames(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const ColorSpaceConversionParams& p = paramsOf(node);
  const int batches = input->dims->data[0];
  const size_t height = p.outputHeight;
  const size_t width = p.outputWidth;
  const size_t plane = height * width;
  const bool bgr = p.outputOrder != 0;
  const float* frame = GetTensorData<float>(input);
  float* image = GetTensorData<float>(output);
  for (int n = 0; n < batches; ++n, frame += plane + plane / 2, image += 3 * plane) {
    const float* chroma = frame + plane;
    for (size_t row = 0; row < height; row += 2) {
      for (size_t column = 0; column < width; column += 2, chroma += 2) {
        const Chroma terms = chromaTerms(kVFirst ? chroma[1] : chroma[0], kVFirst ? chroma[0] : chroma[1]);
        const size_t i = row * width + column;
        yuvToRgbPixel(image + 3 * i, bgr, frame[i], terms);
        yuvToRgbPixel(image + 3 * (i + 1), bgr, frame[i + 1], terms);
        yuvToRgbPixel(image + 3 * (i + width), bgr, frame[i + width], terms);
        yuvToRgbPixel(image + 3 * (i + width + 1), bgr, frame[i + width + 1], terms);
      }
    }
  }
  (void)context;
  return kTfLiteOk;
}

}  // namespace

}  // namespace color_space_conversion

TfLiteRegistration* Register_COLOR_SPACE_CONVERSION_ARGB_TO_RGB() {
  static TfLiteRegistration registration = {nullptr, nullptr, color_space_conversion::PrepareArgbToRgb,
                                            color_space_conversion::EvalArgbToRgb};
  return &registration;
}

TfLiteRegistration* Register_COLOR_SPACE_CONVERSION_NV12_TO_RGB() {
  static TfLiteRegistration registration = {nullptr, nullptr, color_space_conversion::PrepareFrames,
                                            color_space_conversion::EvalFrames<false>};
  return &registration;
}

TfLiteRegistration* Register_COLOR_SPACE_CONVERSION_NV21_TO_RGB() {
  static TfLiteRegistration registration = {nullptr, nullptr, color_space_conversion::PrepareFrames,
                                            color_space_conversion::EvalFrames<true>};
  return &registration;
}

}  // namespace tflite::ops::custom
