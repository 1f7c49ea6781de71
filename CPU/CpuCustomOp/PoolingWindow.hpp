// The input window of one output pixel of a 2-D pooling, clipped to the
// input, and the divisor of an average over it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tflite::ops::custom {

// A width and a height; naming both keeps the two axes from being swapped.
struct Extent2D {
  int32_t width;
  int32_t height;
};

// The window of a 2-D pooling: its size, step and the padding before the
// first row and column.
struct PoolingWindowParams {
  Extent2D filter;
  Extent2D stride;
  Extent2D padding;
  bool countPadForEdges;  // an average divides by the padded window area
};

// The spatial sizes of one NHWC batch of a pooling and its channel count.
struct PoolingShape {
  Extent2D input;
  Extent2D output;
  int32_t depth;
};

struct PoolingWindow {
  int32_t rowBegin, rowEnd;  // input rows read: [rowBegin, rowEnd)
  int32_t colBegin, colEnd;  // input columns read
  int32_t divisor;           // valid count, or the padded area with count-pad

  bool empty() const { return rowBegin >= rowEnd || colBegin >= colEnd; }
};

// The window of output pixel (oy, ox) over an input of the given size.
inline PoolingWindow poolingWindow(const PoolingWindowParams& params, Extent2D input, int32_t oy, int32_t ox) {
  const int32_t hstart = params.stride.height * oy - params.padding.height;
  const int32_t wstart = params.stride.width * ox - params.padding.width;
  PoolingWindow w;
  w.rowBegin = std::max(hstart, 0);
  w.rowEnd = std::min(input.height, hstart + params.filter.height);
  w.colBegin = std::max(wstart, 0);
  w.colEnd = std::min(input.width, wstart + params.filter.width);
  if (params.countPadForEdges) {
    // The window clipped to the padded input: padding cells count, cells
    // beyond the far padding do not.
    const int32_t rows = std::min(input.height + params.padding.height, hstart + params.filter.height) - hstart;
    const int32_t cols = std::min(input.width + params.padding.width, wstart + params.filter.width) - wstart;
    w.divisor = (rows > 0 && cols > 0) ? rows * cols : 0;
  } else {
    w.divisor = w.empty() ? 0 : (w.rowEnd - w.rowBegin) * (w.colEnd - w.colBegin);
  }
  return w;
}

}  // namespace tflite::ops::custom
