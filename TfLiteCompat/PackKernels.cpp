// PACK stacks equally shaped inputs along a new axis; UNPACK cuts one input
// along an axis into as many outputs as the axis is long.
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/PackKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

// Element types PACK and UNPACK accept; the data is moved as words of the type's byte width and
// never interpreted.
bool isMovable(TfLiteType type) {
  return type == kTfLiteFloat32 || type == kTfLiteUInt8 || type == kTfLiteInt8 || type == kTfLiteInt16 ||
         type == kTfLiteInt32 || type == kTfLiteInt64 || type == kTfLiteBool;
}

// 8-bit values are moved, not requantized: both sides share one encoding.
TfLiteStatus checkSameQuantization(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* output) {
  // Non-8-bit types carry no quantization to compare, so they pass unchecked.
  if (input->type != kTfLiteUInt8 && input->type != kTfLiteInt8) return kTfLiteOk;
  TF_LITE_ENSURE_EQ(context, input->params.zero_point, output->params.zero_point);
  TF_LITE_ENSURE_EQ(context, input->params.scale, output->params.scale);
  return kTfLiteOk;
}

}  // namespace

namespace pack {

// Normalizes a negative axis in place inside the node's params, so Eval later reads the
// non-negative value. The output gains one dimension, of length values_count, at that axis.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<TfLitePackParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), data->values_count);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input0 = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input0));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int dimension_size = NumDimensions(input0) + 1;
  // Example: inputs of rank 2 give dimension_size 3, so axis -1 becomes 2 and the inputs stack
  // along a new last dimension.
  if (data->axis < 0) data->axis += dimension_size;
  // The axis may equal the input rank, which appends the new dimension after all existing ones.
  TF_LITE_ENSURE(context, NumDimensions(input0) >= data->axis);
  TF_LITE_ENSURE(context, data->axis >= 0);
  TF_LITE_ENSURE(context, isMovable(input0->type));
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input0->type);
  // Every further input is compared with input 0 for shape and type, which makes all of them
  // equal.
  for (int i = 1; i < data->values_count; ++i) {
    const TfLiteTensor* input = nullptr;
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, i, &input));
    TF_LITE_ENSURE(context, HaveSameShapes(input0, input));
    TF_LITE_ENSURE_TYPES_EQ(context, input0->type, input->type);
  }
  for (int i = 0; i < data->values_count; ++i) {
    const TfLiteTensor* input = nullptr;
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, i, &input));
    TF_LITE_ENSURE_STATUS(checkSameQuantization(context, input, output));
  }
  TfLiteIntArray* output_shape = TfLiteIntArrayCreate(dimension_size);
  for (int i = 0, j = 0; i < dimension_size; ++i) {
    // Inputs [2,3], four values and axis 1 give output [2,4,3].
    output_shape->data[i] = i == data->axis ? data->values_count : SizeOfDimension(input0, j++);
  }
  return context->ResizeTensor(context, output, output_shape);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const TfLitePackParams*>(node->builtin_data);
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // Raw data pointers of all inputs in input order, which is the order in which they land along
  // the new axis.
  std::vector<const char*> inputs(static_cast<size_t>(data->values_count));
  for (int i = 0; i < data->values_count; ++i) {
    const TfLiteTensor* input = nullptr;
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, i, &input));
    inputs[static_cast<size_t>(i)] = input->data.raw_const;
  }
  // The axis is narrowed to int8 and the count to uint16 for the reference routine.
  PackParams op_params{static_cast<int8_t>(data->axis), static_cast<uint16_t>(data->values_count)};
  size_t width = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, output->type, &width));
  // ByWidth calls the lambda with a value whose type matches width; a false result, when no such
  // type exists, fails the op.
  const bool known = layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    reference_ops::Pack(op_params, reinterpret_cast<const Word* const*>(inputs.data()), GetTensorShape(output),
                        GetTensorData<Word>(output));
  });
  TF_LITE_ENSURE(context, known);
  return kTfLiteOk;
}

}  // namespace pack

namespace unpack {

namespace {

// Unlike pack, the params stay untouched, so both Prepare and Eval resolve a negative axis here;
// -1 with rank 3 gives 2.
int resolvedAxis(const TfLiteUnpackParams* data, int rank) { return data->axis < 0 ? data->axis + rank : data->axis; }

}  // namespace

// Each output gets the input shape with the axis removed. Example: for input [3,4,5], axis -2
// resolves to 1, num must then be 4, and each of the four outputs becomes [3,5].
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const TfLiteUnpackParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), data->num);
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  const int rank = NumDimensions(input);
  // A scalar has no axis to split along.
  TF_LITE_ENSURE(context, rank > 0);
  const int axis = resolvedAxis(data, rank);
  TF_LITE_ENSURE(context, 0 <= axis && axis < rank);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input, axis), data->num);
  TF_LITE_ENSURE(context, isMovable(input->type));
  for (int i = 0; i < data->num; ++i) {
    TfLiteTensor* output = nullptr;
    TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, i, &output));
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
    // Quantization is compared for each output separately, because each may carry its own params.
    TF_LITE_ENSURE_STATUS(checkSameQuantization(context, input, output));
    TfLiteIntArray* output_shape = TfLiteIntArrayCreate(rank - 1);
    for (int d = 0, o = 0; d < rank; ++d) {
      if (d != axis) output_shape->data[o++] = SizeOfDimension(input, d);
    }
    TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, output, output_shape));
  }
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const TfLiteUnpackParams*>(node->builtin_data);
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  // Raw output pointers in order; output i receives slice i along the axis.
  std::vector<char*> outputs(static_cast<size_t>(data->num));
  for (int i = 0; i < data->num; ++i) {
    TfLiteTensor* output = nullptr;
    TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, i, &output));
    outputs[static_cast<size_t>(i)] = output->data.raw;
  }
  UnpackParams op_params{static_cast<uint16_t>(data->num),
                         static_cast<int16_t>(resolvedAxis(data, NumDimensions(input)))};
  size_t width = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, input->type, &width));
  const bool known = layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    reference_ops::Unpack(op_params, GetTensorShape(input), GetTensorData<Word>(input),
                          reinterpret_cast<Word* const*>(outputs.data()));
  });
  TF_LITE_ENSURE(context, known);
  return kTfLiteOk;
}

}  // namespace unpack

// Both registrations are function-local statics with init and free left null, so each call returns
// the same object.
TfLiteRegistration* Register_PACK() {
  static TfLiteRegistration r = {nullptr, nullptr, pack::Prepare, pack::Eval};
  return &r;
}

TfLiteRegistration* Register_UNPACK() {
  static TfLiteRegistration r = {nullptr, nullptr, unpack::Prepare, unpack::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
