#include "CPU/CpuCustomOp/ResizeHelpers.hpp"

#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

namespace tflite::ops::custom {

TfLiteStatus ResizeOutputToSize(TfLiteContext* context, const char* file, const TfLiteTensor* input,
                                const TfLiteTensor* size, TfLiteTensor* output, int spatialAxes) {
  static const char* const kCountTexts[] = {"", "", "NumElements(size) >= 2", "NumElements(size) >= 3"};
  static const char* const kPositiveTexts[] = {"size_data[0] > 0", "size_data[1] > 0", "size_data[2] > 0"};
  // A short size tensor would be read past its end.
  if (NumElements(size) < spatialAxes || size->data.raw == nullptr) {
    internal::ReportNotTrue(context, file, __LINE__, kCountTexts[spatialAxes]);
    return kTfLiteError;
  }
  const int32_t* sizeData = GetTensorData<int32_t>(size);
  for (int i = 0; i < spatialAxes; ++i) {
    if (sizeData[i] <= 0) {
      internal::ReportNotTrue(context, file, __LINE__, kPositiveTexts[i]);
      return kTfLiteError;
    }
  }
  const int rank = spatialAxes + 2;
  TfLiteIntArray* dims = TfLiteIntArrayCreate(rank);
  dims->data[0] = SizeOfDimension(input, 0);
  for (int i = 0; i < spatialAxes; ++i) dims->data[1 + i] = sizeData[i];
  dims->data[rank - 1] = SizeOfDimension(input, NumDimensions(input) - 1);
  return context->ResizeTensor(context, output, dims);
}

}  // namespace tflite::ops::custom
