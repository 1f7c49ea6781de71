/*
 * Shared steps of the resize kernels' Prepare and Eval: fetching the node's tensors, checking the
 * size tensor and sizing the output. Prepare runs FetchResizeTensors, CheckSizeTensor and
 * SizeResizeOutput. SizeResizeOutput sizes the output at once when the size tensor is constant and
 * otherwise marks it dynamic. Eval then runs SizeDynamicOutput, which resizes only a dynamic
 * output. Both paths end in ResizeOutputToSize, which checks the size values and builds the shape
 * [batch, size..., channels], reporting each failure under the caller's `file` name.
 */
#include "CPU/CpuCustomOp/ResizeHelpers.hpp"

#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

namespace tflite::ops::custom {

TfLiteStatus FetchResizeTensors(TfLiteContext* context, const char* file, const TfLiteNode* node,
                                ResizeTensors* tensors) {
  // The resize kernels' Eval dereferences the parameter block, so a missing one is refused before
  // anything else.
  if (node->builtin_data == nullptr) {
    internal::ReportNotTrue(context, file, __LINE__, "params != nullptr");
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(CheckCounts(context, file, node, 2));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &tensors->input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &tensors->size));
  return GetOutputSafe(context, node, 0, &tensors->output);
}

TfLiteStatus CheckSizeTensor(TfLiteContext* context, const char* file, const TfLiteTensor* size) {
  // Each failure is reported with the tested expression, the expected text and both values.
  if (NumDimensions(size) != 1) {
    internal::ReportIntsNotEqual(context, file, __LINE__, "NumDimensions(size)", "1", NumDimensions(size), 1);
    return kTfLiteError;
  }
  if (size->type != kTfLiteInt32) {
    internal::ReportIntsNotEqual(context, file, __LINE__, "size->type", "kTfLiteInt32", size->type, kTfLiteInt32);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus SizeResizeOutput(TfLiteContext* context, const char* file, const ResizeTensors& tensors, int spatialAxes) {
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, file, tensors.output, tensors.input->type, "input->type"));
  // Only a constant size tensor has fixed values at Prepare; any other is read again at each Eval.
  if (IsConstantTensor(tensors.size)) {
    return ResizeOutputToSize(context, file, tensors.input, tensors.size, tensors.output, spatialAxes);
  }
  SetTensorToDynamic(tensors.output);
  return kTfLiteOk;
}

TfLiteStatus SizeDynamicOutput(TfLiteContext* context, const char* file, const ResizeTensors& tensors,
                               int spatialAxes) {
  if (!IsDynamicTensor(tensors.output)) return kTfLiteOk;
  return ResizeOutputToSize(context, file, tensors.input, tensors.size, tensors.output, spatialAxes);
}

TfLiteStatus ResizeOutputToSize(TfLiteContext* context, const char* file, const TfLiteTensor* input,
                                const TfLiteTensor* size, TfLiteTensor* output, int spatialAxes) {
  // These texts are indexed by spatialAxes and by axis, so they exist for two or three axes only.
  static const char* const kCountTexts[] = {"", "", "NumElements(size) >= 2", "NumElements(size) >= 3"};
  static const char* const kPositiveTexts[] = {"size_data[0] > 0", "size_data[1] > 0", "size_data[2] > 0"};
  // A short size tensor would be read past its end.
  if (NumElements(size) < spatialAxes || size->data.raw == nullptr) {
    internal::ReportNotTrue(context, file, __LINE__, kCountTexts[spatialAxes]);
    return kTfLiteError;
  }
  const int32_t* sizeData = GetTensorData<int32_t>(size);
  for (int i = 0; i < spatialAxes; ++i) {
    // A zero or negative extent is refused: size {4, 0} fails at i = 1.
    if (sizeData[i] <= 0) {
      internal::ReportNotTrue(context, file, __LINE__, kPositiveTexts[i]);
      return kTfLiteError;
    }
  }
  // Input [2, 5, 5, 3] with size {10, 20} gives output [2, 10, 20, 3]: batch and channels come
  // from the input, the spatial extents from the size tensor.
  const int rank = spatialAxes + 2;
  TfLiteIntArray* dims = TfLiteIntArrayCreate(rank);
  dims->data[0] = SizeOfDimension(input, 0);
  for (int i = 0; i < spatialAxes; ++i) dims->data[1 + i] = sizeData[i];
  dims->data[rank - 1] = SizeOfDimension(input, NumDimensions(input) - 1);
  return context->ResizeTensor(context, output, dims);
}

}  // namespace tflite::ops::custom
