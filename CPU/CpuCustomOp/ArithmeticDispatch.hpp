// How the add and multiply kernels walk their two inputs: a flat loop when
// the shapes agree once extended, a dedicated N-dimensional walk for the
// float outputs of five (and, for multiply, six) dimensions, the five-fold
// walk for the two fast broadcast categories, and the 4-D walk for the rest.
#pragma once

#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

namespace tflite::ops::custom {

struct ArithmeticWalks {
  int dedicatedWalkMaxRank;  // outputs of rank 5 up to this take their own walk; 0 for none
  bool fiveFold;             // the fast categories take the five-fold walk
};

// out = fn(params, x, y); params carries the quantization of the element
// function and, switched, serves the five-fold walk.
template <typename T, typename Fn>
TfLiteStatus EvalArithmetic(TfLiteContext* context, const char* file, const char* op, const BinaryTensors& t,
                            const ArithmeticParams& elementParams, ArithmeticWalks walks, Fn fn) {
  ArithmeticParams params = elementParams;
  const RuntimeShape shape1 = GetTensorShape(t.input1);
  const RuntimeShape shape2 = GetTensorShape(t.input2);
  const RuntimeShape outputShape = GetTensorShape(t.output);
  const T* x = GetTensorData<T>(t.input1);
  const T* y = GetTensorData<T>(t.input2);
  T* out = GetTensorData<T>(t.output);
  const auto element = [&elementParams, &fn](T a, T b) { return fn(elementParams, a, b); };
  if (!ProcessBroadcastShapes(shape1, shape2, &params)) {
    const int count = outputShape.FlatSize();
    for (int i = 0; i < count; ++i) out[i] = element(x[i], y[i]);
    return kTfLiteOk;
  }
  // The walk follows the output's rank, which is the larger input rank.
  const int rank = outputShape.DimensionsCount();
  if (rank == 5 && walks.dedicatedWalkMaxRank >= 5) {
    BroadcastBinaryFunctionSlow<5>(shape1, x, shape2, y, outputShape, out, element);
    return kTfLiteOk;
  }
  if (rank == 6 && walks.dedicatedWalkMaxRank >= 6) {
    BroadcastBinaryFunctionSlow<6>(shape1, x, shape2, y, outputShape, out, element);
    return kTfLiteOk;
  }
  if (walks.fiveFold && params.broadcast_category != BroadcastableOpCategory::kGenericBroadcast) {
    BinaryBroadcastFiveFold(
        params, x, y, out,
        [&fn](int n, const ArithmeticParams& p, const T* a, const T* b, T* o) {
          for (int i = 0; i < n; ++i) o[i] = fn(p, a[i], b[i]);
        },
        [&fn](int n, const ArithmeticParams& p, T a, const T* b, T* o) {
          for (int i = 0; i < n; ++i) o[i] = fn(p, a, b[i]);
        });
    return kTfLiteOk;
  }
  if (!BroadcastBinaryFunction4DSlow(shape1, x, shape2, y, outputShape, out, element)) {
    return ReportBroadcastRankLimit(context, file, op, 4, t.output);
  }
  return kTfLiteOk;
}

}  // namespace tflite::ops::custom
