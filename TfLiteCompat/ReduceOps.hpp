// The reduction templates of the kernel interface: a generic fold over a
// list of axes, the integer and float means, the rescaling 8-bit mean or
// sum, the quantized product and the 4-D means over height and width.
// Element counts are 64-bit; a count that does not fit fails the routine
// instead of wrapping.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "TfLiteCompat/CppMath.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"

namespace tflite {

// The parameter record of the 4-D means: the axis count and up to four axes.
struct MeanParams {
  int8_t axis_count;
  int16_t axis[4];
};

namespace reference_ops {

// Product of `count` dimensions into *total; false on overflow or a
// negative dimension.
inline bool ElementCount(const int* dims, int count, uint64_t* total) {
  uint64_t n = 1;
  for (int i = 0; i < count; ++i) {
    if (dims[i] < 0) return false;
    const uint64_t d = static_cast<uint64_t>(dims[i]);
    if (d != 0 && n > std::numeric_limits<uint64_t>::max() / d) return false;
    n *= d;
  }
  *total = n;
  return true;
}

inline bool HasZeroDimension(const int* dims, int count) {
  for (int i = 0; i < count; ++i) {
    if (dims[i] == 0) return true;
  }
  return false;
}

// Negative axes count from the end; an axis outside the rank fails;
// repeats are kept once, in the order of first appearance. A rank-0 input
// resolves no axis.
inline bool ResolveAxis(int numDims, const int* axis, int64_t numAxis, int* resolved, int* numResolved) {
  *numResolved = 0;
  if (numDims == 0) return true;
  for (int64_t i = 0; i < numAxis; ++i) {
    int current = axis[i] < 0 ? axis[i] + numDims : axis[i];
    if (current < 0 || current >= numDims) return false;
    bool seen = false;
    for (int j = 0; j < *numResolved; ++j) seen = seen || resolved[j] == current;
    if (!seen) resolved[(*numResolved)++] = current;
  }
  return true;
}

// Advances a row-major index counter over dims; false after the last.
inline bool NextIndex(int numDims, const int* dims, int* index) {
  for (int i = numDims - 1; i >= 0; --i) {
    if (++index[i] < dims[i]) return true;
    index[i] = 0;
  }
  return false;
}

// Row-major offset of `index` over the dimensions that are not reduced.
inline uint64_t ReducedOutputOffset(int numDims, const int* dims, const int* index, int numResolved,
                                    const int* resolved) {
  uint64_t offset = 0;
  for (int i = 0; i < numDims; ++i) {
    bool reduced = false;
    for (int j = 0; j < numResolved; ++j) reduced = reduced || resolved[j] == i;
    if (!reduced) offset = offset * static_cast<uint64_t>(dims[i]) + static_cast<uint64_t>(index[i]);
  }
  return offset;
}

// Calls fold(outputOffset, element) for every input element in row-major
// order. The input has no zero dimension.
template <typename In, typename Fold>
void ForEachReduced(const In* input, const int* dims, int numDims, int* tempIndex, const int* resolved, int numResolved,
                    Fold fold) {
  for (int i = 0; i < numDims; ++i) tempIndex[i] = 0;
  uint64_t position = 0;
  do {
    fold(ReducedOutputOffset(numDims, dims, tempIndex, numResolved, resolved), input[position++]);
  } while (NextIndex(numDims, dims, tempIndex));
}

// Every output element starts at initValue; every input element is folded
// into its output element with reducer(current, element).
template <typename T, typename Reducer>
bool ReduceGeneric(const T* input, const int* inputDims, int inputNumDims, T* output, const int* outputDims,
                   int outputNumDims, const int* axis, int64_t numAxis, bool /*keepDims*/, int* tempIndex,
                   int* resolvedAxis, T initValue, Reducer reducer) {
  uint64_t numOutputs = 0;
  if (!ElementCount(outputDims, outputNumDims, &numOutputs)) return false;
  std::fill(output, output + numOutputs, initValue);
  if (HasZeroDimension(inputDims, inputNumDims)) return true;
  int numResolved = 0;
  if (!ResolveAxis(inputNumDims, axis, numAxis, resolvedAxis, &numResolved)) return false;
  ForEachReduced(input, inputDims, inputNumDims, tempIndex, resolvedAxis, numResolved,
                 [&](uint64_t o, T x) { output[o] = reducer(output[o], x); });
  return true;
}

// The number of input elements folded into one output element.
inline bool ReducedCount(const int* inputDims, const int* resolved, int numResolved, uint64_t* count) {
  uint64_t n = 1;
  for (int j = 0; j < numResolved; ++j) {
    const uint64_t d = static_cast<uint64_t>(inputDims[resolved[j]]);
    if (d != 0 && n > std::numeric_limits<uint64_t>::max() / d) return false;
    n *= d;
  }
  *count = n;
  return true;
}

// Sums into U accumulators, then output = sum / N (integer division
// truncating toward zero, or float division for float accumulators).
template <typename T, typename U>
bool Mean(const T* input, const int* inputDims, int inputNumDims, T* output, const int* outputDims, int outputNumDims,
          const int* axis, int64_t numAxis, bool /*keepDims*/, int* tempIndex, int* resolvedAxis, U* tempSum) {
  uint64_t numOutputs = 0;
  if (!ElementCount(outputDims, outputNumDims, &numOutputs)) return false;
  std::fill(output, output + numOutputs, T(0));
  std::fill(tempSum, tempSum + numOutputs, U(0));
  if (HasZeroDimension(inputDims, inputNumDims)) return true;
  int numResolved = 0;
  if (!ResolveAxis(inputNumDims, axis, numAxis, resolvedAxis, &numResolved)) return false;
  ForEachReduced(input, inputDims, inputNumDims, tempIndex, resolvedAxis, numResolved,
                 [&](uint64_t o, T x) { tempSum[o] += static_cast<U>(x); });
  uint64_t n = 0;
  if (!ReducedCount(inputDims, resolvedAxis, numResolved, &n)) return false;
  for (uint64_t i = 0; i < numOutputs; ++i) {
    output[i] = static_cast<T>(tempSum[i] / static_cast<U>(n));
  }
  return true;
}

// The rescaling mean (computeSum false) or sum (true) of 8- or 16-bit
// quantized data with U accumulators:
//   sum:  out = zpOut + round(float(acc) * scale + bias), bias = -zpIn * scale * N
//   mean: out = round(float(acc) / N * scale + bias) + zpOut, bias = -zpIn * scale
// with scale = scaleIn / scaleOut in single precision, rounding half away
// from zero and saturating to T.
template <typename T, typename U>
bool QuantizedMeanOrSum(const T* input, int32_t inputZeroPoint, float inputScale, const int* inputDims,
                        int inputNumDims, T* output, int32_t outputZeroPoint, float outputScale, const int* outputDims,
                        int outputNumDims, const int* axis, int64_t numAxis, bool /*keepDims*/, int* tempIndex,
                        int* resolvedAxis, U* tempSum, bool computeSum) {
  uint64_t numOutputs = 0;
  if (!ElementCount(outputDims, outputNumDims, &numOutputs)) return false;
  std::fill(output, output + numOutputs, T(0));
  std::fill(tempSum, tempSum + numOutputs, U(0));
  if (HasZeroDimension(inputDims, inputNumDims)) return true;
  int numResolved = 0;
  if (!ResolveAxis(inputNumDims, axis, numAxis, resolvedAxis, &numResolved)) return false;
  ForEachReduced(input, inputDims, inputNumDims, tempIndex, resolvedAxis, numResolved,
                 [&](uint64_t o, T x) { tempSum[o] += static_cast<U>(x); });
  uint64_t n = 0;
  if (!ReducedCount(inputDims, resolvedAxis, numResolved, &n)) return false;
  const float scale = inputScale / outputScale;
  constexpr float kMin = static_cast<float>(std::numeric_limits<T>::min());
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  for (uint64_t i = 0; i < numOutputs; ++i) {
    float scaled = 0;
    if (computeSum) {
      const float bias = -static_cast<float>(inputZeroPoint) * scale * static_cast<float>(n);
      scaled = static_cast<float>(tempSum[i]) * scale + bias;
    } else {
      const float bias = -static_cast<float>(inputZeroPoint) * scale;
      scaled = static_cast<float>(tempSum[i]) / static_cast<float>(n) * scale + bias;
    }
    // A sum and zero-point term that each pass float's range leave NaN:
    // the real value, from the centred sum in double, then saturates.
    if (std::isnan(scaled)) {
      const double centred = static_cast<double>(tempSum[i]) - static_cast<double>(inputZeroPoint) * n;
      const double ratio = static_cast<double>(inputScale) / outputScale / (computeSum ? 1.0 : static_cast<double>(n));
      scaled = static_cast<float>(std::clamp(centred * ratio, -1e30, 1e30));
    }
    // Saturated: a scale ratio past float's range makes the value infinite.
    const float value = static_cast<float>(int64_t{SaturatingCastToInt32(std::round(scaled))} + outputZeroPoint);
    output[i] = static_cast<T>(std::min(std::max(value, kMin), kMax));
  }
  return true;
}

// The quantized product: each accumulator starts with the first element
// reaching it (minus the input zero point) and takes every further element
// through the accumulator form of the quantized multiply; the result is the
// accumulator rescaled once more plus the output zero point, saturated.
template <typename T>
bool QuantizedReduceProd(const T* input, int32_t inputZeroPoint, const RuntimeShape& inputShape, T* output,
                         int32_t outputZeroPoint, const RuntimeShape& outputShape, const int* axis, int64_t numAxis,
                         bool /*keepDims*/, int* tempIndex, int* resolvedAxis, int32_t* tempProd,
                         int32_t scalingMultiplier, int scalingShift) {
  const int inputNumDims = inputShape.DimensionsCount();
  const int* inputDims = inputShape.DimsData();
  uint64_t numOutputs = 0;
  if (!ElementCount(outputShape.DimsData(), outputShape.DimensionsCount(), &numOutputs)) return false;
  int numResolved = 0;
  if (!ResolveAxis(inputNumDims, axis, numAxis, resolvedAxis, &numResolved)) return false;
  if (HasZeroDimension(inputDims, inputNumDims)) return true;
  // Which accumulators have taken their first element.
  std::fill(tempProd, tempProd + numOutputs, std::numeric_limits<int32_t>::min());
  for (uint64_t i = 0; i < numOutputs; ++i) output[i] = 0;  // marks "no element yet"
  ForEachReduced(input, inputDims, inputNumDims, tempIndex, resolvedAxis, numResolved, [&](uint64_t o, T x) {
    const int32_t centred = static_cast<int32_t>(x) - inputZeroPoint;
    if (output[o] == 0) {
      tempProd[o] = centred;
      output[o] = 1;
    } else {
      tempProd[o] =
          MultiplyByQuantizedMultiplier(static_cast<int64_t>(tempProd[o]) * centred, scalingMultiplier, scalingShift);
    }
  });
  for (uint64_t i = 0; i < numOutputs; ++i) {
    const int32_t value =
        MultiplyByQuantizedMultiplier(static_cast<int64_t>(tempProd[i]), scalingMultiplier, scalingShift) +
        outputZeroPoint;
    output[i] = static_cast<T>(
        std::min<int32_t>(std::max<int32_t>(value, std::numeric_limits<T>::min()), std::numeric_limits<T>::max()));
  }
  return true;
}

// 4-D float mean over height and width: output [N, 1, 1, C]. Each channel
// sums over h, and within it over w; the channels run side by side so that
// the input is read in memory order.
inline void Mean(const MeanParams& /*op*/, const RuntimeShape& inputShape, const float* input,
                 const RuntimeShape& /*outputShape*/, float* output) {
  const int batches = inputShape.Dims(0), height = inputShape.Dims(1), width = inputShape.Dims(2),
            depth = inputShape.Dims(3);
  const int64_t plane = static_cast<int64_t>(height) * width;
  for (int b = 0; b < batches; ++b) {
    float* sum = output + static_cast<int64_t>(b) * depth;
    std::fill(sum, sum + depth, 0.0f);
    const float* in = input + static_cast<int64_t>(b) * plane * depth;
    for (int64_t p = 0; p < plane; ++p) {
      for (int d = 0; d < depth; ++d) sum[d] += in[p * depth + d];
    }
    for (int d = 0; d < depth; ++d) sum[d] /= static_cast<float>(height * width);
  }
}

// 4-D uint8 mean over height and width with float scales folded into one
// multiplier and a bias.
inline void Mean(const MeanParams& /*op*/, const RuntimeShape& inputShape, const uint8_t* input, int32_t inputZeroPoint,
                 float inputScale, const RuntimeShape& /*outputShape*/, uint8_t* output, int32_t outputZeroPoint,
                 float outputScale) {
  const int batches = inputShape.Dims(0), height = inputShape.Dims(1), width = inputShape.Dims(2),
            depth = inputShape.Dims(3);
  const int count = height * width;
  const float ratio = inputScale / (static_cast<float>(count) * outputScale);
  float t = static_cast<float>(inputZeroPoint) * inputScale / outputScale;
  t = t > 0 ? t + 0.5f : t - 0.5f;
  if (!std::isfinite(ratio) || !(std::fabs(t) < 1073741824.0f)) {
    // A ratio past float's range, or a zero-point term past the fixed-point
    // bias: the centred mean in double, rounded half away and saturated.
    const double exactRatio = static_cast<double>(inputScale) / (static_cast<double>(count) * outputScale);
    for (int b = 0; b < batches; ++b) {
      for (int d = 0; d < depth; ++d) {
        int64_t centred = 0;
        for (int p = 0; p < count; ++p) {
          centred += input[(static_cast<int64_t>(b) * count + p) * depth + d] - int64_t{inputZeroPoint};
        }
        const double code =
            std::round(std::clamp(static_cast<double>(centred) * exactRatio, -1e30, 1e30)) + outputZeroPoint;
        output[static_cast<int64_t>(b) * depth + d] = static_cast<uint8_t>(std::clamp(code, 0.0, 255.0));
      }
    }
    return;
  }
  const int32_t bias = outputZeroPoint - static_cast<int32_t>(t);
  int32_t multiplier = 0;
  int shift = 0;
  QuantizeMultiplier(static_cast<double>(ratio), &multiplier, &shift);
  for (int b = 0; b < batches; ++b) {
    for (int d = 0; d < depth; ++d) {
      int32_t acc = 0;
      for (int h = 0; h < height; ++h) {
        for (int w = 0; w < width; ++w) acc += input[((static_cast<int64_t>(b) * height + h) * width + w) * depth + d];
      }
      // In 64 bits: a saturated product plus the bias must not wrap.
      const int64_t code = int64_t{MultiplyByQuantizedMultiplier(acc, multiplier, shift)} + bias;
      output[static_cast<int64_t>(b) * depth + d] = static_cast<uint8_t>(std::clamp<int64_t>(code, 0, 255));
    }
  }
}

}  // namespace reference_ops

namespace reference_integer_ops {

// 4-D int8 / int16 mean over height and width: the centred sum rescaled,
// divided by H x W rounding halves away from zero, saturated to T.
template <typename T>
void Mean(const MeanParams& /*op*/, int32_t multiplier, int32_t shift, const RuntimeShape& inputShape, const T* input,
          int32_t inputZeroPoint, const RuntimeShape& /*outputShape*/, T* output, int32_t outputZeroPoint) {
  const int batches = inputShape.Dims(0), height = inputShape.Dims(1), width = inputShape.Dims(2),
            depth = inputShape.Dims(3);
  const int32_t n = height * width;
  for (int b = 0; b < batches; ++b) {
    for (int d = 0; d < depth; ++d) {
      int32_t acc = 0;
      for (int h = 0; h < height; ++h) {
        for (int w = 0; w < width; ++w) {
          acc += input[((static_cast<int64_t>(b) * height + h) * width + w) * depth + d] - inputZeroPoint;
        }
      }
      acc = MultiplyByQuantizedMultiplier(acc, multiplier, shift);
      acc = acc > 0 ? (acc + n / 2) / n : (acc - n / 2) / n;
      acc += outputZeroPoint;
      acc = std::min<int32_t>(std::max<int32_t>(acc, std::numeric_limits<T>::min()), std::numeric_limits<T>::max());
      output[static_cast<int64_t>(b) * depth + d] = static_cast<T>(acc);
    }
  }
}

}  // namespace reference_integer_ops

namespace optimized_ops {

// Float mean over any axes; one axis that is the last sums each contiguous
// run directly.
inline bool MeanGeneral(const float* input, const int* inputDims, int inputNumDims, float* output,
                        const int* outputDims, int outputNumDims, const int* axis, int64_t numAxis, bool keepDims,
                        int* tempIndex, int* resolvedAxis, float* tempSum) {
  if (numAxis == 1 && inputNumDims > 0 && axis[0] == inputNumDims - 1) {
    uint64_t total = 0;
    if (!reference_ops::ElementCount(inputDims, inputNumDims, &total)) return false;
    const uint64_t last = static_cast<uint64_t>(inputDims[inputNumDims - 1]);
    if (last == 0) return true;
    for (uint64_t row = 0; row < total / last; ++row) {
      float sum = 0;
      for (uint64_t k = 0; k < last; ++k) sum += input[row * last + k];
      output[row] = sum / static_cast<float>(last);
    }
    return true;
  }
  return reference_ops::Mean(input, inputDims, inputNumDims, output, outputDims, outputNumDims, axis, numAxis, keepDims,
                             tempIndex, resolvedAxis, tempSum);
}

}  // namespace optimized_ops

}  // namespace tflite
