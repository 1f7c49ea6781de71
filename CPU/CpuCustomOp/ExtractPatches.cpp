// Patch extraction: size_h x size_w samples taken every stride rows and
// columns with a dilation between them, each patch laid out channel-major
// along the output's channel axis.
#include <cmath>

#include "CPU/CpuCustomOp/Rearrange.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/extractpatches"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace extractpatches {

namespace {

// The block's fields read as unsigned.
struct Patch {
  // Each field is the corresponding parameter cast to unsigned.
  uint32_t sizeH, sizeW, strideH, strideW, rateH, rateW;
  // When padded, every stride position yields a patch and samples past the bottom or right edge
  // read as zero; otherwise only patches that fit entirely are kept.
  bool padded;

  // This is the span a dilated patch covers: size 3 with rate 2 spans (3 - 1) * (2 - 1) + 3 = 5
  // rows.
  uint32_t effectiveH() const { return (sizeH - 1) * (rateH - 1) + sizeH; }
  uint32_t effectiveW() const { return (sizeW - 1) * (rateW - 1) + sizeW; }
};

Patch patchOf(const ExtractpatchesParams& p) {
  return {static_cast<uint32_t>(p.size_height),
          static_cast<uint32_t>(p.size_width),
          static_cast<uint32_t>(p.stride_height),
          static_cast<uint32_t>(p.stride_width),
          static_cast<uint32_t>(p.rate_height),
          static_cast<uint32_t>(p.rate_width),
          p.padding != 0};
}

// Sizes the output to [batch, outH, outW, sizeH * sizeW * channels]. The position counts must
// match what ExtractPatches' loops produce, since it writes the output in one sequential stream.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ExtractpatchesParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32);
  TF_LITE_ENSURE(context, NumDimensions(input) == 4);
  // Only the two padding codes have a layout; the extents below divide by
  // the strides and subtract the effective patch from the input.
  TF_LITE_ENSURE(context, params->padding == 0 || params->padding == 1);
  const Patch patch = patchOf(*params);
  TF_LITE_ENSURE(context, patch.strideH > 0 && patch.strideW > 0);
  TF_LITE_ENSURE(context, patch.sizeH > 0 && patch.sizeW > 0 && patch.rateH > 0 && patch.rateW > 0);
  const auto height = static_cast<uint32_t>(SizeOfDimension(input, 1));
  const auto width = static_cast<uint32_t>(SizeOfDimension(input, 2));
  uint32_t outH = 0;
  uint32_t outW = 0;
  if (patch.padded) {
    // Padded: one patch per stride step from 0, so height 5 with stride 2 gives ceil(2.5) = 3
    // patches, at rows 0, 2 and 4.
    outH = static_cast<uint32_t>(std::ceil(static_cast<float>(height) / static_cast<float>(patch.strideH)));
    outW = static_cast<uint32_t>(std::ceil(static_cast<float>(width) / static_cast<float>(patch.strideW)));
  } else {
    // Unpadded: the whole dilated patch must fit. Height 7, span 5 and stride 1 give (7 - 5) / 1 +
    // 1 = 3 patches.
    TF_LITE_ENSURE(context, height >= patch.effectiveH() && width >= patch.effectiveW());
    outH = (height - patch.effectiveH()) / patch.strideH + 1;
    outW = (width - patch.effectiveW()) / patch.strideW + 1;
  }
  TfLiteIntArray* dims = TfLiteIntArrayCreate(4);
  dims->data[0] = SizeOfDimension(input, 0);
  dims->data[1] = static_cast<int>(outH);
  dims->data[2] = static_cast<int>(outW);
  // For each channel the patch contributes sizeH * sizeW values.
  dims->data[3] = static_cast<int>(patch.sizeH * patch.sizeW * static_cast<uint32_t>(SizeOfDimension(input, 3)));
  return context->ResizeTensor(context, output, dims);
}

// Writes through one advancing pointer, so the loop nesting fixes the layout: batch, patch row,
// patch column, then channel, sample row and sample column. Patches start at row and column 0, so
// padding only ever falls at the bottom and right.
void ExtractPatches(const float* input, const RuntimeShape& shape, const Patch& patch, float* output) {
  const uint32_t batches = static_cast<uint32_t>(shape.Dims(0));
  const uint32_t height = static_cast<uint32_t>(shape.Dims(1));
  const uint32_t width = static_cast<uint32_t>(shape.Dims(2));
  const uint32_t channels = static_cast<uint32_t>(shape.Dims(3));
  float* out = output;
  for (uint32_t b = 0; b < batches; ++b) {
    const float* batchIn = input + static_cast<int64_t>(b) * height * width * channels;
    for (uint32_t y = 0; y < height; y += patch.strideH) {
      for (uint32_t x = 0; x < width; x += patch.strideW) {
        // This check skips exactly the positions Prepare's unpadded count leaves out, namely those
        // whose last sample row or column is at or past the edge.
        if (!patch.padded && (x + patch.effectiveW() - 1 >= width || y + patch.effectiveH() - 1 >= height)) continue;
        for (uint32_t ch = 0; ch < channels; ++ch) {
          for (uint32_t k = 0; k < patch.sizeH; ++k) {
            const uint32_t row = y + k * patch.rateH;
            for (uint32_t l = 0; l < patch.sizeW; ++l) {
              const uint32_t column = x + l * patch.rateW;
              // Only padded patches can reach here with samples past the edge; those samples read
              // zero.
              const bool inside = row < height && column < width;
              *out++ = inside ? batchIn[(static_cast<int64_t>(row) * width + column) * channels + ch] : 0.0f;
            }
          }
        }
      }
    }
  }
}

// The parameters are converted again on every call; Prepare already checked them.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ExtractpatchesParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (input->type != kTfLiteFloat32) return kTfLiteError;
  ExtractPatches(GetTensorData<float>(input), GetTensorShape(input), patchOf(*params), GetTensorData<float>(output));
  return kTfLiteOk;
}

}  // namespace

}  // namespace extractpatches

TfLiteRegistration* Register_EXTRACTPATCHES() {
  static TfLiteRegistration r = {nullptr, nullptr, extractpatches::Prepare, extractpatches::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
