/*
 * Builds the five ordered comparison kernels (not-equal, greater, greater-equal, less,
 * less-equal); each writes a bool output from two broadcast inputs. One Prepare serves all five:
 * it checks the inputs, requires a bool output, and for 8-bit inputs with different scale or zero
 * point makes sure a real-value comparison can be set up. Eval is instantiated once per operator
 * struct and dispatches on the first input's type. Float, int32 and int64 compare directly. uint8
 * and int8 compare their codes when both quantizations match, and through a
 * QuantizedComparisonPair otherwise.
 */
#include <cstdint>

#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/ComparisonOps.hpp"

// Prefix of the error messages that the shared binary helpers report for this file.
#define TF_LITE_SOURCE_FILE "TfLiteCompat/ComparisonKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {
namespace comparisons {

namespace {

struct NotEqualOp {
  template <typename T>
  static bool apply(T a, T b) {
    return a != b;
  }
};
struct GreaterOp {
  template <typename T>
  static bool apply(T a, T b) {
    return a > b;
  }
};
struct GreaterEqualOp {
  template <typename T>
  static bool apply(T a, T b) {
    return a >= b;
  }
};
struct LessOp {
  template <typename T>
  static bool apply(T a, T b) {
    return a < b;
  }
};
struct LessEqualOp {
  template <typename T>
  static bool apply(T a, T b) {
    return a <= b;
  }
};

// Exact float and integer equality. Any difference, however small, sends 8-bit inputs down the
// rescaling path.
bool sameQuantization(const TfLiteTensor* a, const TfLiteTensor* b) {
  return a->params.scale == b->params.scale && a->params.zero_point == b->params.zero_point;
}

bool isQuantized8(TfLiteType type) { return type == kTfLiteUInt8 || type == kTfLiteInt8; }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, kTfLiteBool, "kTfLiteBool"));
  // Only 8-bit types carry quantization here; other types skip the check even when their params
  // differ.
  if (isQuantized8(t.input1->type) && !sameQuantization(t.input1, t.input2)) {
    // Differently quantized inputs compare by real value, which needs
    // positive finite scales.
    QuantizedComparisonPair pair{};
    TF_LITE_ENSURE(context, MakeComparisonPair(t.input1, t.input2, &pair));
  }
  return ResizeBinaryOutput(context, t, nullptr);
}

template <typename T, typename Fn>
TfLiteStatus compare(TfLiteContext* context, const BinaryTensors& t, Fn fn) {
  return EvalBinaryElements<4, T, bool>(context, TF_LITE_SOURCE_FILE, "Comparison", t, fn);
}

template <typename Op, typename T>
TfLiteStatus compareQuantized(TfLiteContext* context, const BinaryTensors& t) {
  // Matching scale and zero point let the raw codes be compared with the same Op, with no
  // rescaling.
  if (sameQuantization(t.input1, t.input2)) return compare<T>(context, t, Op::template apply<T>);
  QuantizedComparisonPair pair{};
  // Its result is not tested here: Prepare returned an error for any pair of inputs for which this
  // gives false.
  MakeComparisonPair(t.input1, t.input2, &pair);
  return compare<T>(context, t,
                    [&pair](T x, T y) { return pair.compare(x, y, [](auto p, auto q) { return Op::apply(p, q); }); });
}

template <typename Op>
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.input1->type) {
    case kTfLiteFloat32: return compare<float>(context, t, Op::template apply<float>);
    case kTfLiteInt32: return compare<int32_t>(context, t, Op::template apply<int32_t>);
    case kTfLiteInt64: return compare<int64_t>(context, t, Op::template apply<int64_t>);
    case kTfLiteUInt8: return compareQuantized<Op, uint8_t>(context, t);
    case kTfLiteInt8: return compareQuantized<Op, int8_t>(context, t);
    default:
      TF_LITE_KERNEL_LOG(context, "Does not support type %d, requires float|int|uint8",
                         static_cast<int>(t.input1->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace comparisons

TfLiteRegistration* Register_NOT_EQUAL() {
  // One static record per operator, shared by every node that uses it. init and free are null
  // because the kernel keeps no per-node state.
  static TfLiteRegistration r = {nullptr, nullptr, comparisons::Prepare, comparisons::Eval<comparisons::NotEqualOp>};
  return &r;
}

TfLiteRegistration* Register_GREATER() {
  static TfLiteRegistration r = {nullptr, nullptr, comparisons::Prepare, comparisons::Eval<comparisons::GreaterOp>};
  return &r;
}

TfLiteRegistration* Register_GREATER_EQUAL() {
  static TfLiteRegistration r = {nullptr, nullptr, comparisons::Prepare,
                                 comparisons::Eval<comparisons::GreaterEqualOp>};
  return &r;
}

TfLiteRegistration* Register_LESS() {
  static TfLiteRegistration r = {nullptr, nullptr, comparisons::Prepare, comparisons::Eval<comparisons::LessOp>};
  return &r;
}

TfLiteRegistration* Register_LESS_EQUAL() {
  static TfLiteRegistration r = {nullptr, nullptr, comparisons::Prepare, comparisons::Eval<comparisons::LessEqualOp>};
  return &r;
}

}  // namespace tflite::ops::builtin
