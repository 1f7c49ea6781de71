// Cuts a tensor into consecutive pieces along one axis, one output per
// piece, with a size per piece (one size of -1 takes the remainder). uint8
// pieces whose quantization differs from the input's are requantized.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/SplitV"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace split_v {

// Gathers the node's parameters and its three inputs (data, sizes, axis) by index. Prepare checks
// them for null, and Eval relies on that check.
struct OpContext {
  OpContext(TfLiteContext* context, TfLiteNode* node) {
    params = static_cast<const SplitVParams*>(node->builtin_data);
    input = GetInput(context, node, 0);
    size_splits = GetInput(context, node, 1);
    axis = GetInput(context, node, 2);
  }
  const SplitVParams* params = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* size_splits = nullptr;
  const TfLiteTensor* axis = nullptr;
};

// The scale and zero point arrays hold one entry per piece; Eval builds them in vectors that live
// only for its own call.
struct QuantizedSplitParams {
  uint16_t num_split;
  int16_t axis;
  int32_t input_zeropoint;
  float input_scale;
  const int32_t* output_zeropoint;
  const float* output_scale;
};

namespace {

// Reads the first four bytes as int32 whatever the tensor's type; memcpy makes no alignment demand
// on the raw buffer.
int32_t axisValue(const TfLiteTensor* axis) {
  int32_t value = 0;
  std::memcpy(&value, axis->data.raw, sizeof value);
  return value;
}

}  // namespace

