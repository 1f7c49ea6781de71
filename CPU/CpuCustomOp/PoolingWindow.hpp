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

// The window of a 2-D pooling: its size, step, the padding before the first
// row and column and how much more (or less) padding follows the last ones.
struct PoolingWindowParams {
  Extent2D filter;
  Extent2D stride;
  Extent2D padding;
  bool countPadForEdges;         // an average divides by the padded window area
  Extent2D paddingOffset{0, 0};  // padding after the input minus padding before it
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
  int64_t divisor;           // valid count, or the padded area with count-pad

  bool empty() const { return rowBegin >= rowEnd || colBegin >= colEnd; }
};

// The window of output pixel (oy, ox) over an input of the given size.
// Positions and areas are formed in 64 bits: a stride near INT32_MAX took
// the window's end past int, and a padded window of 65536 x 65536 cells
// its area. A window that starts past the input is empty either way, so
// its begin is held at the input's end; one that ends before the input
// ends where it begins. The extents are never negative: the hot loops
// take them as counts (two negative ones made a positive area and read
// before the input).
inline PoolingWindow poolingWindow(const PoolingWindowParams& params, Extent2D input, int32_t oy, int32_t ox) {
  const int64_t hstart = int64_t{params.stride.height} * oy - params.padding.height;
  const int64_t wstart = int64_t{params.stride.width} * ox - params.padding.width;
  const int64_t hend = hstart + params.filter.height;
  const int64_t wend = wstart + params.filter.width;
  PoolingWindow w;
  w.rowBegin = static_cast<int32_t>(std::clamp<int64_t>(hstart, 0, input.height));
  w.rowEnd = static_cast<int32_t>(std::clamp<int64_t>(hend, w.rowBegin, input.height));
  w.colBegin = static_cast<int32_t>(std::clamp<int64_t>(wstart, 0, input.width));
  w.colEnd = static_cast<int32_t>(std::clamp<int64_t>(wend, w.colBegin, input.width));
  if (params.countPadForEdges) {
    // The window clipped to the padded input: padding cells count, cells
    // beyond the far padding do not. The far padding is the one declared
    // after the input, which need not equal the padding before it.
    const int64_t rowsEnd = int64_t{input.height} + params.padding.height + params.paddingOffset.height;
    const int64_t colsEnd = int64_t{input.width} + params.padding.width + params.paddingOffset.width;
    const int64_t rows = std::min<int64_t>(rowsEnd, hend) - hstart;
    const int64_t cols = std::min<int64_t>(colsEnd, wend) - wstart;
    w.divisor = (rows > 0 && cols > 0) ? rows * cols : 0;
  } else {
    w.divisor = w.empty() ? 0 : int64_t{w.rowEnd - w.rowBegin} * (w.colEnd - w.colBegin);
  }
  return w;
}

}  // namespace tflite::ops::custom
