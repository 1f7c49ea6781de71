// Batch permutation: output row i is input row perm[i] of the first axis;
// an index outside [0, K) leaves its row 0.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/batchpermutation"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace batchpermutation {

namespace {

// The output keeps the input's shape except for the first axis, which becomes the permutation's
// length K.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* perm = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &perm));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  if (NumDimensions(input) < 1 || NumDimensions(input) > 4) {
    TF_LITE_KERNEL_LOG(context, "%s BatchPermutation input dims should be > 0 && <=4", TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_EQ(context, NumDimensions(perm), 1);
  // Indices are 32-bit words; uint32 beyond the int32 range reads negative.
  TF_LITE_ENSURE(context, perm->type == kTfLiteInt32 || perm->type == kTfLiteUInt32);
  // The input's first extent must be at least K, so the in-range indices checked in PermuteFloat
  // (below K) address real input rows.
  TF_LITE_ENSURE(context, input->dims->data[0] >= perm->dims->data[perm->dims->size - 1]);
  TfLiteIntArray* shape = TfLiteIntArrayCopy(input->dims);
  if (shape == nullptr) return kTfLiteError;
  shape->data[0] = perm->dims->data[0];
  return context->ResizeTensor(context, output, shape);
}

TfLiteStatus PermuteFloat(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* perm = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int k = SizeOfDimension(perm, 0);
  // Elements per row; a zero-length permutation gives 0 here instead of dividing by zero, and the
  // loop below never runs.
  const size_t row = k > 0 ? static_cast<size_t>(NumElements(output)) / static_cast<size_t>(k) : 0;
  const float* in = GetTensorData<float>(input);
  // Both int32 and uint32 permutations are read as int32.
  const int32_t* indices = GetTensorData<int32_t>(perm);
  float* out = GetTensorData<float>(output);
  // Zero-filled first so that rows whose index is rejected stay 0.
  std::fill(out, out + NumElements(output), 0.0f);
  for (int i = 0; i < k; ++i) {
    const int32_t p = indices[i];
    // An index is accepted only in [0, K), not up to the input's first extent. With K = 3 and perm
    // {2, 5, -1}, row 0 copies input row 2 and rows 1 and 2 stay 0.
    if (p >= 0 && p < k) std::memcpy(out + i * row, in + static_cast<size_t>(p) * row, row * sizeof(float));
  }
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  // Prepare accepts any input type that matches the output; only float32 is computed.
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Updates of type '%s' are not supported by batch permutation.",
                       TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  return PermuteFloat(context, node);
}

}  // namespace

}  // namespace batchpermutation

TfLiteRegistration* Register_BATCHPERMUTATION() {
  // No init or free: the op keeps no per-node state.
  static TfLiteRegistration registration = {nullptr, nullptr, batchpermutation::Prepare, batchpermutation::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
