// Nearest-neighbour resize of NHWC tensors: one input position per output
// position and axis, channel runs copied.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CPU/CpuCustomOp/Resize.hpp"
#include "CPU/CpuCustomOp/ResizeHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU\\CpuCustomOp\\resize_nearest_neighbor"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace resize_nearest_neighbor {

namespace {

// Unlike the bilinear Prepare, this one also requires the size tensor to hold exactly two values.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  ResizeTensors t;
  TF_LITE_ENSURE_STATUS(FetchResizeTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  const TfLiteTensor* input = t.input;
  const TfLiteTensor* size = t.size;
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_STATUS(CheckSizeTensor(context, TF_LITE_SOURCE_FILE, size));
  // This is read only after CheckSizeTensor has confirmed rank 1, so dims->data[0] is the element
  // count.
  TF_LITE_ENSURE_EQ(context, size->dims->data[0], 2);
  return SizeResizeOutput(context, TF_LITE_SOURCE_FILE, t, 2);
}

// The input index an output index reads along one axis.
int32_t sourceIndex(const ResizeNearestNeighborParams& flags, int32_t v, int32_t inLength, int32_t outLength) {
  const float offset = flags.half_pixel_centers ? 0.5f : 0.0f;
  float p = 0.0f;
  // Align corners with more than one output scales by (in - 1) / (out - 1) and rounds: in 3 and
  // out 5 give 0.5, so v = 3 reads index round(1.5) = 2.
  if (flags.align_corners && outLength > 1) {
    p = std::round((static_cast<float>(v) + offset) *
                   (static_cast<float>(inLength - 1) / static_cast<float>(outLength - 1)));
  } else {
    // Otherwise the scale is in / out. With in 4, out 8 and v = 3 this gives 1.5, floored to 1;
    // with half-pixel centres it gives 1.75, also 1. Align corners with a single output rounds
    // instead.
    p = (static_cast<float>(v) + offset) * (static_cast<float>(inLength) / static_cast<float>(outLength));
    p = flags.align_corners ? std::round(p) : std::floor(p);
  }
  // The upper clamp keeps positions past the input on its last sample; the lower clamp is applied
  // only with half-pixel centres.
  int32_t index = std::min(static_cast<int32_t>(p), inLength - 1);
  if (flags.half_pixel_centers) index = std::max(index, 0);
  return index;
}

template <typename T>
void resizeNearest(const ResizeNearestNeighborParams& flags, const RuntimeShape& inShape, const T* input,
                   const int32_t* sizeData, const RuntimeShape& outShape, T* output) {
  // The output's batch was sized from the input's, so the min equals both.
  const int32_t batches = std::min(inShape.Dims(0), outShape.Dims(0));
  const int32_t inHeight = inShape.Dims(1);
  const int32_t inWidth = inShape.Dims(2);
  const int32_t inChannels = inShape.Dims(3);
  const int32_t outHeight = sizeData[0];
  const int32_t outWidth = sizeData[1];
  const int32_t outChannels = outShape.Dims(3);
  // This is the number of bytes copied per pixel. out advances by outChannels, which the output
  // sizing sets to the input's channel count.
  const size_t run = static_cast<size_t>(std::min(inChannels, outChannels)) * sizeof(T);
  T* out = output;
  for (int32_t b = 0; b < batches; ++b) {
    for (int32_t y = 0; y < outHeight; ++y) {
      // sy depends only on the row, so it is computed once per row; sx is recomputed for every
      // pixel.
      const int32_t sy = sourceIndex(flags, y, inHeight, outHeight);
      for (int32_t x = 0; x < outWidth; ++x) {
        const int32_t sx = sourceIndex(flags, x, inWidth, outWidth);
        // int64 arithmetic keeps the element offset from wrapping on large inputs.
        std::memcpy(out, input + ((static_cast<int64_t>(b) * inHeight + sy) * inWidth + sx) * inChannels, run);
        out += outChannels;
      }
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  // This is dereferenced only after FetchResizeTensors has refused a null parameter block.
  const auto* flags = static_cast<const ResizeNearestNeighborParams*>(node->builtin_data);
  ResizeTensors t;
  TF_LITE_ENSURE_STATUS(FetchResizeTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  TF_LITE_ENSURE_STATUS(SizeDynamicOutput(context, TF_LITE_SOURCE_FILE, t, 2));
  return DispatchFloatOrUint8(context, t.output->type, "Output type is %d, requires float or uint8.", [&](auto tag) {
    using T = decltype(tag);
    resizeNearest(*flags, GetTensorShape(t.input), GetTensorData<T>(t.input), GetTensorData<int32_t>(t.size),
                  GetTensorShape(t.output), GetTensorData<T>(t.output));
    return kTfLiteOk;
  });
}

}  // namespace

}  // namespace resize_nearest_neighbor

TfLiteRegistration* Register_RESIZE_NEAREST_NEIGHBOR() {
  // There is no Init or Free: the kernel keeps no per-node state between Prepare and Eval.
  static TfLiteRegistration r = {nullptr, nullptr, resize_nearest_neighbor::Prepare, resize_nearest_neighbor::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
