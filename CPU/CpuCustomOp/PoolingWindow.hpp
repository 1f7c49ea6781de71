// The input window of one output pixel of a 2-D pooling, clipped to the
// input, and the divisor of an average over it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tflite::ops::custom {

struct PoolingWindow {
  int32_t rowBegin, rowEnd;  // input rows read: [rowBegin, rowEnd)
  int32_t colBegin, colEnd;  // input columns read
  int32_t divisor;           // valid count, or the padded area with count-pad

  bool empty() const { return rowBegin >= rowEnd || colBegin >= colEnd; }
};

inline PoolingWindow poolingWindow(int32_t oy, int32_t ox, int32_t inputHeight, int32_t inputWidth,
                                   int32_t filterWidth, int32_t filterHeight, int32_t strideWidth,
                                   int32_t strideHeight, int32_t padWidth, int32_t padHeight, bool countPadForEdges) {
  const int32_t hstart = strideHeight * oy - padHeight;
  const int32_t wstart = strideWidth * ox - padWidth;
  PoolingWindow w;
  w.rowBegin = std::max(hstart, 0);
  w.rowEnd = std::min(inputHeight, hstart + filterHeight);
  w.colBegin = std::max(wstart, 0);
  w.colEnd = std::min(inputWidth, wstart + filterWidth);
  if (countPadForEdges) {
    // The window clipped to the padded input: padding cells count, cells
    // beyond the far padding do not.
    const int32_t rows = std::min(inputHeight + padHeight, hstart + filterHeight) - hstart;
    const int32_t cols = std::min(inputWidth + padWidth, wstart + filterWidth) - wstart;
    w.divisor = (rows > 0 && cols > 0) ? rows * cols : 0;
  } else {
    w.divisor = w.empty() ? 0 : (w.rowEnd - w.rowBegin) * (w.colEnd - w.colBegin);
  }
  return w;
}

}  // namespace tflite::ops::custom
