// Bilinear resize of NHWC tensors with the align-corners and half-pixel
// coordinate mappings.
#include <cstdint>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/Resize.hpp"
#include "CPU/CpuCustomOp/ResizeHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

// The file name the shared resize helpers receive as `file` for their reports.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/resize_bilinear"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace resize_bilinear {

namespace {

// Checks for a rank-4 input with at least one batch and a rank-1 int32 size tensor, then sizes the
// output now or marks it dynamic.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  ResizeTensors t;
  TF_LITE_ENSURE_STATUS(FetchResizeTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  const TfLiteTensor* input = t.input;
  const TfLiteTensor* size = t.size;
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  // An input without batches has nothing to resize: refused.
  TF_LITE_ENSURE(context, SizeOfDimension(input, 0) > 0);
  TF_LITE_ENSURE_STATUS(CheckSizeTensor(context, TF_LITE_SOURCE_FILE, size));
  // With two spatial axes, the size tensor's first value is the output height and its second the
  // width.
  return SizeResizeOutput(context, TF_LITE_SOURCE_FILE, t, 2);
}

template <typename T>
void ResizeBilinear(const ResizeBilinearParams& params, const TfLiteTensor* input, TfLiteTensor* output,
                    const TfLiteTensor* size) {
  // ResizeOutputToSize has already checked that the size tensor holds at least two values, each
  // above zero, so both reads are in range and neither scale divides by zero.
  const int32_t outHeight = GetTensorData<int32_t>(size)[0];
  const int32_t outWidth = GetTensorData<int32_t>(size)[1];
  const int32_t batches = SizeOfDimension(input, 0);
  const int32_t inHeight = SizeOfDimension(input, 1);
  const int32_t inWidth = SizeOfDimension(input, 2);
  const int32_t channels = SizeOfDimension(input, 3);
  float sy = static_cast<float>(inHeight) / static_cast<float>(outHeight);
  float sx = static_cast<float>(inWidth) / static_cast<float>(outWidth);
  // Align corners maps the first and last samples onto each other: input 4 and output 8 give sy =
  // 3 / 7, so output row 7 reads row 3. A single output row keeps in / out.
  if (params.align_corners && outHeight > 1) {
    sy = static_cast<float>(inHeight - 1) / static_cast<float>(outHeight - 1);
  }
  if (params.align_corners && outWidth > 1) sx = static_cast<float>(inWidth - 1) / static_cast<float>(outWidth - 1);
  const bool halfPixel = params.half_pixel_centers;
  // int64 strides keep the batch offsets from wrapping on large tensors.
  const int64_t inBatch = static_cast<int64_t>(inHeight) * inWidth * channels;
  const int64_t outBatch = static_cast<int64_t>(outHeight) * outWidth * channels;
  const T* in = GetTensorData<T>(input);
  T* out = GetTensorData<T>(output);
  for (int32_t b = 0; b < batches; ++b) {
    const T* batchIn = in + b * inBatch;
    T* batchOut = out + b * outBatch;
    // Each k is one output pixel (row k / outWidth, column k % outWidth) that writes its own
    // channel run, so the calls share only reads.
    runParallel(outHeight * outWidth, [&](int32_t k) {
      const auto y = static_cast<float>(k / outWidth);
      const auto x = static_cast<float>(k % outWidth);
      // Half-pixel centres shift by half a sample. With sy = 0.5, row 0 gives cy = -0.25;
      // linearTap puts both taps on row 0, and since the weights sum to 1 that row comes back
      // unchanged.
      const float cy = halfPixel ? (y + 0.5f) * sy - 0.5f : y * sy;
      const float cx = halfPixel ? (x + 0.5f) * sx - 0.5f : x * sx;
      const BilinearPixel pixel{linearTap(cy, inHeight), linearTap(cx, inWidth)};
      blendPixel(batchIn, inWidth, channels, pixel, batchOut + static_cast<int64_t>(k) * channels);
    });
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ResizeBilinearParams*>(node->builtin_data);
  ResizeTensors t;
  TF_LITE_ENSURE_STATUS(FetchResizeTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  // An output left dynamic by Prepare is sized from the current size values before any data
  // pointer is read.
  TF_LITE_ENSURE_STATUS(SizeDynamicOutput(context, TF_LITE_SOURCE_FILE, t, 2));
  return DispatchFloatOrUint8(context, t.output->type, "Output type is %d, requires float or uint8.", [&](auto tag) {
    ResizeBilinear<decltype(tag)>(*params, t.input, t.output, t.size);
    return kTfLiteOk;
  });
}

}  // namespace

}  // namespace resize_bilinear

TfLiteRegistration* Register_RESIZE_BILINEAR() {
  static TfLiteRegistration r = {nullptr, nullptr, resize_bilinear::Prepare, resize_bilinear::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
