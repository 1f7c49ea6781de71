/*
 * Runs a float32 3-D transposed convolution as a kernel. Prepare checks ranks, types and bias,
 * creates up to two temporaries (a col2im buffer and a permuted copy of the filter) and sizes the
 * output at once when the shape tensor is constant. Eval resizes a dynamic output, permutes a
 * filter that can change again, and then runs either the reference tap loop or the
 * matrix-product-plus-col2im form. formOf picks the form from the params, both in Prepare, which
 * decides whether col2im exists, and in Eval. OpData carries the temporaries' tensor ids and their
 * slots in node->temporaries from Prepare to Eval.
 */
#include "CPU/CpuCustomOp/ConvolutionTranspose3d.hpp"

#include "CPU/CpuCustomOp/ConvolutionTransposeOps.hpp"
#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/ConvolutionTranspose3d"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace conv3d_transpose {

// kReference walks every tap directly with the original filter. kGenericOptimized uses the
// transposed filter and the col2im buffer, and formOf permits it only when there is no dilation
// and no output padding.
enum KernelType { kReference, kGenericOptimized };

namespace {

// Input slots; the bias slot is read only when the node has four inputs.
constexpr int kOutputShapeTensor = 0;
constexpr int kFilterTensor = 1;
constexpr int kInputTensor = 2;
constexpr int kBiasTensor = 3;
constexpr int kOutputTensor = 0;

// [KD, KH, KW, in, out] becomes [in, KD, KH, KW, out]: the right-hand side
// of the row-major product that fills col2im.
constexpr int32_t kFilterPermutation[5] = {3, 0, 1, 2, 4};

}  // namespace

// Per-node state created by Init and kept across Prepare and Eval calls.
struct OpData {
  Padding3DValues padding{};
  // Context tensor ids; kTfLiteOptionalTensor means AddTensors has not yet been called, so a
  // repeated Prepare reuses the tensors it already made.
  int32_t col2im_id = kTfLiteOptionalTensor;
  int32_t transposed_filter_id = kTfLiteOptionalTensor;
  // Positions in node->temporaries: col2im is slot 0 when present, and the transposed filter is
  // then slot 1, otherwise slot 0.
  int32_t col2im_index = 0;
  int32_t transposed_filter_index = 0;
  // Set in Prepare from formOf; Eval reads it to decide whether to fetch col2im.
  bool need_col2im = false;
  bool need_transposed_filter = false;
};

// The params come from node->builtin_data, so the init buffer is not read.
void* Init(TfLiteContext* context, const char* buffer, size_t length) {
  (void)context;
  (void)buffer;
  (void)length;
  return new OpData;
}

void Free(TfLiteContext* context, void* buffer) {
  (void)context;
  delete static_cast<OpData*>(buffer);
}

namespace {

// The input extent a transposed convolution with these pads maps onto
// `out` output elements: the forward convolution's output extent.
int impliedInputExtent(int out, int filter, int dilation, int stride, int padBefore, int padAfter) {
  // The extent one filter covers with dilation: with filter 3 and dilation 2 it is 5.
  const int64_t effective = static_cast<int64_t>(dilation) * (filter - 1) + 1;
  const int64_t span = static_cast<int64_t>(out) + padBefore + padAfter - effective;
  // Example: out 8, filter 3, dilation 1, stride 2, pads 1 and 0 give span 8 + 1 - 3 = 6, so the
  // input extent is 6 / 2 + 1 = 4. A negative span means the pads cannot reach the filter, and the
  // result is 0.
  return span < 0 ? 0 : static_cast<int>(span / stride + 1);
}

}  // namespace

