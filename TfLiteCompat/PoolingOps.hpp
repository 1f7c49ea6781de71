// 2-D pooling templates over NHWC integer tensors, on the calling thread:
// max pooling of any integer type and the rounded average of the signed
// types. Windows are clipped to the input; padded cells take no part.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "TfLiteCompat/RuntimeShape.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite {

namespace pooling_detail {

// The input rows (or columns) that output index `out` reads: [begin, end).
struct WindowSpan {
  int begin;
  int end;
};

inline WindowSpan windowSpan(int out, int stride, int padding, int filter, int inputSize) {
  const int origin = out * stride - padding;
  return {std::max(origin, 0), std::min(origin + filter, inputSize)};
}

// Calls visit(batch, outY, outX, rows, cols) for every output pixel; false
// as soon as a visit returns false.
template <typename Visit>
bool forEachOutputPixel(const PoolParams& params, const RuntimeShape& input, const RuntimeShape& output, Visit visit) {
  const int batches = std::min(input.Dims(0), output.Dims(0));
  for (int b = 0; b < batches; ++b) {
    for (int oy = 0; oy < output.Dims(1); ++oy) {
      const WindowSpan rows =
          windowSpan(oy, params.stride_height, params.padding_values.height, params.filter_height, input.Dims(1));
      for (int ox = 0; ox < output.Dims(2); ++ox) {
        const WindowSpan cols =
            windowSpan(ox, params.stride_width, params.padding_values.width, params.filter_width, input.Dims(2));
        if (!visit(b, oy, ox, rows, cols)) return false;
      }
    }
  }
  return true;
}

// The channels both shapes hold.
inline int commonDepth(const RuntimeShape& input, const RuntimeShape& output) {
  return std::min(input.Dims(3), output.Dims(3));
}

template <typename T>
T clampToActivation(int32_t value, const PoolParams& params) {
  return static_cast<T>(std::min(std::max(value, params.quantized_activation_min), params.quantized_activation_max));
}

// Channels innermost: each input pixel of a window is one contiguous run,
// and the maximum of a run against the output pixel is one vector step.
// A maximum does not depend on the order its inputs are taken in.
template <typename T>
void maxPool(const PoolParams& params, const RuntimeShape& inputShape, const T* input, const RuntimeShape& outputShape,
             T* output) {
  const int depth = commonDepth(inputShape, outputShape);
  forEachOutputPixel(params, inputShape, outputShape, [&](int b, int oy, int ox, WindowSpan rows, WindowSpan cols) {
    T* const out = output + Offset(outputShape, b, oy, ox, 0);
    std::fill(out, out + depth, std::numeric_limits<T>::lowest());
    for (int y = rows.begin; y < rows.end; ++y) {
      for (int x = cols.begin; x < cols.end; ++x) {
        const T* const in = input + Offset(inputShape, b, y, x, 0);
        for (int c = 0; c < depth; ++c) out[c] = std::max(out[c], in[c]);
      }
    }
    for (int c = 0; c < depth; ++c) out[c] = clampToActivation<T>(out[c], params);
    return true;
  });
}

// Rounds half away from zero. False, with the output partly written, when
// an output window holds no input element.
template <typename T>
bool averagePool(const PoolParams& params, const RuntimeShape& inputShape, const T* input,
                 const RuntimeShape& outputShape, T* output) {
  const int depth = commonDepth(inputShape, outputShape);
  return forEachOutputPixel(params, inputShape, outputShape,
                            [&](int b, int oy, int ox, WindowSpan rows, WindowSpan cols) {
                              if (depth <= 0) return true;
                              if (rows.end <= rows.begin || cols.end <= cols.begin) return false;
                              const int count = (rows.end - rows.begin) * (cols.end - cols.begin);
                              for (int c = 0; c < depth; ++c) {
                                int32_t sum = 0;
                                for (int y = rows.begin; y < rows.end; ++y) {
                                  for (int x = cols.begin; x < cols.end; ++x) {
                                    sum += input[Offset(inputShape, b, y, x, c)];
                                  }
                                }
                                const int32_t average = sum > 0 ? (sum + count / 2) / count : (sum - count / 2) / count;
                                output[Offset(outputShape, b, oy, ox, c)] = clampToActivation<T>(average, params);
                              }
                              return true;
                            });
}

}  // namespace pooling_detail

namespace reference_ops {

inline void MaxPool(const PoolParams& params, const RuntimeShape& inputShape, const uint8_t* input,
                    const RuntimeShape& outputShape, uint8_t* output) {
  pooling_detail::maxPool(params, inputShape, input, outputShape, output);
}

}  // namespace reference_ops

namespace reference_integer_ops {

inline void MaxPool(const PoolParams& params, const RuntimeShape& inputShape, const int8_t* input,
                    const RuntimeShape& outputShape, int8_t* output) {
  pooling_detail::maxPool(params, inputShape, input, outputShape, output);
}

inline void MaxPool(const PoolParams& params, const RuntimeShape& inputShape, const int16_t* input,
                    const RuntimeShape& outputShape, int16_t* output) {
  pooling_detail::maxPool(params, inputShape, input, outputShape, output);
}

inline bool AveragePool(const PoolParams& params, const RuntimeShape& inputShape, const int8_t* input,
                        const RuntimeShape& outputShape, int8_t* output) {
  return pooling_detail::averagePool(params, inputShape, input, outputShape, output);
}

inline bool AveragePool(const PoolParams& params, const RuntimeShape& inputShape, const int16_t* input,
                        const RuntimeShape& outputShape, int16_t* output) {
  return pooling_detail::averagePool(params, inputShape, input, outputShape, output);
}

}  // namespace reference_integer_ops

// The 8-bit signed average has no faster form here: the reference loop.
namespace optimized_integer_ops {

using reference_integer_ops::AveragePool;

}  // namespace optimized_integer_ops

}  // namespace tflite
