// How the add and multiply kernels walk their two inputs: a flat loop when
// the shapes agree once extended, a dedicated N-dimensional walk for the
// float outputs of five (and, for multiply, six) dimensions, the five-fold
// walk for the two fast broadcast categories, and the 4-D or 5-D walk (rows
// of the last dimension beyond five) for the rest;
// which outputs take which walks, and the wrapping integer sum and product.
// Float operations run on the selected variant's loop in each walk, and
// uint8 inputs of the output's shape on its 8-bit loops.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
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

// The loops a walk of EvalArithmetic runs: runs(n, params, a, b, out) over
// two runs of n elements, scalarFirst(n, params, a, b, out) with a one
// value, and broadcast<N>(params, shape1, x, shape2, y, outputShape, out)
// the N-dimensional walk (false beyond N dimensions), and
// broadcastAnyRank(params, shape1, x, shape2, y, outputShape, out) the
// same walk up to five dimensions and rows of the last one beyond.

// Element by element through fn(params, a, b).
template <typename T, typename Fn>
struct ElementLoops {
  Fn fn;
  void runs(int n, const ArithmeticParams& p, const T* a, const T* b, T* o) const {
    for (int i = 0; i < n; ++i) o[i] = fn(p, a[i], b[i]);
  }
  void scalarFirst(int n, const ArithmeticParams& p, T a, const T* b, T* o) const {
    for (int i = 0; i < n; ++i) o[i] = fn(p, a, b[i]);
  }
  template <int N>
  bool broadcast(const ArithmeticParams& p, const RuntimeShape& shape1, const T* x, const RuntimeShape& shape2,
                 const T* y, const RuntimeShape& outputShape, T* out) const {
    return BroadcastBinaryFunctionSlow<N>(shape1, x, shape2, y, outputShape, out,
                                          [this, &p](T a, T b) { return fn(p, a, b); });
  }
  void broadcastAnyRank(const ArithmeticParams& p, const RuntimeShape& shape1, const T* x, const RuntimeShape& shape2,
                        const T* y, const RuntimeShape& outputShape, T* out) const {
    BroadcastBinaryFunctionAnyRank<5>(shape1, x, shape2, y, outputShape, out,
                                      [this, &p](T a, T b) { return fn(p, a, b); });
  }
};

// Float operations on the selected variant's loop.
struct FloatLoops {
  FloatBinary f;
  void runs(int n, const ArithmeticParams&, const float* a, const float* b, float* o) const {
    floatBinaryRuns(f, n, a, b, o);
  }
  void scalarFirst(int n, const ArithmeticParams&, float a, const float* b, float* o) const {
    floatBinaryScalarFirst(f, n, a, b, o);
  }
  template <int N>
  bool broadcast(const ArithmeticParams&, const RuntimeShape& shape1, const float* x, const RuntimeShape& shape2,
                 const float* y, const RuntimeShape& outputShape, float* out) const {
    return floatBinaryBroadcast<N>(f, shape1, x, shape2, y, outputShape, out);
  }
  void broadcastAnyRank(const ArithmeticParams&, const RuntimeShape& shape1, const float* x, const RuntimeShape& shape2,
                        const float* y, const RuntimeShape& outputShape, float* out) const {
    floatBinaryBroadcastAnyRank<5>(f, shape1, x, shape2, y, outputShape, out);
  }
};

// out = the loops' operation of x and y; elementParams carries the
// quantization of the operation and, switched, serves the five-fold walk.
template <typename T, typename Loops>
TfLiteStatus EvalArithmeticLoops(const BinaryTensors& t, const ArithmeticParams& elementParams, ArithmeticWalks walks,
                                 const Loops& loops) {
  ArithmeticParams params = elementParams;
  const RuntimeShape shape1 = GetTensorShape(t.input1);
  const RuntimeShape shape2 = GetTensorShape(t.input2);
  const RuntimeShape outputShape = GetTensorShape(t.output);
  const T* x = GetTensorData<T>(t.input1);
  const T* y = GetTensorData<T>(t.input2);
  T* out = GetTensorData<T>(t.output);
  if (!ProcessBroadcastShapes(shape1, shape2, &params)) {
    loops.runs(outputShape.FlatSize(), elementParams, x, y, out);
    return kTfLiteOk;
  }
  // The walk follows the output's rank, which is the larger input rank.
  const int rank = outputShape.DimensionsCount();
  if (rank == 5 && walks.dedicatedWalkMaxRank >= 5) {
    loops.template broadcast<5>(elementParams, shape1, x, shape2, y, outputShape, out);
    return kTfLiteOk;
  }
  if (rank == 6 && walks.dedicatedWalkMaxRank >= 6) {
    loops.template broadcast<6>(elementParams, shape1, x, shape2, y, outputShape, out);
    return kTfLiteOk;
  }
  if (walks.fiveFold && params.broadcast_category != BroadcastableOpCategory::kGenericBroadcast) {
    BinaryBroadcastFiveFold(
        params, x, y, out,
        [&loops](int n, const ArithmeticParams& p, const T* a, const T* b, T* o) { loops.runs(n, p, a, b, o); },
        [&loops](int n, const ArithmeticParams& p, T a, const T* b, T* o) { loops.scalarFirst(n, p, a, b, o); });
    return kTfLiteOk;
  }
  // The rest walk element by element: outputs up to four dimensions as
  // they always did, five-dimensional ones as the other element-wise
  // kernels walk them, and more dimensions by rows of the last one.
  if (rank <= 4) {
    loops.template broadcast<4>(elementParams, shape1, x, shape2, y, outputShape, out);
  } else {
    loops.broadcastAnyRank(elementParams, shape1, x, shape2, y, outputShape, out);
  }
  return kTfLiteOk;
}

// out = fn(params, x, y) element by element.
template <typename T, typename Fn>
TfLiteStatus EvalArithmetic(const BinaryTensors& t, const ArithmeticParams& elementParams, ArithmeticWalks walks,
                            Fn fn) {
  return EvalArithmeticLoops<T>(t, elementParams, walks, ElementLoops<T, Fn>{fn});
}

// The inputs hold the output's elements in its order: their shapes agree
// once extended by leading 1s.
inline bool InputsAgree(const BinaryTensors& t) {
  ArithmeticParams shapes{};
  return !ProcessBroadcastShapes(GetTensorShape(t.input1), GetTensorShape(t.input2), &shapes);
}

// uint8 inputs of the output's shape through loop(count, a, b, params,
// out), an 8-bit loop of the selected variant, in runs on the workers.
template <typename Params>
void RunUint8Elements(const BinaryTensors& t, const Params& params,
                      void (*loop)(int64_t, const uint8_t*, const uint8_t*, const Params&, uint8_t*)) {
  constexpr int64_t kChunk = 16384;
  const uint8_t* a = GetTensorData<uint8_t>(t.input1);
  const uint8_t* b = GetTensorData<uint8_t>(t.input2);
  uint8_t* out = GetTensorData<uint8_t>(t.output);
  runInChunks(NumElements(t.output), kChunk,
              [&](int64_t first, int64_t count) { loop(count, a + first, b + first, params, out + first); });
}

}  // namespace tflite::ops::custom
