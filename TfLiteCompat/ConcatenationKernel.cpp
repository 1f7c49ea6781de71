// CONCATENATION: joins its inputs along one axis. uint8 inputs whose scale
// or zero point differ from the output's are requantized.
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/ConcatenationKernel"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {
namespace concatenation {

namespace {

// A negative axis counts from the end. For example, rank 4 with axis -1 gives 3. Values still out
// of range are left for the caller to refuse.
int resolvedAxis(const TfLiteNode* node, int rank) {
  const int axis = static_cast<const TfLiteConcatenationParams*>(node->builtin_data)->axis;
  return axis < 0 ? axis + rank : axis;
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteConcatenationParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  // At least one input is needed, because the first input supplies the rank, the type and the
  // non-axis sizes.
  TF_LITE_ENSURE(context, NumInputs(node) >= 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE(context, params->activation == kTfLiteActNone);
  const TfLiteTensor* t0 = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t0));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int num_dimensions = NumDimensions(t0);
  const int axis = resolvedAxis(node, num_dimensions);
  // Catches axes below -rank. The next check catches axes at or beyond rank.
  TF_LITE_ENSURE(context, axis >= 0);
  TF_LITE_ENSURE(context, axis < num_dimensions);
  const TfLiteType input_type = t0->type;
  TF_LITE_ENSURE(context, input_type == kTfLiteFloat32 || input_type == kTfLiteUInt8 || input_type == kTfLiteInt8 ||
                              input_type == kTfLiteInt16 || input_type == kTfLiteInt32 || input_type == kTfLiteInt64 ||
                              input_type == kTfLiteBool);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input_type);
  // Summed in 64 bits so that an overflow past INT32_MAX can be detected below instead of
  // wrapping.
  int64_t sum_axis = 0;
  for (int i = 0; i < NumInputs(node); ++i) {
    const TfLiteTensor* t = nullptr;
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, i, &t));
    TF_LITE_ENSURE_EQ(context, NumDimensions(t), num_dimensions);
    TF_LITE_ENSURE_TYPES_EQ(context, t->type, input_type);
    for (int d = 0; d < num_dimensions; ++d) {
      // Every dimension except the axis must equal the first input's. For example, [2,3] and [2,5]
      // on axis 1 pass, but [2,3] and [4,5] do not.
      if (d != axis) TF_LITE_ENSURE_EQ(context, SizeOfDimension(t, d), SizeOfDimension(t0, d));
    }
    sum_axis += SizeOfDimension(t, axis);
    if (input_type == kTfLiteInt8 || input_type == kTfLiteInt16) {
      // Only uint8 requantizes: the other quantized types share one scale.
      TF_LITE_ENSURE_EQ(context, t->params.zero_point, output->params.zero_point);
      TF_LITE_ENSURE_EQ(context, t->params.scale, output->params.scale);
    }
    if (input_type == kTfLiteUInt8 &&
        (t->params.zero_point != output->params.zero_point || t->params.scale != output->params.scale)) {
      // A uint8 input whose quantization differs from the output is rescaled into the output's
      // quantization, which needs a positive output scale.
      TF_LITE_ENSURE(context, output->params.scale > 0.0f);
    }
  }
  TF_LITE_ENSURE(context, sum_axis <= INT32_MAX);
  // Output shape is the first input's shape with the axis length replaced. For example, [2,3] and
  // [2,5] on axis 1 give [2,8].
  TfLiteIntArray* output_size = TfLiteIntArrayCopy(t0->dims);
  output_size->data[axis] = static_cast<int>(sum_axis);
  return context->ResizeTensor(context, output, output_size);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int count = NumInputs(node);
  std::vector<RuntimeShape> shapes(static_cast<size_t>(count));
  // These point into shapes, which is sized once and never resized afterwards, so the pointers
  // stay valid.
  std::vector<const RuntimeShape*> shapePointers(static_cast<size_t>(count));
  std::vector<const char*> data(static_cast<size_t>(count));
  std::vector<int32_t> zeroPoints(static_cast<size_t>(count));
  std::vector<float> scales(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const TfLiteTensor* t = nullptr;
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, i, &t));
    shapes[i] = GetTensorShape(t);
    shapePointers[i] = &shapes[i];
    data[i] = t->data.raw_const;
    zeroPoints[i] = t->params.zero_point;
    scales[i] = t->params.scale;
  }
  ConcatenationParams op_params{};
  // Prepare bounded the axis to the rank, so the narrow cast keeps its value for any rank below
  // 128.
  op_params.axis = static_cast<int8_t>(resolvedAxis(node, NumDimensions(output)));
  op_params.inputs_count = static_cast<uint16_t>(count);
  op_params.input_zeropoint = zeroPoints.data();
  op_params.input_scale = scales.data();
  op_params.output_zeropoint = output->params.zero_point;
  op_params.output_scale = output->params.scale;
  const RuntimeShape outputShape = GetTensorShape(output);
  // uint8 always takes the scaling path, including inputs that already match the output's
  // quantization.
  if (output->type == kTfLiteUInt8) {
    reference_ops::ConcatenationWithScaling(op_params, shapePointers.data(),
                                            reinterpret_cast<const uint8_t* const*>(data.data()), outputShape,
                                            GetTensorData<uint8_t>(output));
    return kTfLiteOk;
  }
  // Other types are copied as untyped words of their byte width. For example, float32 and int32
  // share one instantiation, and int8 and bool share another.
  size_t width = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, output->type, &width));
  const bool known = layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    reference_ops::Concatenation(op_params, shapePointers.data(), reinterpret_cast<const Word* const*>(data.data()),
                                 outputShape, GetTensorData<Word>(output));
  });
  // ByWidth reports false for a width it has no word type for, and that becomes an error instead
  // of a silent no-op.
  TF_LITE_ENSURE(context, known);
  return kTfLiteOk;
}

}  // namespace concatenation

TfLiteRegistration* Register_CONCATENATION() {
  static TfLiteRegistration r = {nullptr, nullptr, concatenation::Prepare, concatenation::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
