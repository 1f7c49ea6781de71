// 1-D correlation: for every pixel, the channel mean of the first map's
// vector times the second map's vector at each horizontal offset from
// shift - displacement to shift + displacement (0 outside the row).
#include <cstdint>

#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/correlation_1d"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace correlation_1d {

namespace {

constexpr int kNumInputs = 2;
constexpr int kNumOutputs = 1;

// Prepare checks that both inputs are float32 NHWC tensors of one shape and that the output
// already has their batch, height and width with 2 * displacement + 1 channels. It resizes
// nothing, so Eval writes into the shape the graph declares.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), kNumInputs);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), kNumOutputs);
  const TfLiteTensor* input1 = nullptr;
  const TfLiteTensor* input2 = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input1));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &input2));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input1), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input2), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(output), 4);
  const int batch = SizeOfDimension(input1, 0);
  const int height = SizeOfDimension(input1, 1);
  const int width = SizeOfDimension(input1, 2);
  const int depth = SizeOfDimension(input1, 3);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input2, 0), batch);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input2, 1), height);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input2, 2), width);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input2, 3), depth);
  // The output walks the inputs' pixels: same batch, height and width, and
  // one channel per searched offset.
  const auto& params = *static_cast<const Correlation1dParams*>(node->builtin_data);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 0), batch);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 1), height);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 2), width);
  // The count is compared in 64 bits so a large displacement cannot wrap it. Example: displacement
  // 2 needs 5 channels.
  TF_LITE_ENSURE_EQ(context, static_cast<int64_t>(SizeOfDimension(output, 3)),
                    2 * static_cast<int64_t>(params.displacement) + 1);
  TF_LITE_ENSURE_EQ(context, input1->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, input2->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, output->type, kTfLiteFloat32);
  return kTfLiteOk;
}

// The output extents drive the loops, and out advances one float per (pixel, offset) in NHWC
// order. The layout matches only because Prepare fixed the output shape.
void CorrelateFloat(const TfLiteTensor* input1, const TfLiteTensor* input2, int64_t displacement, int64_t shift,
                    TfLiteTensor* output) {
  const int batch = SizeOfDimension(output, 0);
  const int height = SizeOfDimension(output, 1);
  const int width = SizeOfDimension(output, 2);
  const int offsets = SizeOfDimension(output, 3);
  const int depth = SizeOfDimension(input1, 3);
  const float* a = GetTensorData<float>(input1);
  const float* b = GetTensorData<float>(input2);
  float* out = GetTensorData<float>(output);
  // With start = displacement - shift, channel k pairs pixel x with x + k - displacement + shift.
  // Example: displacement 2 and shift 1 give five channels for offsets -1 to 3, with channel 0
  // reading x - 1.
  const int64_t start = displacement - shift;
  for (int n = 0; n < batch; ++n) {
    for (int y = 0; y < height; ++y) {
      // This is the index of the first pixel of row y in batch n, computed in size_t so that large
      // tensors do not overflow int.
      const size_t row = (static_cast<size_t>(n) * height + y) * width;
      for (int x = 0; x < width; ++x) {
        const float* va = a + (row + x) * depth;
        for (int k = 0; k < offsets; ++k) {
          const int64_t x2 = x + k - start;
          float value = 0.0f;
          // Offsets past either end of the row give 0 instead of reading into a neighbouring row.
          if (x2 >= 0 && x2 < width) {
            const float* vb = b + (row + static_cast<size_t>(x2)) * depth;
            float sum = 0.0f;
            for (int c = 0; c < depth; ++c) sum += va[c] * vb[c];
            value = sum / static_cast<float>(depth);
          }
          *out++ = value;
        }
      }
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input1 = GetInput(context, node, 0);
  // This check repeats Prepare's float32 requirement. builtin_data below is dereferenced without a
  // test because Prepare rejected a null one.
  if (input1->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for Correlation 1D operation");
    return kTfLiteError;
  }
  const auto& params = *static_cast<const Correlation1dParams*>(node->builtin_data);
  CorrelateFloat(input1, GetInput(context, node, 1), params.displacement, params.shift, GetOutput(context, node, 0));
  return kTfLiteOk;
}

}  // namespace

}  // namespace correlation_1d

TfLiteRegistration* Register_CORRELATION_1D() {
  // There is no Init or Free: the operation keeps no per-node state and reads everything from
  // builtin_data on each call.
  static TfLiteRegistration registration = {nullptr, nullptr, correlation_1d::Prepare, correlation_1d::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
