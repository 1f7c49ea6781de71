/*
 * Validates float32 operands of the recurrent kernels against expected extents, reporting the
 * first mismatch in the check macros' message form. It also manages the kernel's single scratch
 * temporary: addScratchTensor reserves its context index once, and prepareScratch attaches that
 * index to the node and sizes it in floats.
 */
#include "CPU/CpuCustomOp/RecurrentChecks.hpp"

#include <climits>
#include <string>

#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/recurrent"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

TfLiteStatus checkFloatTensor(TfLiteContext* context, const char* file, int line, const TfLiteTensor* tensor,
                              const char* name, std::initializer_list<Extent> dims) {
  const std::string prefix = std::string(name) + "->";
  const int rank = static_cast<int>(dims.size());
  if (tensor->dims->size != rank) {
    internal::ReportIntsNotEqual(context, file, line, (prefix + "dims->size").c_str(), std::to_string(rank).c_str(),
                                 tensor->dims->size, rank);
    return kTfLiteError;
  }
  int i = 0;
  // Compares extents in order and stops at the first mismatch, so a tensor [2, 5] checked against
  // {2, 4} reports only dims->data[1]. The type is checked only once every dimension matches.
  for (const Extent& extent : dims) {
    if (tensor->dims->data[i] != extent.value) {
      const std::string text = prefix + "dims->data[" + std::to_string(i) + "]";
      internal::ReportIntsNotEqual(context, file, line, text.c_str(), extent.name, tensor->dims->data[i], extent.value);
      return kTfLiteError;
    }
    ++i;
  }
  if (tensor->type != kTfLiteFloat32) {
    internal::ReportTypesNotEqual(context, file, line, (prefix + "type").c_str(), "kTfLiteFloat32", tensor->type,
                                  kTfLiteFloat32);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

int32_t addScratchTensor(TfLiteContext* context) {
  int index = -1;
  return context->AddTensors(context, 1, &index) == kTfLiteOk ? index : -1;
}

TfLiteStatus prepareScratch(TfLiteContext* context, TfLiteNode* node, int index, size_t floats) {
  TF_LITE_ENSURE(context, index >= 0);
  // The scratch is one tensor dimension: it must fit an int.
  TF_LITE_ENSURE(context, floats <= static_cast<size_t>(INT_MAX));
  // Replaces any temporaries array a previous prepare set, so repeated prepares leave exactly one
  // entry.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(1);
  node->temporaries->data[0] = index;
  TfLiteTensor* scratch = nullptr;
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, 0, &scratch));
  scratch->type = kTfLiteFloat32;
  scratch->allocation_type = kTfLiteArenaRw;
  TfLiteIntArray* size = TfLiteIntArrayCreate(1);
  size->data[0] = static_cast<int>(floats);
  return context->ResizeTensor(context, scratch, size);
}

}  // namespace tflite::ops::custom
