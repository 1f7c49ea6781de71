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

// Calls visit(batch, outY, outX, channel, rows, cols) for every output
// element; false as soon as a visit returns false.
template <typename Visit>
bool forEachOutput(const PoolParams& params, const RuntimeShape& input, const RuntimeShape& output, Visit visit) {
  const int batches = std::min(input.Dims(0), output.Dims(0));
  const int depth = std::min(input.Dims(3), output.Dims(3));
  for (int b = 0; b < batches; ++b) {
    for (int oy = 0; oy < output.Dims(1); ++oy) {
      const WindowSpan rows =
          windowSpan(oy, params.stride_height, params.padding_values.height, params.filter_height, input.Dims(1));
      for (int ox = 0; ox < output.Dims(2); ++ox) {
        const WindowSpan cols =
            windowSpan(ox, params.stride_width, params.padding_values.width, params.filter_width, input.Dims(2));
        for (int c = 0; c < depth; ++c) {
          if (!visit(b, oy, ox, c, rows, cols)) return false;
        }
      }
    }
  }
  return true;
}

template <typename T>
T clampToActivation(int32_t value, const PoolParams& params) {
  return static_cast<T>(std::min(std::max(value, params.quantized_activation_min), params.quantized_activation_max));
}

template <typename T>
void maxPool(const PoolParams& params, const RuntimeShape& inputShape, const T* input, const RuntimeShape& outputShape,
             T* output) {
  forEachOutput(params, inputShape, outputShape, [&](int b, int oy, int ox, int c, WindowSpan rows, WindowSpan cols) {
    int32_t best = std::numeric_limits<T>::lowest();
    for (int y = rows.begin; y < rows.end; ++y) {
      for (int x = cols.begin; x < cols.end; ++x) {
        best = std::max<int32_t>(best, input[Offset(inputShape, b, y, x, c)]);
      }
    }
    output[Offset(outputShape, b, oy, ox, c)] = clampToActivation<T>(best, params);
    return true;
  });
}

// Rounds half away from zero. False, with the output partly written, when
// an output window holds no input element.
template <typename T>
bool averagePool(const PoolParams& params, const RuntimeShape& inputShape, const T* input,
                 const RuntimeShape& outputShape, T* output) {
  return forEachOutput(params, inputShape, outputShape,
                       [&](int b, int oy, int ox, int c, WindowSpan rows, WindowSpan cols) {
                         int32_t sum = 0;
                         int32_t count = 0;
                         for (int y = rows.begin; y < rows.end; ++y) {
                           for (int x = cols.begin; x < cols.end; ++x) {
                             sum += input[Offset(inputShape, b, y, x, c)];
                             ++count;
                           }
                         }
                         if (count == 0) return false;
                         const int32_t average = sum > 0 ? (sum + count / 2) / count : (sum - count / 2) / count;
                         output[Offset(outputShape, b, oy, ox, c)] = clampToActivation<T>(average, params);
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