// Checks the requested output shape against the input through the explicit
// pads (an extent that the pads and the filter cannot map onto the input is
// refused), then sizes the output and col2im.
TfLiteStatus ResizeOutputAndTemporaryTensors(TfLiteContext* context, OpData* opdata,
                                             const Conv3dTransposeParams* params, const TfLiteTensor* shape_tensor,
                                             const TfLiteTensor* filter, const TfLiteTensor* input,
                                             TfLiteTensor* col2im, TfLiteTensor* output) {
  const int32_t* shape_data = GetTensorData<int32_t>(shape_tensor);
  // The requested batch must match the input's batch, and the last value must match the filter's
  // out channels.
  TF_LITE_ENSURE_EQ(context, shape_data[0], SizeOfDimension(input, 0));
  TF_LITE_ENSURE_EQ(context, shape_data[4], SizeOfDimension(filter, 4));
  TF_LITE_ENSURE(context, shape_data[1] >= 0 && shape_data[2] >= 0 && shape_data[3] >= 0);

  // The pads are copied into opdata so that later steps read the same values that were checked
  // here.
  opdata->padding = params->padding_values;
  const Padding3DValues& pad = opdata->padding;
  // Each spatial axis must map back exactly onto the input's extent, otherwise the pads and
  // strides would place taps outside the requested output.
  const int unused_out_width =
      impliedInputExtent(shape_data[3], SizeOfDimension(filter, 2), params->dilation_width_factor, params->stride_width,
                         pad.width, pad.width_offset);
  const int unused_out_height =
      impliedInputExtent(shape_data[2], SizeOfDimension(filter, 1), params->dilation_height_factor,
                         params->stride_height, pad.height, pad.height_offset);
  const int unused_out_depth =
      impliedInputExtent(shape_data[1], SizeOfDimension(filter, 0), params->dilation_depth_factor, params->stride_depth,
                         pad.depth, pad.depth_offset);
  TF_LITE_ENSURE_EQ(context, unused_out_depth, SizeOfDimension(input, 1));
  TF_LITE_ENSURE_EQ(context, unused_out_height, SizeOfDimension(input, 2));
  TF_LITE_ENSURE_EQ(context, unused_out_width, SizeOfDimension(input, 3));

  // The output takes the five requested values unchanged, in NDHWC order.
  TfLiteIntArray* output_shape = TfLiteIntArrayCreate(5);
  for (int i = 0; i < 5; ++i) output_shape->data[i] = shape_data[i];
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, output, output_shape));

  if (opdata->need_col2im) {
    TfLiteIntArray* col2im_dims = TfLiteIntArrayCreate(2);
    // Rows are the input pixels of one batch and columns are taps times out channels, which is the
    // product that floatColumns writes for each batch.
    col2im_dims->data[0] = SizeOfDimension(input, 1) * SizeOfDimension(input, 2) * SizeOfDimension(input, 3);
    col2im_dims->data[1] = SizeOfDimension(filter, 0) * SizeOfDimension(filter, 1) * SizeOfDimension(filter, 2) *
                           SizeOfDimension(filter, 4);
    // The buffer is float32 and dynamic, so each call here reallocates it to the current shapes.
    col2im->type = kTfLiteFloat32;
    SetTensorToDynamic(col2im);
    return context->ResizeTensor(context, col2im, col2im_dims);
  }
  return kTfLiteOk;
}

TfLiteStatus ResizeAndTransposeFilter(TfLiteContext* context, const TfLiteTensor* filter,
                                      TfLiteTensor* transposed_filter) {
  const RuntimeShape filterShape = GetTensorShape(filter);
  TfLiteIntArray* dims = TfLiteIntArrayCreate(5);
  // Output dim i is the filter's dim kFilterPermutation[i], which gives [in, KD, KH, KW, out].
  for (int i = 0; i < 5; ++i) dims->data[i] = filterShape.Dims(kFilterPermutation[i]);
  transposed_filter->type = filter->type;
  SetTensorToDynamic(transposed_filter);
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, transposed_filter, dims));
  // The type check runs after the resize, so an error leaves the temporary already sized.
  if (filter->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Only float32, uint8, int8, int16 is supported currently, got %s.",
                       TfLiteTypeGetName(filter->type));
    return kTfLiteError;
  }
  // A filter delivered with each execute has no data yet at prepare: it is
  // transposed at every invoke instead.
  if (filter->data.raw_const == nullptr) return kTfLiteOk;
  TransposeParams transpose{};
  transpose.perm_count = 5;
  for (int i = 0; i < 5; ++i) transpose.perm[i] = kFilterPermutation[i];
  // The element size passed is that of float32, which is the only type accepted above.
  optimized_ops::Transpose(transpose, filterShape, filter->data.raw_const, GetTensorShape(transposed_filter),
                           transposed_filter->data.raw, sizeof(float));
  return kTfLiteOk;
}

