// Broadcast walks of the two- and three-input element-wise operators: the
// N-dimensional descriptions (strides 0 along a broadcast dimension), the
// classification of two shapes into the categories the five-fold walk
// serves, and the walks themselves. Every walk has a rank limit; a caller
// that passes a shape beyond it gets false back and nothing is written.
#pragma once

#include <algorithm>
#include <cstdint>

#include "TfLiteCompat/RuntimeShape.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite {

template <int N>
struct NdArrayDesc {
  int extents[N];
  int strides[N];  // row-major; 0 where the input repeats its one element
};

// Row-major description of a shape extended to N dimensions by leading 1s.
// The caller has checked that the shape has at most N dimensions.
template <int N>
void CopyDimsToDesc(const RuntimeShape& shape, NdArrayDesc<N>* desc) {
  const RuntimeShape extended = RuntimeShape::ExtendedShape(N, shape);
  int stride = 1;
  for (int i = N - 1; i >= 0; --i) {
    desc->extents[i] = extended.Dims(i);
    desc->strides[i] = stride;
    stride *= extended.Dims(i);
  }
}

// Descriptions of inputs that broadcast together: along a dimension where
// the extents differ, an input of extent 1 reads its one element again.
template <int N>
void NdArrayDescsForElementwiseBroadcast(const RuntimeShape& shape0, const RuntimeShape& shape1, NdArrayDesc<N>* desc0,
                                         NdArrayDesc<N>* desc1) {
  CopyDimsToDesc(shape0, desc0);
  CopyDimsToDesc(shape1, desc1);
  for (int i = 0; i < N; ++i) {
    const int e0 = desc0->extents[i];
    const int e1 = desc1->extents[i];
    if (e0 == e1) continue;
    if (e0 == 1) {
      desc0->strides[i] = 0;
      desc0->extents[i] = e1;
    } else if (e1 == 1) {
      desc1->strides[i] = 0;
      desc1->extents[i] = e0;
    }
  }
}

// Three inputs: in each dimension whose extents are not all equal, an input
// of extent 1 takes the common extent (the last input's when it is not 1,
// else the second's, else the first's) and stride 0.
template <int N>
void NdArrayDescsForElementwiseBroadcast(const RuntimeShape& shape0, const RuntimeShape& shape1,
                                         const RuntimeShape& shape2, NdArrayDesc<N>* desc0, NdArrayDesc<N>* desc1,
                                         NdArrayDesc<N>* desc2) {
  CopyDimsToDesc(shape0, desc0);
  CopyDimsToDesc(shape1, desc1);
  CopyDimsToDesc(shape2, desc2);
  for (int i = 0; i < N; ++i) {
    NdArrayDesc<N>* descs[3] = {desc0, desc1, desc2};
    const int e0 = desc0->extents[i];
    const int e1 = desc1->extents[i];
    const int e2 = desc2->extents[i];
    if (e0 == e1 && e1 == e2) continue;
    const int common = e2 != 1 ? e2 : (e1 != 1 ? e1 : e0);
    for (NdArrayDesc<N>* desc : descs) {
      if (desc->extents[i] == 1) {
        desc->strides[i] = 0;
        desc->extents[i] = common;
      }
    }
  }
}

template <typename... Shapes>
bool AllRanksAtMost(int limit, const Shapes&... shapes) {
  return ((shapes.DimensionsCount() <= limit) && ...);
}

// Calls row(output offset, base) for every row of an output of the given
// extents, in row-major order: a row spans the last dimension's
// extents[N - 1] elements, its element i at output offset + i and, in
// input k, at base[k] + i × descs[k].strides[N - 1].
template <int N, int Inputs, typename Fn>
void ForEachBroadcastRow(const int (&extents)[N], const NdArrayDesc<N> (&descs)[Inputs], Fn row) {
  static_assert(N >= 1, "a walk has at least one dimension");
  for (int d = 0; d < N; ++d) {
    if (extents[d] <= 0) return;
  }
  int index[N] = {};
  int outputOffset = 0;
  for (;;) {
    int base[Inputs];
    for (int k = 0; k < Inputs; ++k) {
      base[k] = 0;
      for (int d = 0; d < N - 1; ++d) base[k] += index[d] * descs[k].strides[d];
    }
    row(outputOffset, static_cast<const int(&)[Inputs]>(base));
    outputOffset += extents[N - 1];
    int d = N - 2;
    while (d >= 0 && ++index[d] == extents[d]) {
      index[d] = 0;
      --d;
    }
    if (d < 0) return;
  }
}