TfLiteStatus ResizeOutputTensors(TfLiteContext* context, TfLiteNode* node, const TfLiteTensor* input,
                                 const TfLiteTensor* size_splits, const TfLiteTensor* axis) {
  // Ensures that axisValue has four bytes to read.
  TF_LITE_ENSURE(context, axis->data.raw != nullptr && axis->bytes >= sizeof(int32_t));
  int axis_value = axisValue(axis);
  // A negative axis counts from the end: -1 on a rank-4 input is 3. The range is checked only
  // after the sizes are read.
  if (axis_value < 0) axis_value += NumDimensions(input);
  const int64_t count = NumElements(size_splits);
  std::vector<int64_t> size_splits_vector;
  if (size_splits->type == kTfLiteInt32 || size_splits->type == kTfLiteInt64) {
    const size_t width = size_splits->type == kTfLiteInt64 ? sizeof(int64_t) : sizeof(int32_t);
    // An empty size list needs no buffer; otherwise the buffer must hold count elements of the
    // chosen width.
    TF_LITE_ENSURE(context, count == 0 || (size_splits->data.raw != nullptr && size_splits->bytes >= count * width));
    for (int64_t i = 0; i < count; ++i) {
      if (width == sizeof(int64_t)) {
        int64_t v = 0;
        std::memcpy(&v, size_splits->data.raw + i * 8, sizeof v);
        size_splits_vector.push_back(v);
      } else {
        int32_t v = 0;
        std::memcpy(&v, size_splits->data.raw + i * 4, sizeof v);
        size_splits_vector.push_back(v);
      }
    }
  } else {
    TF_LITE_KERNEL_LOG(context, "size_splits only support type int32|int64.");
    return kTfLiteError;
  }
  // At most one -1 is allowed; every other size, negative ones included, goes into the sum.
  int minus_one_index = -1;
  int64_t size_splits_sum = 0;
  for (size_t i = 0; i < size_splits_vector.size(); ++i) {
    if (size_splits_vector[i] == -1) {
      if (minus_one_index == -1) {
        minus_one_index = static_cast<int>(i);
      } else {
        TF_LITE_KERNEL_LOG(context, "The size_splits contains more than one -1.");
        return kTfLiteError;
      }
    } else {
      size_splits_sum += size_splits_vector[i];
    }
  }
  TF_LITE_ENSURE(context, axis_value >= 0);
  TF_LITE_ENSURE(context, axis_value < NumDimensions(input));
  const int input_size = SizeOfDimension(input, axis_value);
  // For dimension 10 with sizes [3, -1, 2], the sum is 5 and the -1 becomes 5. Without a -1, sizes
  // [3, 4] sum to 7, not 10, and fail.
  if (minus_one_index != -1) {
    if (size_splits_sum > input_size) {
      TF_LITE_KERNEL_LOG(context, "The sum of size_splits must be less than the dimension of value.");
      return kTfLiteError;
    }
    size_splits_vector[static_cast<size_t>(minus_one_index)] = input_size - size_splits_sum;
  } else if (size_splits_sum != input_size) {
    TF_LITE_KERNEL_LOG(context, "The size_splits must sum to the dimension of value along axis.");
    return kTfLiteError;
  }
  // Another negative size would make a piece end before it starts.
  for (size_t i = 0; i < size_splits_vector.size(); ++i) {
    // With dimension 10, sizes [-2, -1] sum to -2, the -1 becomes 12, and the -2 is caught here.
    if (size_splits_vector[i] < 0) {
      TF_LITE_KERNEL_LOG(context, "%s Split size %lld of piece %zu is negative.", TF_LITE_SOURCE_FILE,
                         static_cast<long long>(size_splits_vector[i]), i);
      return kTfLiteError;
    }
  }
  // Prepare made the output count equal the size count, so a piece exists for every output.
  for (int i = 0; i < NumOutputs(node); ++i) {
    TfLiteIntArray* output_dims = TfLiteIntArrayCopy(input->dims);
    output_dims->data[axis_value] = static_cast<int>(size_splits_vector[static_cast<size_t>(i)]);
    TfLiteTensor* output = nullptr;
    const TfLiteStatus status = GetOutputSafe(context, node, i, &output);
    if (status != kTfLiteOk) {
      // The copied dims have not been handed to ResizeTensor yet, so they are freed here.
      TfLiteIntArrayFree(output_dims);
      return status;
    }
    TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, output, output_dims));
  }
  return kTfLiteOk;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  OpContext op_context(context, node);
  TF_LITE_ENSURE(context, op_context.params != nullptr && op_context.input != nullptr &&
                              op_context.size_splits != nullptr && op_context.axis != nullptr);
  // The output count must match num_splits here and, below, the element count of size_splits.
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), op_context.params->num_splits);
  const TfLiteType input_type = op_context.input->type;
  TF_LITE_ENSURE(context, input_type == kTfLiteFloat32 || input_type == kTfLiteUInt8 || input_type == kTfLiteInt16 ||
                              input_type == kTfLiteInt32 || input_type == kTfLiteInt64 || input_type == kTfLiteInt8);
  // The outputs are graph tensors: their type is checked, never rewritten.
  for (int i = 0; i < NumOutputs(node); ++i) {
    TfLiteTensor* output = nullptr;
    TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, i, &output));
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, input_type);
  }
  const TfLiteTensor* size_splits = op_context.size_splits;
  TF_LITE_ENSURE_EQ(context, NumDimensions(size_splits), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), NumElements(size_splits));
  // With constant sizes and axis, the shapes are fixed once here; otherwise the outputs become
  // dynamic and Eval resizes them on every run.
  if (IsConstantTensor(op_context.size_splits) && IsConstantTensor(op_context.axis)) {
    return ResizeOutputTensors(context, node, op_context.input, op_context.size_splits, op_context.axis);
  }
  for (int i = 0; i < NumOutputs(node); ++i) SetTensorToDynamic(GetOutput(context, node, i));
  return kTfLiteOk;
}

