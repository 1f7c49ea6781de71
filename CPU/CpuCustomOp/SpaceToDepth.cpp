// Space to depth: each block_size x block_size patch of an NHWC tensor
// moves into the channel axis.
#include <cstring>

#include "CPU/CpuCustomOp/Rearrange.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/space_to_depth"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace space_to_depth {

namespace {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const SpaceToDepthParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  // The accepted type list is checked on the output, then the input must match it.
  const TfLiteType data_type = output->type;
  TF_LITE_ENSURE(context, data_type == kTfLiteFloat32 || data_type == kTfLiteUInt8 || data_type == kTfLiteInt8 ||
                              data_type == kTfLiteInt32 || data_type == kTfLiteInt64);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  const int32_t block_size = params->block_size;
  TF_LITE_ENSURE(context, block_size > 0);
  const int32_t input_height = SizeOfDimension(input, 1);
  const int32_t input_width = SizeOfDimension(input, 2);
  const int32_t output_height = input_height / block_size;
  const int32_t output_width = input_width / block_size;
  // The block must divide height and width exactly: height 6 with block 4 gives 6 / 4 = 1, and 1 x
  // 4 != 6, so Prepare fails.
  TF_LITE_ENSURE_EQ(context, input_height, output_height * block_size);
  TF_LITE_ENSURE_EQ(context, input_width, output_width * block_size);
  TfLiteIntArray* dims = TfLiteIntArrayCreate(4);
  dims->data[0] = SizeOfDimension(input, 0);
  dims->data[1] = output_height;
  dims->data[2] = output_width;
  // An input of [1, 4, 4, 3] with block 2 becomes [1, 2, 2, 12].
  dims->data[3] = block_size * SizeOfDimension(input, 3) * block_size;
  return context->ResizeTensor(context, output, dims);
}

// Mode 0: input rows are cut into runs of s x C elements, each run one
// contiguous slice of an output pixel.
void SpaceToDepthBlockMajor(int32_t s, const RuntimeShape& inShape, const uint8_t* input, size_t elementSize,
                            const RuntimeShape& outShape, uint8_t* output) {
  // Walks the input once in memory order, relying on height = outHeight x s and width = outWidth x
  // s. Input row oy x s + dy splits into s-pixel runs for successive ox, so output channels follow
  // the order (dy, dx, c). The copy works on bytes, so it serves every element size.
  const int32_t batches = inShape.Dims(0);
  const int32_t channels = inShape.Dims(3);
  const int32_t outHeight = outShape.Dims(1);
  const int32_t outWidth = outShape.Dims(2);
  const int64_t outChannels = outShape.Dims(3);
  // For s = 2, three channels and 4-byte elements a run is 24 bytes, and dy = 1 writes channels
  // 6..11.
  const size_t runBytes = static_cast<size_t>(s) * channels * elementSize;
  const uint8_t* in = input;
  for (int32_t b = 0; b < batches; ++b) {
    for (int32_t oy = 0; oy < outHeight; ++oy) {
      for (int32_t dy = 0; dy < s; ++dy) {
        for (int32_t ox = 0; ox < outWidth; ++ox) {
          const int64_t pixel = (static_cast<int64_t>(b) * outHeight + oy) * outWidth + ox;
          uint8_t* target = output + (pixel * outChannels + static_cast<int64_t>(dy) * s * channels) * elementSize;
          // The loop order b, oy, dy, ox matches the input's layout, so the source pointer only
          // ever advances.
          std::memcpy(target, in, runBytes);
          in += runBytes;
        }
      }
    }
  }
}

// Mode non-zero: output channel c x s^2 + (h mod s) x s + (w mod s).
template <typename T>
void SpaceToDepthChannelMajor(const TfLiteTensor* input, TfLiteTensor* output, int32_t bh, int32_t bw) {
  const RuntimeShape in = GetTensorShape(input);
  const RuntimeShape out = GetTensorShape(output);
  const T* src = GetTensorData<T>(input);
  T* dst = GetTensorData<T>(output);
  const int32_t batches = in.Dims(0), height = in.Dims(1), width = in.Dims(2), channels = in.Dims(3);
  const int32_t outHeight = out.Dims(1), outWidth = out.Dims(2), outChannels = out.Dims(3);
  for (int32_t b = 0; b < batches; ++b) {
    for (int32_t h = 0; h < height; ++h) {
      for (int32_t w = 0; w < width; ++w) {
        for (int32_t c = 0; c < channels; ++c) {
          // With block 2, channel 1 at h = 3, w = 2 goes to output pixel (1, 1), channel 1 x 4 + 1
          // x 2 + 0 = 6.
          const int64_t cOut = static_cast<int64_t>(c) * bh * bw + (h % bh) * bw + (w % bw);
          const int64_t target =
              ((static_cast<int64_t>(b) * outHeight + h / bh) * outWidth + w / bw) * outChannels + cOut;
          // The input is read sequentially and the writes are scattered.
          dst[target] = *src++;
        }
      }
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const SpaceToDepthParams*>(node->builtin_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int32_t s = params->block_size;
  // A non-zero mode supports only float32 and uint8, with equal block height and width.
  if (params->mode != 0) {
    switch (input->type) {
      case kTfLiteFloat32: SpaceToDepthChannelMajor<float>(input, output, s, s); return kTfLiteOk;
      case kTfLiteUInt8: SpaceToDepthChannelMajor<uint8_t>(input, output, s, s); return kTfLiteOk;
      default: break;
    }
  } else {
    // The block-major copy moves bytes, so types of the same width share a case.
    size_t elementSize = 0;
    switch (input->type) {
      case kTfLiteFloat32:
      case kTfLiteInt32: elementSize = 4; break;
      case kTfLiteUInt8:
      case kTfLiteInt8: elementSize = 1; break;
      case kTfLiteInt64: elementSize = 8; break;
      default: break;
    }
    if (elementSize != 0) {
      SpaceToDepthBlockMajor(s, GetTensorShape(input), GetTensorData<uint8_t>(input), elementSize,
                             GetTensorShape(output), GetTensorData<uint8_t>(output));
      return kTfLiteOk;
    }
  }
  // Reached by a type the chosen mode does not handle, such as int32 with a non-zero mode.
  TF_LITE_KERNEL_LOG(context, "Type '%s' not currently supported.", TfLiteTypeGetName(input->type));
  return kTfLiteError;
}

}  // namespace

}  // namespace space_to_depth

TfLiteRegistration* Register_SPACE_TO_DEPTH() {
  static TfLiteRegistration r = {nullptr, nullptr, space_to_depth::Prepare, space_to_depth::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
