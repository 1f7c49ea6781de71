// Window arithmetic shared by the convolution kernels: output extents and
// the filter taps of one output position that fall inside the input.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tflite::ops::custom {

// One spatial axis of a convolution: padding before, padding after minus
// padding before (the explicit "offset" form), stride and dilation.
struct ConvAxis {
  int32_t inputSize;
  int32_t filterSize;
  int32_t stride;
  int32_t dilation;
  int32_t padBefore;
  int32_t padOffset;
};

// (in + before + after - dilated filter) / stride + 1, in 64 bits so that
// large pads or filters cannot wrap; may be zero or negative.
inline int64_t convOutputSize(const ConvAxis& a) {
  const int64_t padded = int64_t{a.inputSize} + 2 * int64_t{a.padBefore} + a.padOffset;
  const int64_t span = int64_t{a.dilation} * (a.filterSize - 1) + 1;
  return (padded - span + a.stride) / a.stride;
}

// ceil(n / d) for d > 0, in integers.
inline int64_t ceilDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }

// The taps [begin, end) of a filter of `size` taps, `dilation` apart and
// starting at input position `origin`, that land inside [0, extent).
struct TapRange {
  int32_t begin;
  int32_t end;
};

inline TapRange tapRange(int64_t origin, int32_t extent, int32_t size, int32_t dilation) {
  if (dilation == 1) {  // the common case, without divisions
    const int64_t first = std::max<int64_t>(0, -origin);
    const int64_t last = std::min<int64_t>(size, int64_t{extent} - origin);
    if (last <= first) return {0, 0};
    return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
  }
  const int64_t first = std::max<int64_t>(0, ceilDiv(-origin, dilation));
  const int64_t last = std::min<int64_t>(size, ceilDiv(int64_t{extent} - origin, dilation));
  if (last <= first) return {0, 0};
  return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

}  // namespace tflite::ops::custom