namespace {

// Dilation or output padding forces the reference form, because the optimized path builds its
// geometry without dilation.
KernelType formOf(const Conv3dTransposeParams* params) {
  if (params->dilation_width_factor > 1 || params->dilation_height_factor > 1 || params->dilation_depth_factor > 1) {
    return kReference;
  }
  if (params->output_padding_width > 0 || params->output_padding_height > 0 || params->output_padding_depth > 0) {
    return kReference;
  }
  return kGenericOptimized;
}

const TfLiteTensor* biasOf(TfLiteContext* context, const TfLiteNode* node) {
  // With three inputs there is no bias slot to look up, and the result is null.
  return node->inputs->size == 4 ? GetOptionalInputTensor(context, node, kBiasTensor) : nullptr;
}

bool filterChanges(const Conv3dTransposeParams* params, const TfLiteTensor* filter) {
  // True when the node marked the filter dynamic or the tensor has no constant data, in which case
  // Eval transposes it again.
  return params->dynamic_filter || !IsConstantTensor(filter);
}

}  // namespace

TfLiteStatus PrepareImpl(KernelType kernel_type, TfLiteContext* context, TfLiteNode* node) {
  (void)kernel_type;
  auto* params = static_cast<Conv3dTransposeParams*>(node->builtin_data);
  auto* opdata = static_cast<OpData*>(node->user_data);
  // The bias is optional, so three or four inputs are accepted.
  TF_LITE_ENSURE(context, node->inputs->size == 3 || node->inputs->size == 4);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);

  TfLiteTensor* output = nullptr;
  const TfLiteTensor* output_shape = nullptr;
  const TfLiteTensor* filter = nullptr;
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kOutputShapeTensor, &output_shape));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kFilterTensor, &filter));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));

  TF_LITE_ENSURE_EQ(context, output_shape->dims->size, 1);
  TF_LITE_ENSURE_EQ(context, NumElements(output_shape), 5);
  TF_LITE_ENSURE_EQ(context, input->dims->size, 5);
  TF_LITE_ENSURE_EQ(context, filter->dims->size, 5);
  // Input channels (dim 4) must equal the filter's in dim (3) of [KD, KH, KW, in, out].
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input, 4), SizeOfDimension(filter, 3));

  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, filter->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  TF_LITE_ENSURE_TYPES_EQ(context, output_shape->type, kTfLiteInt32);

  const TfLiteTensor* bias = biasOf(context, node);
  if (bias != nullptr) {
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, input->type);
    TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(filter, 4));
  }
  // The filter's out channels size every product and the bias walk.
  TF_LITE_ENSURE(context, SizeOfDimension(filter, 4) > 0);
  // Strides and dilations must be positive: impliedInputExtent divides by the stride and tapRange
  // divides by the dilation.
  TF_LITE_ENSURE(context, params->stride_depth > 0 && params->stride_height > 0 && params->stride_width > 0);
  TF_LITE_ENSURE(context, params->dilation_depth_factor > 0 && params->dilation_height_factor > 0 &&
                              params->dilation_width_factor > 0);

  // col2im is needed only by the optimized form; the transposed filter is always created.
  opdata->need_col2im = formOf(params) == kGenericOptimized;
  if (opdata->need_col2im) {
    if (opdata->col2im_id == kTfLiteOptionalTensor) {
      TF_LITE_ENSURE_OK(context, context->AddTensors(context, 1, &opdata->col2im_id));
    }
    opdata->col2im_index = 0;
  }
  if (opdata->transposed_filter_id == kTfLiteOptionalTensor) {
    TF_LITE_ENSURE_OK(context, context->AddTensors(context, 1, &opdata->transposed_filter_id));
  }
  opdata->transposed_filter_index = opdata->need_col2im ? 1 : 0;
  opdata->need_transposed_filter = true;
  // The temporaries array is rebuilt on each Prepare, sized 2 with col2im or 1 without it.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(opdata->need_col2im ? 2 : 1);
  // AddTensors may have moved the context's tensor array.
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kOutputShapeTensor, &output_shape));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kFilterTensor, &filter));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));

  // Slots are filled only after the tensor pointers have been fetched again, so the ids point at
  // live entries.
  if (opdata->need_col2im) node->temporaries->data[opdata->col2im_index] = opdata->col2im_id;
  node->temporaries->data[opdata->transposed_filter_index] = opdata->transposed_filter_id;

  TfLiteTensor* col2im = nullptr;
  if (opdata->need_col2im) TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, opdata->col2im_index, &col2im));
  // With a constant shape tensor the output is sized now. Otherwise output and col2im become
  // dynamic, and Eval sizes them once the shape data exists.
  if (IsConstantTensor(output_shape)) {
    TF_LITE_ENSURE_STATUS(
        ResizeOutputAndTemporaryTensors(context, opdata, params, output_shape, filter, input, col2im, output));
  } else {
    SetTensorToDynamic(output);
    if (col2im != nullptr) SetTensorToDynamic(col2im);
  }

  TfLiteTensor* transposed_filter = nullptr;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, opdata->transposed_filter_index, &transposed_filter));
  // The filter is transposed here when its data is already present.
  return ResizeAndTransposeFilter(context, filter, transposed_filter);
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) { return PrepareImpl(kGenericOptimized, context, node); }