// Calls fn(output offset, offset in input 0, offset in input 1, ...) for
// every position of the output extended to N dimensions, in row-major
// order; the innermost dimension runs as one tight loop.
template <int N, int Inputs, typename Fn>
void ForEachBroadcastPosition(const RuntimeShape& outputShape, const NdArrayDesc<N> (&descs)[Inputs], Fn fn) {
  const RuntimeShape out = RuntimeShape::ExtendedShape(N, outputShape);
  int extents[N];
  for (int d = 0; d < N; ++d) extents[d] = out.Dims(d);
  const int inner = extents[N - 1];
  int innerStride[Inputs];
  for (int k = 0; k < Inputs; ++k) innerStride[k] = descs[k].strides[N - 1];
  ForEachBroadcastRow<N, Inputs>(extents, descs, [&](int outputOffset, const int(&base)[Inputs]) {
    for (int i = 0; i < inner; ++i) {
      if constexpr (Inputs == 2) {
        fn(outputOffset + i, base[0] + i * innerStride[0], base[1] + i * innerStride[1]);
      } else {
        fn(outputOffset + i, base[0] + i * innerStride[0], base[1] + i * innerStride[1], base[2] + i * innerStride[2]);
      }
    }
  });
}

// output = fn(input0, input1) over the N-dimensional broadcast; false when
// a shape has more than N dimensions.
template <int N, typename T0, typename T1, typename TOut, typename Fn>
bool BroadcastBinaryFunctionSlow(const RuntimeShape& shape0, const T0* data0, const RuntimeShape& shape1,
                                 const T1* data1, const RuntimeShape& outputShape, TOut* output, Fn fn) {
  if (!AllRanksAtMost(N, shape0, shape1, outputShape)) return false;
  NdArrayDesc<N> descs[2];
  NdArrayDescsForElementwiseBroadcast(shape0, shape1, &descs[0], &descs[1]);
  ForEachBroadcastPosition<N, 2>(outputShape, descs,
                                 [&](int o, int i0, int i1) { output[o] = fn(data0[i0], data1[i1]); });
  return true;
}

// The walk without a rank limit, for outputs of more dimensions than the
// fixed walks serve: calls row(output offset, offset in input 0, offset in
// input 1, count, step 0, step 1) for every row of the output in row-major
// order, a row being the last dimension's count elements, element i at
// output offset + i and at offset k + i × step k in input k (step 0 where
// the input repeats its one element there). Each row's offsets are worked
// out from its number, so no index array is kept.
template <typename Fn>
void ForEachBroadcastRowAnyRank(const RuntimeShape& shape0, const RuntimeShape& shape1, const RuntimeShape& outputShape,
                                Fn row) {
  const int rank = outputShape.DimensionsCount();
  if (rank == 0) {
    row(int64_t{0}, int64_t{0}, int64_t{0}, int64_t{1}, int64_t{0}, int64_t{0});
    return;
  }
  // Input k's extent along output dimension d (1 before its first one).
  const auto extentOf = [rank](const RuntimeShape& shape, int d) {
    const int lead = rank - shape.DimensionsCount();
    return d < lead ? 1 : shape.Dims(d - lead);
  };
  int64_t rows = 1;
  for (int d = 0; d < rank; ++d) {
    if (outputShape.Dims(d) <= 0) return;
    if (d < rank - 1) rows *= outputShape.Dims(d);
  }
  const int64_t inner = outputShape.Dims(rank - 1);
  const int64_t step0 = extentOf(shape0, rank - 1) == 1 ? 0 : 1;
  const int64_t step1 = extentOf(shape1, rank - 1) == 1 ? 0 : 1;
  for (int64_t r = 0; r < rows; ++r) {
    int64_t rest = r;
    int64_t stride0 = extentOf(shape0, rank - 1);
    int64_t stride1 = extentOf(shape1, rank - 1);
    int64_t base0 = 0;
    int64_t base1 = 0;
    for (int d = rank - 2; d >= 0; --d) {
      const int64_t extent = outputShape.Dims(d);
      const int64_t c = rest % extent;
      rest /= extent;
      const int e0 = extentOf(shape0, d);
      const int e1 = extentOf(shape1, d);
      if (e0 != 1) base0 += c * stride0;
      if (e1 != 1) base1 += c * stride1;
      stride0 *= e0;
      stride1 *= e1;
    }
    row(r * inner, base0, base1, inner, step0, step1);
  }
}

