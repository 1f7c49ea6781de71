/*
 * Holds the shared preparation steps of two-input element-wise kernels: checking input and output
 * counts, fetching the tensors, comparing input types, confirming the output type and resizing the
 * output to the plain or broadcast shape. It also checks affine quantization and holds the op data
 * that records whether broadcasting is needed. PrepareBoolBinary chains these steps in that order
 * and stops at the first failure. Messages carry the caller's file name, so a refusal names the
 * kernel that made it.
 */
#include "TfLiteCompat/BinaryKernelUtil.hpp"

#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite {

TfLiteStatus ConfirmOutputType(TfLiteContext* context, const char* file, TfLiteTensor* output, TfLiteType type,
                               const char* typeText) {
  if (output->type == type) return kTfLiteOk;
  // __LINE__ is a line of this file, while file is the caller's name, so the report pairs the
  // kernel's name with a line here.
  internal::ReportTypesNotEqual(context, file, __LINE__, "output->type", typeText, output->type, type);
  return kTfLiteError;
}

TfLiteStatus CheckCounts(TfLiteContext* context, const char* file, const TfLiteNode* node, int inputs) {
  // The report shows the expected count both as text and as a number; text exists for 1, 2 and 3
  // inputs.
  const char* inputsText = inputs == 3 ? "3" : (inputs == 2 ? "2" : "1");
  if (NumInputs(node) != inputs) {
    internal::ReportIntsNotEqual(context, file, __LINE__, "NumInputs(node)", inputsText, NumInputs(node), inputs);
    return kTfLiteError;
  }
  if (NumOutputs(node) != 1) {
    internal::ReportIntsNotEqual(context, file, __LINE__, "NumOutputs(node)", "1", NumOutputs(node), 1);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus FetchBinary(TfLiteContext* context, const TfLiteNode* node, BinaryTensors* tensors) {
  // Each fetch returns at the first failure, leaving the later fields of tensors as they were.
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &tensors->input1));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &tensors->input2));
  return GetOutputSafe(context, node, 0, &tensors->output);
}

TfLiteStatus PrepareBinaryInputs(TfLiteContext* context, const char* file, TfLiteNode* node, BinaryTensors* tensors,
                                 const char* type1Text, const char* type2Text) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, file, node, 2));
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, tensors));
  // Only the two input types are compared here; each kernel checks the output type itself, as
  // PrepareBoolBinary does.
  if (tensors->input1->type != tensors->input2->type) {
    internal::ReportTypesNotEqual(context, file, __LINE__, type1Text, type2Text, tensors->input1->type,
                                  tensors->input2->type);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus ResizeBinaryOutput(TfLiteContext* context, const BinaryTensors& tensors, bool* requiresBroadcast) {
  const bool broadcast = !HaveSameShapes(tensors.input1, tensors.input2);
  if (requiresBroadcast != nullptr) *requiresBroadcast = broadcast;
  TfLiteIntArray* outputSize = nullptr;
  if (broadcast) {
    TF_LITE_ENSURE_STATUS(CalculateShapeForBroadcast(context, tensors.input1, tensors.input2, &outputSize));
  } else {
    // Identical shapes skip the broadcast calculation, and the output takes a fresh copy of input
    // 1's dims.
    outputSize = TfLiteIntArrayCopy(tensors.input1->dims);
  }
  // The new array goes to ResizeTensor, which in TensorFlow Lite takes ownership of it, so it is
  // not freed here.
  return context->ResizeTensor(context, tensors.output, outputSize);
}

TfLiteStatus ReportBroadcastRankLimit(TfLiteContext* context, const char* file, const char* op, int limit,
                                      const TfLiteTensor* output) {
  // For example, with limit 5 and a six-dimensional output the log ends "broadcasts over at most 5
  // dimensions, the output has 6."; the function always returns an error so callers can return it
  // directly.
  TF_LITE_KERNEL_LOG(context, "%s %s broadcasts over at most %d dimensions, the output has %d.", file, op, limit,
                     NumDimensions(output));
  return kTfLiteError;
}

const AffineCheckTexts kInputAffineTexts{"input->quantization.type", "input_params != nullptr",
                                         "input_params->scale != nullptr", "input_params->scale->size > 0",
                                         "input_params->zero_point->size > 0"};
const AffineCheckTexts kOutputAffineTexts{"output->quantization.type", "output_params != nullptr",
                                          "output_params->scale != nullptr", "output_params->scale->size > 0",
                                          "output_params->zero_point->size > 0"};

TfLiteStatus CheckAffineQuantization(TfLiteContext* context, const char* file, const TfLiteTensor* tensor,
                                     const AffineCheckTexts& texts) {
  // The type is checked before the cast below, because params is read as an affine record only
  // when the type says it is one.
  if (tensor->quantization.type != kTfLiteAffineQuantization) {
    internal::ReportIntsNotEqual(context, file, __LINE__, texts.quantizationType, "kTfLiteAffineQuantization",
                                 tensor->quantization.type, kTfLiteAffineQuantization);
    return kTfLiteError;
  }
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(tensor->quantization.params);
  const char* failed = nullptr;
  // Only the first failing check is reported, and a null zero_point and an empty one share the
  // zeroPointSize text.
  if (affine == nullptr) {
    failed = texts.params;
  } else if (affine->scale == nullptr) {
    failed = texts.scale;
  } else if (affine->scale->size <= 0) {
    failed = texts.scaleSize;
  } else if (affine->zero_point == nullptr || affine->zero_point->size <= 0) {
    failed = texts.zeroPointSize;
  }
  if (failed != nullptr) {
    internal::ReportNotTrue(context, file, __LINE__, failed);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

float FirstScale(const TfLiteTensor* tensor) {
  // Nothing is checked here: it relies on CheckAffineQuantization having passed for this tensor,
  // which guarantees params, scale and data[0] exist.
  return static_cast<const TfLiteAffineQuantization*>(tensor->quantization.params)->scale->data[0];
}

int32_t FirstZeroPoint(const TfLiteTensor* tensor) {
  return static_cast<const TfLiteAffineQuantization*>(tensor->quantization.params)->zero_point->data[0];
}

TfLiteStatus PrepareBoolBinary(TfLiteContext* context, const char* file, TfLiteNode* node, const char* typeMessage) {
  BinaryTensors t;
  // Checking input1 alone for bool also covers input2, because PrepareBinaryInputs has already
  // found the two types equal.
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, file, node, &t));
  if (t.input1->type != kTfLiteBool) {
    TF_LITE_KERNEL_LOG(context, "%s", typeMessage);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, file, t.output, kTfLiteBool, "kTfLiteBool"));
  // Passing null discards whether the shapes differ.
  return ResizeBinaryOutput(context, t, nullptr);
}

void* InitRequiresBroadcast(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) {
  // Allocated with new and released only by FreeRequiresBroadcast, which deletes it as the same
  // type.
  return new RequiresBroadcastData{false};
}

void FreeRequiresBroadcast(TfLiteContext* /*context*/, void* buffer) {
  delete static_cast<RequiresBroadcastData*>(buffer);
}

}  // namespace tflite
