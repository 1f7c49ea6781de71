/*
 * Implements a sample custom float32 kernel that writes in * in + in for each element, holding the
 * squares in a scratch tensor. Init creates a per-node OpData and Free deletes it. Prepare checks
 * for one float32 input and an output of the same type, adds the scratch tensor on the first
 * prepare only, lists it as the node's single temporary, and resizes both scratch and output to
 * the input's shape. Eval squares into scratch, then adds the input, and Register_SAMPLE hands out
 * one static record naming these four functions.
 */
#include "TfLiteCompat/SampleKernel.hpp"

#include "TfLiteCompat/KernelUtil.hpp"

// Defined before CheckMacros.hpp is included so that the header can pick it up.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/sample"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace sample {

struct OpData {
  int scratchIndex = -1;  // added once, kept across prepares
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);

  // -1 means no tensor has been added yet, so repeated prepares reuse the same index instead of
  // adding a tensor each time.
  if (data->scratchIndex == -1) {
    TF_LITE_ENSURE_OK(context, context->AddTensors(context, 1, &data->scratchIndex));
  }
  // Releases the array from an earlier prepare before replacing it, so each prepare leaves exactly
  // one temporary.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(1);
  node->temporaries->data[0] = data->scratchIndex;
  // AddTensors may have moved the tensors: fetch them again.
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TfLiteTensor* scratch = nullptr;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, 0, &scratch));
  scratch->type = kTfLiteFloat32;
  scratch->allocation_type = kTfLiteMemNone;
  // Each resize gets its own copy of input->dims, so the input's own dims array is not passed.
  TF_LITE_ENSURE_OK(context, context->ResizeTensor(context, scratch, TfLiteIntArrayCopy(input->dims)));
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TfLiteTensor* scratch = nullptr;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, 0, &scratch));
  // Eval stops with an error when the scratch tensor has no storage.
  TF_LITE_ENSURE(context, scratch->data.raw != nullptr);
  const float* in = GetTensorData<float>(input);
  float* squares = GetTensorData<float>(scratch);
  float* out = GetTensorData<float>(output);
  const int64_t count = NumElements(input);
  for (int64_t i = 0; i < count; ++i) squares[i] = in[i] * in[i];
  // For in = 3 the first pass stores 9 and the second writes 12.
  for (int64_t i = 0; i < count; ++i) out[i] = squares[i] + in[i];
  return kTfLiteOk;
}

}  // namespace sample

TfLiteRegistration* Register_SAMPLE() {
  // Static, so the returned pointer stays valid; the fields after eval are zero by aggregate
  // initialisation.
  static TfLiteRegistration registration = {sample::Init, sample::Free, sample::Prepare, sample::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
