// RESHAPE, SQUEEZE and EXPAND_DIMS: the output holds the input's bytes
// under another shape, fixed at prepare.
#include <cstring>
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/ConstantTensor.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

// Defined before CheckMacros.hpp is included, and passed to ReadConstantIndices below.
#define TF_LITE_SOURCE_FILE "TfLiteCompat/ReshapeKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

// Types match, the element counts agree and the output takes `dims`.
TfLiteStatus resizeToCopy(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor* output,
                          const std::vector<int64_t>& dims) {
  // The bytes are copied verbatim at invoke, so equal types plus equal element counts mean equal
  // byte sizes, which copyBytes checks again.
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  // Each factor is at most INT32_MAX and the running product is held to INT32_MAX after every
  // step, so no product passes 2^62 and int64_t never overflows. A zero dimension makes every
  // later product zero.
  int64_t num_output_elements = 1;
  for (int64_t d : dims) {
    TF_LITE_ENSURE(context, d >= 0 && d <= INT32_MAX);
    num_output_elements *= d;
    TF_LITE_ENSURE(context, num_output_elements <= INT32_MAX);
  }
  const int64_t num_input_elements = NumElements(input);
  // This also catches a -1 entry that did not divide evenly: 25 elements reshaped to {2, -1, 3}
  // fills in 25 / 6 = 4 and gives 24, not 25.
  TF_LITE_ENSURE_EQ(context, num_input_elements, num_output_elements);
  // ResizeTensor takes ownership of this array.
  TfLiteIntArray* shape = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  for (size_t i = 0; i < dims.size(); ++i) shape->data[i] = static_cast<int>(dims[i]);
  return context->ResizeTensor(context, output, shape);
}

// The invoke step of all three registrations below; the shape work is all done at prepare.
TfLiteStatus copyBytes(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, input->bytes, output->bytes);
  // Skipped when there is nothing to copy, or when input and output share one buffer, in which
  // case the bytes are already in place.
  if (input->bytes > 0 && input->data.raw != output->data.raw) {
    std::memcpy(output->data.raw, input->data.raw, input->bytes);
  }
  return kTfLiteOk;
}

}  // namespace

namespace reshape {

// The target shape comes from a second, shape-vector input when there is
// one, else from the parameter block; one entry of -1 takes what is left.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, NumInputs(node) == 1 || NumInputs(node) == 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  std::vector<int64_t> dims;
  if (NumInputs(node) == 2) {
    const TfLiteTensor* shape = nullptr;
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &shape));
    TF_LITE_ENSURE_EQ(context, NumDimensions(shape), 1);
    // The shape tensor must be one-dimensional; its entries become the target dimensions.
    TF_LITE_ENSURE_STATUS(ReadConstantIndices(context, TF_LITE_SOURCE_FILE, shape, "The new shape", &dims));
  } else {
    const auto* params = static_cast<const TfLiteReshapeParams*>(node->builtin_data);
    TF_LITE_ENSURE(context, params != nullptr);
    TF_LITE_ENSURE(context,
                   params->num_dimensions >= 0 && params->num_dimensions <= TFLITE_RESHAPE_PARAMS_MAX_DIMENSION_COUNT);
    dims.assign(params->shape, params->shape + params->num_dimensions);
  }
  // stretch_dim marks the single -1 entry; known is the product of all the others. Any negative
  // entry other than -1, or a second -1, fails.
  int stretch_dim = -1;
  int64_t known = 1;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] == -1) {
      TF_LITE_ENSURE_EQ(context, stretch_dim, -1);
      stretch_dim = static_cast<int>(i);
    } else {
      TF_LITE_ENSURE(context, dims[i] >= 0);
      known *= dims[i];
      TF_LITE_ENSURE(context, known <= INT32_MAX);
    }
  }
  // Example: 24 input elements with {2, -1, 3} give known 6, so the -1 becomes 24 / 6 = 4 and the
  // shape {2, 4, 3}.
  if (stretch_dim != -1) {
    // A zero among the known dimensions would make the division by zero, so {0, -1} fails.
    TF_LITE_ENSURE(context, known > 0);
    dims[static_cast<size_t>(stretch_dim)] = NumElements(input) / known;
  }
  return resizeToCopy(context, input, output, dims);
}

}  // namespace reshape

