// Depth to space: the channel axis of an NHWC tensor spreads over
// block_height x block_width spatial blocks.
#include <cstring>

#include "CPU/CpuCustomOp/Rearrange.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/depth_to_space"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace depth_to_space {

namespace {

// Holds the block extents and the channel layout choice, copied from the parameters for one Eval
// call. Mode 0 selects one channel order and any other value selects the other.
struct Block {
  int32_t height;
  int32_t width;
  uint32_t mode;
};

// Prepare checks for a 4-D input whose type matches the output. It then resizes the output to
// [batch, height * block_height, width * block_width, channels / (block_height * block_width)].
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const DepthToSpaceParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  const TfLiteType data_type = output->type;
  TF_LITE_ENSURE(context, data_type == kTfLiteFloat32 || data_type == kTfLiteUInt8 || data_type == kTfLiteInt8 ||
                              data_type == kTfLiteInt32 || data_type == kTfLiteInt64);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  const int32_t block_height = params->block_height;
  const int32_t block_width = params->block_width;
  // Every extent below divides by the block.
  TF_LITE_ENSURE(context, block_height > 0);
  TF_LITE_ENSURE(context, block_width > 0);
  const int32_t input_height = SizeOfDimension(input, 1);
  const int32_t input_width = SizeOfDimension(input, 2);
  const int32_t input_channels = SizeOfDimension(input, 3);
  const int32_t output_height = input_height * block_height;
  const int32_t output_width = input_width * block_width;
  const int32_t output_channels = input_channels / block_height / block_width;
  // The channel check holds only when the block area divides the channel count. Example: 12
  // channels with a 2 x 3 block give 2 output channels, and 2 * 6 = 12 passes; 10 channels give 1,
  // and 6 != 10 fails.
  TF_LITE_ENSURE_EQ(context, input_height, output_height / block_height);
  TF_LITE_ENSURE_EQ(context, input_width, output_width / block_width);
  TF_LITE_ENSURE_EQ(context, input_channels, output_channels * block_height * block_width);
  TfLiteIntArray* dims = TfLiteIntArrayCreate(4);
  dims->data[0] = SizeOfDimension(input, 0);
  dims->data[1] = output_height;
  dims->data[2] = output_width;
  dims->data[3] = output_channels;
  return context->ResizeTensor(context, output, dims);
}

template <typename T>
void DepthToSpace(Block block, const RuntimeShape& inShape, const T* input, const RuntimeShape& outShape, T* output) {
  const int32_t batches = outShape.Dims(0), outHeight = outShape.Dims(1), outWidth = outShape.Dims(2);
  const int32_t outChannels = outShape.Dims(3);
  const int32_t inHeight = inShape.Dims(1), inWidth = inShape.Dims(2), inChannels = inShape.Dims(3);
  const int32_t area = block.height * block.width;
  T* out = output;
  for (int32_t b = 0; b < batches; ++b) {
    for (int32_t y = 0; y < outHeight; ++y) {
      for (int32_t x = 0; x < outWidth; ++x) {
        const int32_t oy = y % block.height;
        const int32_t ox = x % block.width;
        const T* source =
            input + ((static_cast<int64_t>(b) * inHeight + y / block.height) * inWidth + x / block.width) * inChannels;
        // Mode 0 treats the input channels as area groups of outChannels and takes group oy *
        // block.width + ox in one contiguous copy; other modes take every area-th channel starting
        // at that index. Example: with a 2 x 2 block, 3 output channels and pixel (1, 0), oy is 1
        // and ox is 0, so mode 0 copies channels 6 to 8 and the other mode reads channels 2, 6 and
        // 10.
        if (block.mode == 0) {
          std::memcpy(out, source + static_cast<int64_t>(oy * block.width + ox) * outChannels,
                      static_cast<size_t>(outChannels) * sizeof(T));
        } else {
          for (int32_t c = 0; c < outChannels; ++c)
            out[c] = source[static_cast<int64_t>(c) * area + oy * block.width + ox];
        }
        out += outChannels;
      }
    }
  }
}

template <typename T>
void run(Block block, const TfLiteTensor* input, TfLiteTensor* output) {
  DepthToSpace(block, GetTensorShape(input), GetTensorData<T>(input), GetTensorShape(output), GetTensorData<T>(output));
}

// Eval relies on Prepare for non-null parameters, positive block extents and the output shape. It
// only dispatches on element type, and the int8 and uint8 cases differ only in the template type.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const DepthToSpaceParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const Block block{params->block_height, params->block_width, params->mode};
  switch (input->type) {
    case kTfLiteFloat32: run<float>(block, input, output); break;
    case kTfLiteInt32: run<int32_t>(block, input, output); break;
    case kTfLiteUInt8: run<uint8_t>(block, input, output); break;
    case kTfLiteInt64: run<int64_t>(block, input, output); break;
    case kTfLiteInt8: run<int8_t>(block, input, output); break;
    default:
      TF_LITE_KERNEL_LOG(context, "Type '%s' not currently supported.", TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace

}  // namespace depth_to_space

TfLiteRegistration* Register_DEPTH_TO_SPACE() {
  static TfLiteRegistration r = {nullptr, nullptr, depth_to_space::Prepare, depth_to_space::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
