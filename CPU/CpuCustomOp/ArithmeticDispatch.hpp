// How the add and multiply kernels walk their two inputs: a flat loop when
// the shapes agree once extended, a dedicated N-dimensional walk for the
// float outputs of five (and, for multiply, six) dimensions, the five-fold
// walk for the two fast broadcast categories, and the 4-D walk for the rest;
// which outputs take which walks, and the wrapping integer sum and product.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

namespace tflite::ops::custom {

struct ArithmeticWalks {
  int dedicatedWalkMaxRank;  // outputs of rank 5 up to this take their own walk; 0 for none
  bool fiveFold;             // the fast categories take the five-fold walk
};

// Without quantization only float outputs take the dedicated walk (up to
// floatDedicatedWalkMaxRank) and the five-fold walk.
template <typename T>
constexpr ArithmeticWalks UnquantizedWalks(int floatDedicatedWalkMaxRank) {
  return {std::is_same_v<T, float> ? floatDedicatedWalkMaxRank : 0, std::is_same_v<T, float>};
}

// Quantized outputs take no dedicated walk, and int16 broadcasts take the
// 4-D walk in every category.
template <typename T>
constexpr ArithmeticWalks QuantizedWalks() {
  return {0, !std::is_same_v<T, int16_t>};
}

// Integer sums and products wrap in two's complement instead of overflowing.
template <typename T>
T WrappingAdd(T a, T b) {
  if constexpr (std::numeric_limits<T>::is_integer) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
  } else {
    return static_cast<T>(a + b);
  }
}

template <typename T>
T WrappingMultiply(T a, T b) {
  if constexpr (std::numeric_limits<T>::is_integer) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
  } else {
    return a * b;
  }
}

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