// output = fn(input0, input1) over the broadcast: the N-dimensional walk
// for shapes of up to N dimensions, the walk without a limit beyond.
template <int N, typename T0, typename T1, typename TOut, typename Fn>
void BroadcastBinaryFunctionAnyRank(const RuntimeShape& shape0, const T0* data0, const RuntimeShape& shape1,
                                    const T1* data1, const RuntimeShape& outputShape, TOut* output, Fn fn) {
  if (BroadcastBinaryFunctionSlow<N>(shape0, data0, shape1, data1, outputShape, output, fn)) return;
  ForEachBroadcastRowAnyRank(shape0, shape1, outputShape,
                             [&](int64_t o, int64_t i0, int64_t i1, int64_t count, int64_t step0, int64_t step1) {
                               for (int64_t i = 0; i < count; ++i) {
                                 output[o + i] = fn(data0[i0 + i * step0], data1[i1 + i * step1]);
                               }
                             });
}

// The four-dimensional form of the walk (TensorFlow Lite's
// BroadcastBinaryFunction4DSlow) and the five-dimensional one.
template <typename T0, typename T1, typename TOut, typename Fn>
bool BroadcastBinaryFunction4DSlow(const RuntimeShape& shape0, const T0* data0, const RuntimeShape& shape1,
                                   const T1* data1, const RuntimeShape& outputShape, TOut* output, Fn fn) {
  return BroadcastBinaryFunctionSlow<4>(shape0, data0, shape1, data1, outputShape, output, fn);
}

template <typename T0, typename T1, typename TOut, typename Fn>
bool BroadcastBinaryFunction5DSlow(const RuntimeShape& shape0, const T0* data0, const RuntimeShape& shape1,
                                   const T1* data1, const RuntimeShape& outputShape, TOut* output, Fn fn) {
  return BroadcastBinaryFunctionSlow<5>(shape0, data0, shape1, data1, outputShape, output, fn);
}