// The uint8 path: a piece that shares the input's scale and zero point is
// copied; any other is requantized byte by byte.
void SplitQuantized(const QuantizedSplitParams& params, const RuntimeShape& input_shape, const uint8_t* input_data,
                    const RuntimeShape* const* output_shapes, uint8_t* const* output_data) {
  // The axis arrives exactly as read from the tensor, so a negative one is wrapped here.
  const int axis = params.axis < 0 ? params.axis + input_shape.DimensionsCount() : params.axis;
  reference_ops::ForEachAxisBlock(
      input_shape, axis, params.num_split, output_shapes, [&](int i, int64_t k, int64_t block, int64_t offset) {
        // The callback receives the output index, a block number k, a block length in bytes and an
        // input offset; block k of output i starts at k x block.
        const uint8_t* source = input_data + offset;
        uint8_t* target = output_data[i] + k * block;
        // Exact equality of zero point and float scale selects the plain copy; any difference,
        // however small, requantizes.
        if (params.input_zeropoint == params.output_zeropoint[i] && params.input_scale == params.output_scale[i]) {
          if (block > 0) std::memcpy(target, source, static_cast<size_t>(block));
          return;
        }
        // The ratio and the bias -input zero point x ratio are computed once per block and passed
        // with each byte.
        const float r = reference_ops::ByteRequantizeRatio(params.input_scale, params.output_scale[i]);
        const float b = static_cast<float>(-params.input_zeropoint) * r;
        for (int64_t j = 0; j < block; ++j) {
          target[j] =
              reference_ops::RequantizeByte(source[j], params.input_zeropoint, r, b, params.output_zeropoint[i]);
        }
      });
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  OpContext op_context(context, node);
  // Resizing must come before the output shapes and buffers are collected below.
  if (!IsConstantTensor(op_context.axis) || !IsConstantTensor(op_context.size_splits)) {
    TF_LITE_ENSURE_STATUS(
        ResizeOutputTensors(context, node, op_context.input, op_context.size_splits, op_context.axis));
  }
  const int num_split = NumOutputs(node);
  std::vector<RuntimeShape> shapes(static_cast<size_t>(num_split));
  std::vector<const RuntimeShape*> shapePointers(static_cast<size_t>(num_split));
  std::vector<char*> data(static_cast<size_t>(num_split));
  std::vector<int32_t> zeroPoints(static_cast<size_t>(num_split));
  std::vector<float> scales(static_cast<size_t>(num_split));
  // shapePointers point into shapes, which is not resized after this loop, so they stay valid for
  // the split calls.
  for (int i = 0; i < num_split; ++i) {
    TfLiteTensor* output = nullptr;
    TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, i, &output));
    shapes[i] = GetTensorShape(output);
    shapePointers[i] = &shapes[i];
    data[i] = output->data.raw;
    zeroPoints[i] = output->params.zero_point;
    scales[i] = output->params.scale;
  }
  // The axis is narrowed to int16 to fit the parameter blocks; the value is not wrapped here.
  const int16_t axis = static_cast<int16_t>(axisValue(op_context.axis));
  const RuntimeShape inputShape = GetTensorShape(op_context.input);
  const TfLiteType type = op_context.input->type;
  // Only uint8 is requantized; int8 pieces are copied as 1-byte words with no regard to their
  // quantization.
  if (type == kTfLiteUInt8) {
    const QuantizedSplitParams params{static_cast<uint16_t>(num_split),
                                      axis,
                                      op_context.input->params.zero_point,
                                      op_context.input->params.scale,
                                      zeroPoints.data(),
                                      scales.data()};
    SplitQuantized(params, inputShape, GetTensorData<uint8_t>(op_context.input), shapePointers.data(),
                   reinterpret_cast<uint8_t* const*>(data.data()));
    return kTfLiteOk;
  }
  size_t width = 0;
  // The split only needs the element width: float32 and int32 both pass as 4-byte words.
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32: width = 4; break;
    case kTfLiteInt64: width = 8; break;
    case kTfLiteInt16: width = 2; break;
    case kTfLiteInt8: width = 1; break;
    default:
      TF_LITE_KERNEL_LOG(context, "Type %s currently not supported.", TfLiteTypeGetName(type));
      return kTfLiteError;
  }
  const SplitParams params{static_cast<uint16_t>(num_split), axis};
  // Word takes the type of the argument that ByWidth passes, so Split moves elements as words of
  // that type.
  layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    reference_ops::Split(params, inputShape, GetTensorData<Word>(op_context.input), shapePointers.data(),
                         reinterpret_cast<Word* const*>(data.data()));
  });
  return kTfLiteOk;
}

}  // namespace split_v

TfLiteRegistration* Register_SPLIT_V() {
  static TfLiteRegistration r = {nullptr, nullptr, split_v::Prepare, split_v::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
