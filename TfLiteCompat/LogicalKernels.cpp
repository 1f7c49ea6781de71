/*
 * Builds LOGICAL_AND and LOGICAL_OR from one shared Prepare and one Eval template instantiated per
 * boolean function. Prepare hands the bool-only type and shape checks to PrepareBoolBinary. Eval
 * fetches both inputs and the output, then EvalBinaryElements walks them as bytes, turning each
 * byte into a bool before the function applies.
 */
#include <cstdint>

#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/LogicalKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {
namespace logical {

namespace {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  return PrepareBoolBinary(context, TF_LITE_SOURCE_FILE, node, "Logical ops only support bool type.");
}

bool logicalAnd(bool a, bool b) { return a && b; }
bool logicalOr(bool a, bool b) { return a || b; }

template <bool (*Fn)(bool, bool)>
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  // Any non-zero byte is true.
  return EvalBinaryElements<4, uint8_t, bool>(context, TF_LITE_SOURCE_FILE, "Logical op", t,
                                              [](uint8_t a, uint8_t b) { return Fn(a != 0, b != 0); });
}

}  // namespace

}  // namespace logical

TfLiteRegistration* Register_LOGICAL_AND() {
  // Function-local static, so every call returns the same registration; the leading nulls leave
  // init and free unset.
  static TfLiteRegistration r = {nullptr, nullptr, logical::Prepare, logical::Eval<logical::logicalAnd>};
  return &r;
}

TfLiteRegistration* Register_LOGICAL_OR() {
  static TfLiteRegistration r = {nullptr, nullptr, logical::Prepare, logical::Eval<logical::logicalOr>};
  return &r;
}

}  // namespace tflite::ops::builtin