// Sorts a two-input broadcast into TensorFlow Lite's categories and, for
// the two fast ones, folds the extended shapes into the five extents of
// the five-fold walk (params->broadcast_shape). False when the shapes are
// equal once extended by leading 1s (no broadcast needed).
inline bool ProcessBroadcastShapes(const RuntimeShape& shape0, const RuntimeShape& shape1, ArithmeticParams* params) {
  const int dimsCount = std::max(shape0.DimensionsCount(), shape1.DimensionsCount());
  params->broadcast_category = BroadcastableOpCategory::kGenericBroadcast;
  const RuntimeShape extended0 = RuntimeShape::ExtendedShape(dimsCount, shape0);
  const RuntimeShape extended1 = RuntimeShape::ExtendedShape(dimsCount, shape1);
  if (extended0 == extended1) {
    params->broadcast_category = BroadcastableOpCategory::kNonBroadcast;
    return false;
  }
  for (int i = dimsCount - 1; i >= 0; --i) {
    if (extended0.Dims(i) == extended1.Dims(i)) continue;
    if (extended0.Dims(i) == 1) {
      params->broadcast_category = BroadcastableOpCategory::kFirstInputBroadcastsFast;
    } else if (extended1.Dims(i) == 1) {
      params->broadcast_category = BroadcastableOpCategory::kSecondInputBroadcastsFast;
    } else {
      return true;  // extents that do not broadcast: left to the generic walk
    }
    break;
  }
  const bool swap = params->broadcast_category == BroadcastableOpCategory::kSecondInputBroadcastsFast;
  const RuntimeShape& a = swap ? extended1 : extended0;
  const RuntimeShape& b = swap ? extended0 : extended1;
  int* y = params->broadcast_shape;
  for (int k = 0; k < 5; ++k) y[k] = 1;
  int i = dimsCount - 1;
  while (i >= 0 && a.Dims(i) == b.Dims(i)) y[4] *= b.Dims(i--);
  while (i >= 0 && a.Dims(i) == 1) y[3] *= b.Dims(i--);
  while (i >= 0 && a.Dims(i) == b.Dims(i)) y[2] *= a.Dims(i--);
  while (i >= 0 && b.Dims(i) == 1) y[1] *= a.Dims(i--);
  while (i >= 0 && a.Dims(i) == b.Dims(i)) y[0] *= b.Dims(i--);
  // Dimensions left over cannot be folded into five extents.
  if (i >= 0) params->broadcast_category = BroadcastableOpCategory::kGenericBroadcast;
  return true;
}

// The parameters seen from the other input: used when the second input is
// the one that broadcasts fast, so that the walk's first input is always
// the broadcasting one.
inline ArithmeticParams SwitchInputs(const ArithmeticParams& params) {
  ArithmeticParams switched = params;
  switched.input1_offset = params.input2_offset;
  switched.input1_multiplier = params.input2_multiplier;
  switched.input1_shift = params.input2_shift;
  switched.input2_offset = params.input1_offset;
  switched.input2_multiplier = params.input1_multiplier;
  switched.input2_shift = params.input1_shift;
  return switched;
}

// TensorFlow Lite's five-fold broadcast walk for the two fast categories:
// elementwise(n, params, a, b, out) combines two runs of n elements,
// scalar(n, params, a, b, out) one element of a with a run of b. Only for
// operations whose result does not depend on the order of the inputs
// (add, multiply, maximum, minimum).
template <typename T, typename Elementwise, typename Scalar>
void BinaryBroadcastFiveFold(const ArithmeticParams& unswitchedParams, const T* unswitchedInput1,
                             const T* unswitchedInput2, T* output, Elementwise elementwise, Scalar scalar) {
  const bool unswitched = unswitchedParams.broadcast_category == BroadcastableOpCategory::kFirstInputBroadcastsFast;
  const ArithmeticParams params = unswitched ? unswitchedParams : SwitchInputs(unswitchedParams);
  const T* input1 = unswitched ? unswitchedInput1 : unswitchedInput2;
  const T* input2Reset = unswitched ? unswitchedInput2 : unswitchedInput1;
  const int y0 = params.broadcast_shape[0];
  const int y1 = params.broadcast_shape[1];
  const int y2 = params.broadcast_shape[2];
  const int y3 = params.broadcast_shape[3];
  const int y4 = params.broadcast_shape[4];
  T* out = output;
  // input1 holds y0 * y1 * y2 * y4 elements (it repeats along y3), input2
  // y0 * y2 * y3 * y4 (it repeats along y1).
  for (int i0 = 0; i0 < y0; ++i0) {
    const T* input2 = input2Reset;
    for (int i1 = 0; i1 < y1; ++i1) {
      input2 = input2Reset;
      for (int i2 = 0; i2 < y2; ++i2) {
        if (y4 > 1) {
          for (int i3 = 0; i3 < y3; ++i3) {
            elementwise(y4, params, input1, input2, out);
            input2 += y4;
            out += y4;
          }
          input1 += y4;
        } else {
          scalar(y3, params, *input1, input2, out);
          input2 += y3;
          out += y3;
          input1 += 1;
        }
      }
    }
    input2Reset = input2;
  }
}

}  // namespace tflite
