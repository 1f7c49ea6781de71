// Logical exclusive or of two bool tensors with broadcasting.
#include <cstdint>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/ElementWiseXor"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace elementwise_xor {

namespace {

uint8_t exclusiveOr(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a ^ b); }

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  return PrepareBoolBinary(context, TF_LITE_SOURCE_FILE, node, "Logical XOR only support bool type.");
}

// The record has no op data, so the broadcast decision is taken again
// from the shapes at every evaluation: nothing is shared between nodes.
TfLiteStatus EvalImpl(TfLiteContext* context, TfLiteNode* node, uint8_t (*fn)(uint8_t, uint8_t)) {
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  return EvalBinaryElements<4, uint8_t, uint8_t>(context, TF_LITE_SOURCE_FILE, "Xor", t, fn);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) { return EvalImpl(context, node, exclusiveOr); }

}  // namespace elementwise_xor

TfLiteRegistration* Register_ELEMENTWISE_XOR() {
  static TfLiteRegistration r = {nullptr, nullptr, elementwise_xor::Prepare, elementwise_xor::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