void EvalFloat(KernelType kernel_type, TfLiteContext* context, TfLiteNode* node, const Conv3dTransposeParams* params,
               const OpData* opdata, const TfLiteTensor* input, const TfLiteTensor* transposed_filter,
               const TfLiteTensor* filter, const TfLiteTensor* bias, TfLiteTensor* col2im, TfLiteTensor* output) {
  (void)node;
  (void)opdata;
  // The float params are built fresh on every invoke from the node's params, with the activation
  // turned into a min/max clamp.
  Conv3DTransposeParams op{};
  CalculateActivationRange(params->activation, &op.float_activation_min, &op.float_activation_max);
  op.padding_width = params->padding_values.width;
  op.padding_height = params->padding_values.height;
  op.padding_depth = params->padding_values.depth;
  op.stride_width = params->stride_width;
  op.stride_height = params->stride_height;
  op.stride_depth = params->stride_depth;
  op.dilation_width = params->dilation_width_factor;
  op.dilation_height = params->dilation_height_factor;
  op.dilation_depth = params->dilation_depth_factor;
  // The reference form reads the original [KD, KH, KW, in, out] filter and needs no col2im.
  if (kernel_type == kReference) {
    reference_ops::Conv3DTranspose(op, GetTensorShape(input), GetTensorData<float>(input), GetTensorShape(filter),
                                   GetTensorData<float>(filter), GetTensorData<float>(bias), GetTensorShape(output),
                                   GetTensorData<float>(output));
    return;
  }
  // The optimized form reads the transposed filter and writes its column matrix into col2im for
  // each batch.
  optimized_ops::Conv3DTranspose(op, GetTensorShape(input), GetTensorData<float>(input),
                                 GetTensorShape(transposed_filter), GetTensorData<float>(transposed_filter),
                                 GetTensorData<float>(bias), GetTensorShape(output), GetTensorData<float>(output),
                                 GetTensorData<float>(col2im), CpuBackendContext::GetFromContext(context));
}

TfLiteStatus EvalImpl(KernelType kernel_type, TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const Conv3dTransposeParams*>(node->builtin_data);
  auto* opdata = static_cast<OpData*>(node->user_data);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* output_shape = nullptr;
  const TfLiteTensor* filter = nullptr;
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kOutputShapeTensor, &output_shape));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kFilterTensor, &filter));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));
  const TfLiteTensor* bias = biasOf(context, node);
  // GetTemporary is used with the slot indices that Prepare wrote into node->temporaries.
  TfLiteTensor* col2im = opdata->need_col2im ? GetTemporary(context, node, opdata->col2im_index) : nullptr;
  TfLiteTensor* transposed_filter =
      opdata->need_transposed_filter ? GetTemporary(context, node, opdata->transposed_filter_index) : nullptr;
  // Eval refuses to run when a temporary that Prepare should have made is missing.
  TF_LITE_ENSURE(context, transposed_filter != nullptr && (col2im != nullptr || !opdata->need_col2im));

  // A dynamic output is resized, and col2im with it, on every invoke from the current shape
  // tensor.
  if (IsDynamicTensor(output)) {
    TF_LITE_ENSURE_OK(
        context, ResizeOutputAndTemporaryTensors(context, opdata, params, output_shape, filter, input, col2im, output));
  }
  // A filter that an earlier node writes is read again at every invoke.
  if (filterChanges(params, filter))
    TF_LITE_ENSURE_STATUS(ResizeAndTransposeFilter(context, filter, transposed_filter));

  // The params can still force the reference form even though Eval was registered as generic
  // optimized.
  if (formOf(params) == kReference) kernel_type = kReference;
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Type %s currently not supported.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  EvalFloat(kernel_type, context, node, params, opdata, input, transposed_filter, filter, bias, col2im, output);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) { return EvalImpl(kGenericOptimized, context, node); }

}  // namespace conv3d_transpose

// A single static registration is shared by all nodes; the per-node state is carried by the OpData
// made in Init.
TfLiteRegistration* Register_CONV3D_TRANSPOSE() {
  static TfLiteRegistration registration = {conv3d_transpose::Init, conv3d_transpose::Free, conv3d_transpose::Prepare,
                                            conv3d_transpose::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