namespace squeeze {

// Removes the listed dimensions of extent 1, or every one when none is
// listed.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const auto* params = static_cast<const TfLiteSqueezeParams*>(node->builtin_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE(context, params != nullptr);
  const int input_num_dims = NumDimensions(input);
  const int num_squeeze_dims = params->num_squeeze_dims;
  // should_squeeze has room for eight flags, which bounds both the rank and the number of listed
  // dimensions.
  TF_LITE_ENSURE(context, input_num_dims <= 8);
  TF_LITE_ENSURE(context, num_squeeze_dims >= 0 && num_squeeze_dims <= 8);
  bool should_squeeze[8] = {};
  if (num_squeeze_dims == 0) {
    // Example: [1, 3, 1] with no listed dimensions becomes [3].
    for (int i = 0; i < input_num_dims; ++i) should_squeeze[i] = SizeOfDimension(input, i) == 1;
  } else {
    for (int i = 0; i < num_squeeze_dims; ++i) {
      // A negative entry counts from the end: -1 on a rank-3 input is dimension 2.
      const int current =
          params->squeeze_dims[i] < 0 ? params->squeeze_dims[i] + input_num_dims : params->squeeze_dims[i];
      // A listed dimension whose extent is not 1 fails; a dimension listed twice only sets its
      // flag again.
      TF_LITE_ENSURE(context, current >= 0 && current < input_num_dims && SizeOfDimension(input, current) == 1);
      should_squeeze[current] = true;
    }
  }
  std::vector<int64_t> dims;
  for (int i = 0; i < input_num_dims; ++i) {
    if (!should_squeeze[i]) dims.push_back(SizeOfDimension(input, i));
  }
  return resizeToCopy(context, input, output, dims);
}

}  // namespace squeeze

namespace expand_dims {

// Inserts a dimension of extent 1 at the axis input 1 holds; a negative
// axis counts from the end of the output's dimensions.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* axis_tensor = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &axis_tensor));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  std::vector<int64_t> axis_values;
  TF_LITE_ENSURE_STATUS(ReadConstantIndices(context, TF_LITE_SOURCE_FILE, axis_tensor, "The axis", &axis_values));
  // The axis tensor must hold exactly one value.
  TF_LITE_ENSURE_EQ(context, axis_values.size(), 1u);
  const int input_dims = NumDimensions(input);
  int64_t axis = axis_values[0];
  // Adds rank + 1, since the output has one more dimension: -1 on a rank-2 input becomes 2, so [a,
  // b] turns into [a, b, 1]. Valid axes run from 0 to the input rank.
  if (axis < 0) axis += input_dims + 1;
  TF_LITE_ENSURE(context, axis >= 0 && axis <= input_dims);
  std::vector<int64_t> dims;
  for (int i = 0; i < input_dims; ++i) dims.push_back(SizeOfDimension(input, i));
  dims.insert(dims.begin() + axis, 1);
  return resizeToCopy(context, input, output, dims);
}

}  // namespace expand_dims

// No init or free step; the static record keeps the returned pointer valid for the whole program.
TfLiteRegistration* Register_RESHAPE() {
  static TfLiteRegistration r = {nullptr, nullptr, reshape::Prepare, copyBytes};
  return &r;
}

TfLiteRegistration* Register_SQUEEZE() {
  static TfLiteRegistration r = {nullptr, nullptr, squeeze::Prepare, copyBytes};
  return &r;
}

TfLiteRegistration* Register_EXPAND_DIMS() {
  static TfLiteRegistration r = {nullptr, nullptr, expand_dims::Prepare, copyBytes};
  return &r;
}

}  // namespace tflite::ops::builtin
