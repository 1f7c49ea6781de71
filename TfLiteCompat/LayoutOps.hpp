// Operator templates that move elements without arithmetic: pad, transpose,
// strided slice, split, concatenation, tile, pack and unpack. Kernels check
// shapes, counts and indices before calling them; the templates trust them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "TfLiteCompat/RuntimeShape.hpp"

namespace tflite {

// Rank limit of the pad, transpose and strided-slice templates.
constexpr int kLayoutMaxDims = 5;

struct PadParams {
  int8_t left_padding_count;
  int32_t left_padding[kLayoutMaxDims];
  int8_t right_padding_count;
  int32_t right_padding[kLayoutMaxDims];
};

struct TransposeParams {
  int8_t perm_count;
  int32_t perm[kLayoutMaxDims];
};

struct StridedSliceParams {
  int8_t start_indices_count;
  int32_t start_indices[kLayoutMaxDims];
  int8_t stop_indices_count;
  int32_t stop_indices[kLayoutMaxDims];
  int8_t strides_count;
  int32_t strides[kLayoutMaxDims];
  int16_t begin_mask;
  int16_t ellipsis_mask;
  int16_t end_mask;
  int16_t new_axis_mask;
  int16_t shrink_axis_mask;
  bool offset;
};

struct SplitParams {
  uint16_t num_split;
  int16_t axis;
};

struct ConcatenationParams {
  int8_t axis;
  const int32_t* input_zeropoint;
  const float* input_scale;
  uint16_t inputs_count;
  int32_t output_zeropoint;
  float output_scale;
};

struct PackParams {
  int8_t axis;
  uint16_t inputs_count;
};

struct UnpackParams {
  uint16_t num_split;
  int16_t axis;
};

namespace layout_internal {

// Product of the extents before and after `axis`.
inline void OuterInner(const RuntimeShape& shape, int axis, int64_t* outer, int64_t* inner) {
  *outer = 1;
  *inner = 1;
  for (int i = 0; i < axis; ++i) *outer *= shape.Dims(i);
  for (int i = axis + 1; i < shape.DimensionsCount(); ++i) *inner *= shape.Dims(i);
}

// Calls f with a value of the unsigned word type of `width` bytes (1, 2,
// 4 or 8): templates that only move elements need one instance per width.
// False for any other width.
template <typename F>
bool ByWidth(size_t width, F&& f) {
  switch (width) {
    case 1: f(uint8_t{}); return true;
    case 2: f(uint16_t{}); return true;
    case 4: f(uint32_t{}); return true;
    case 8: f(uint64_t{}); return true;
    default: return false;
  }
}

}  // namespace layout_internal

namespace reference_ops {

// Pads up to five dimensions with one value. Each output row along the
// last dimension is written as a left fill, one copy of the input row and a
// right fill; rows wholly in the padding are filled at once.
template <typename T>
void Pad(const PadParams& op_params, const RuntimeShape& input_shape, const T* input_data, const T* pad_value_ptr,
         const RuntimeShape& output_shape, T* output_data) {
  const RuntimeShape in = RuntimeShape::ExtendedShape(kLayoutMaxDims, input_shape);
  const RuntimeShape out = RuntimeShape::ExtendedShape(kLayoutMaxDims, output_shape);
  int32_t left[kLayoutMaxDims] = {};
  const int shift = kLayoutMaxDims - op_params.left_padding_count;
  for (int i = 0; i < op_params.left_padding_count; ++i) left[shift + i] = op_params.left_padding[i];
  const T value = *pad_value_ptr;
  const int rowIn = in.Dims(4);
  const int rowOut = out.Dims(4);
  const int rightFill = rowOut - left[4] - rowIn;
  T* o = output_data;
  for (int d0 = 0; d0 < out.Dims(0); ++d0) {
    const int i0 = d0 - left[0];
    for (int d1 = 0; d1 < out.Dims(1); ++d1) {
      const int i1 = d1 - left[1];
      for (int d2 = 0; d2 < out.Dims(2); ++d2) {
        const int i2 = d2 - left[2];
        for (int d3 = 0; d3 < out.Dims(3); ++d3, o += rowOut) {
          const int i3 = d3 - left[3];
          const bool inside = i0 >= 0 && i0 < in.Dims(0) && i1 >= 0 && i1 < in.Dims(1) && i2 >= 0 && i2 < in.Dims(2) &&
                              i3 >= 0 && i3 < in.Dims(3);
          if (!inside) {
            std::fill_n(o, rowOut, value);
            continue;
          }
          std::fill_n(o, left[4], value);
          const T* source =
              input_data + static_cast<int64_t>((((i0 * in.Dims(1) + i1) * in.Dims(2) + i2) * in.Dims(3) + i3)) * rowIn;
          if (rowIn > 0) std::memcpy(o + left[4], source, sizeof(T) * static_cast<size_t>(rowIn));
          std::fill_n(o + left[4] + rowIn, rightFill, value);
        }
      }
    }
  }
}

}  // namespace reference_ops

namespace optimized_ops {

using reference_ops::Pad;

// Pads the height and width of a 4-D [batch, height, width, depth] tensor:
// the depth values of a pixel row stay contiguous, so each output row is
// one fill, one copy of width x depth values and one fill.
template <typename T>
void PadImageStyle(const PadParams& op_params, const RuntimeShape& input_shape, const T* input_data,
                   const T* pad_value_ptr, const RuntimeShape& output_shape, T* output_data) {
  const int batches = input_shape.Dims(0);
  const int inHeight = input_shape.Dims(1);
  const int inRow = input_shape.Dims(2) * input_shape.Dims(3);
  const int outHeight = output_shape.Dims(1);
  const int outRow = output_shape.Dims(2) * output_shape.Dims(3);
  const int top = op_params.left_padding[1];
  const int leftFill = op_params.left_padding[2] * input_shape.Dims(3);
  const int rightFill = outRow - leftFill - inRow;
  const T value = *pad_value_ptr;
  T* o = output_data;
  const T* in = input_data;
  for (int b = 0; b < batches; ++b) {
    for (int y = 0; y < outHeight; ++y, o += outRow) {
      const int iy = y - top;
      if (iy < 0 || iy >= inHeight) {
        std::fill_n(o, outRow, value);
        continue;
      }
      std::fill_n(o, leftFill, value);
      if (inRow > 0) std::memcpy(o + leftFill, in + static_cast<int64_t>(iy) * inRow, sizeof(T) * inRow);
      std::fill_n(o + leftFill + inRow, rightFill, value);
    }
    in += static_cast<int64_t>(inHeight) * inRow;
  }
}

}  // namespace optimized_ops

namespace reference_ops {

// The tiled walk of Transpose: output axis `p` reads the input with step 1
// and the last output axis with step[last]; both are cut into kTile-square
// tiles, every other axis is walked whole.
template <typename T>
void TransposeTiled(int rank, const int32_t* extent, const int64_t* step, int p, const T* input_data, T* output_data) {
  constexpr int32_t kTile = 16;
  const int last = rank - 1;
  int64_t outStride[kLayoutMaxDims] = {};
  outStride[last] = 1;
  for (int k = last - 1; k >= 0; --k) outStride[k] = outStride[k + 1] * extent[k + 1];
  const int64_t lastStep = step[last];
  int32_t index[kLayoutMaxDims] = {};
  int64_t inBase = 0;
  int64_t outBase = 0;
  while (true) {
    for (int32_t p0 = 0; p0 < extent[p]; p0 += kTile) {
      const int32_t pEnd = std::min(p0 + kTile, extent[p]);
      for (int32_t l0 = 0; l0 < extent[last]; l0 += kTile) {
        const int32_t lEnd = std::min(l0 + kTile, extent[last]);
        for (int32_t i = p0; i < pEnd; ++i) {
          const T* source = input_data + inBase + i;
          T* target = output_data + outBase + i * outStride[p];
          for (int32_t j = l0; j < lEnd; ++j) target[j] = source[j * lastStep];
        }
      }
    }
    int k = last - 1;
    for (; k >= 0; --k) {
      if (k == p) continue;
      inBase += step[k];
      outBase += outStride[k];
      if (++index[k] < extent[k]) break;
      inBase -= step[k] * extent[k];
      outBase -= outStride[k] * extent[k];
      index[k] = 0;
    }
    if (k < 0) return;
  }
}

// output[o] = input[i] with i[perm[k]] = o[k], for up to five dimensions.
// The output is written in order; the input is read with the stride of the
// axis each output axis names.
template <typename T>
void Transpose(const TransposeParams& params, const RuntimeShape& input_shape, const T* input_data,
               const RuntimeShape& output_shape, T* output_data) {
  const int rank = input_shape.DimensionsCount();
  if (rank == 0) {
    output_data[0] = input_data[0];
    return;
  }
  int64_t inStride[kLayoutMaxDims] = {};
  int64_t stride = 1;
  for (int i = rank - 1; i >= 0; --i) {
    inStride[i] = stride;
    stride *= input_shape.Dims(i);
  }
  if (stride == 0) return;
  // Per output axis: its extent and the input stride it walks.
  int32_t extent[kLayoutMaxDims] = {};
  int64_t step[kLayoutMaxDims] = {};
  for (int k = 0; k < rank; ++k) {
    extent[k] = output_shape.Dims(k);
    step[k] = inStride[params.perm[k]];
  }
  const int last = rank - 1;
  // The output axis that walks the input's contiguous axis, when it is not
  // the innermost one: that pair is copied in square tiles, so that each
  // input cache line is used whole before it leaves the cache.
  int contiguous = -1;
  for (int k = 0; k < last; ++k) {
    if (step[k] == 1 && extent[k] > 1) contiguous = k;
  }
  if (contiguous >= 0) {
    TransposeTiled(rank, extent, step, contiguous, input_data, output_data);
    return;
  }
  int32_t index[kLayoutMaxDims] = {};
  const int32_t inner = extent[last];
  const int64_t innerStep = step[last];
  int64_t base = 0;
  T* o = output_data;
  while (true) {
    const T* source = input_data + base;
    for (int32_t j = 0; j < inner; ++j) o[j] = source[j * innerStep];
    o += inner;
    int k = last - 1;
    for (; k >= 0; --k) {
      base += step[k];
      if (++index[k] < extent[k]) break;
      base -= step[k] * extent[k];
      index[k] = 0;
    }
    if (k < 0) return;
  }
}

}  // namespace reference_ops

namespace strided_slice {

// The first index an axis takes, after the begin mask, counting from the
// end for a negative begin and clamping into the axis.
inline int StartForAxis(const StridedSliceParams& params, const RuntimeShape& input_shape, int axis) {
  const int size = input_shape.Dims(axis);
  const int stride = params.strides[axis];
  if (size == 0) return 0;
  if (params.begin_mask & (1 << axis)) return stride > 0 ? 0 : size - 1;
  int64_t start = params.start_indices[axis];
  if (start < 0) start += size;
  return stride > 0 ? static_cast<int>(std::clamp<int64_t>(start, 0, size))
                    : static_cast<int>(std::clamp<int64_t>(start, -1, size - 1));
}

// One past the last index an axis takes. A negative stop is clamped, not
// counted from the end; a shrunk axis takes one element.
inline int StopForAxis(const StridedSliceParams& params, const RuntimeShape& input_shape, int axis, int start) {
  const int size = input_shape.Dims(axis);
  const int stride = params.strides[axis];
  if (size == 0) return 0;
  if (params.shrink_axis_mask & (1 << axis)) return start + 1;
  if (params.end_mask & (1 << axis)) return stride > 0 ? size : -1;
  const int64_t stop = params.stop_indices[axis];
  return stride > 0 ? static_cast<int>(std::clamp<int64_t>(stop, 0, size))
                    : static_cast<int>(std::clamp<int64_t>(stop, -1, size - 1));
}

// Elements an axis yields: ceil((stop - start) / stride), at least 0.
inline int ExtentForAxis(int start, int stop, int stride) {
  const float quotient = std::ceil(static_cast<float>(stop - start) / static_cast<float>(stride));
  return quotient > 0.0f ? static_cast<int>(quotient) : 0;
}

}  // namespace strided_slice

namespace reference_ops {

// Copies the strided sub-tensor the record describes over the effective
// input shape (new axes already inserted) of up to five dimensions.
template <typename T>
void StridedSlice(const StridedSliceParams& params, const RuntimeShape& input_shape, const T* input_data,
                  const RuntimeShape& /*output_shape*/, T* output_data) {
  const int rank = input_shape.DimensionsCount();
  const RuntimeShape in = RuntimeShape::ExtendedShape(kLayoutMaxDims, input_shape);
  int start[kLayoutMaxDims] = {};
  int stop[kLayoutMaxDims] = {};
  int stride[kLayoutMaxDims] = {};
  const int shift = kLayoutMaxDims - rank;
  for (int i = 0; i < kLayoutMaxDims; ++i) {
    if (i < shift) {
      start[i] = 0;
      stop[i] = 1;
      stride[i] = 1;
      continue;
    }
    const int axis = i - shift;
    start[i] = strided_slice::StartForAxis(params, input_shape, axis);
    stop[i] = strided_slice::StopForAxis(params, input_shape, axis, start[i]);
    // A shrunk axis yields its one element whatever the stride's sign.
    stride[i] = (params.shrink_axis_mask & (1 << axis)) != 0 ? 1 : params.strides[axis];
  }
  // Positions step in 64 bits: a stride near INT32_MAX takes the position
  // past the axis (and past int) on the step after the last element.
  auto done = [&](int i, int64_t v) { return stride[i] > 0 ? v >= stop[i] : v <= stop[i]; };
  T* o = output_data;
  for (int64_t a = start[0]; !done(0, a); a += stride[0]) {
    for (int64_t b = start[1]; !done(1, b); b += stride[1]) {
      for (int64_t c = start[2]; !done(2, c); c += stride[2]) {
        for (int64_t d = start[3]; !done(3, d); d += stride[3]) {
          for (int64_t e = start[4]; !done(4, e); e += stride[4]) {
            *o++ = input_data[Offset(in, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c),
                                     static_cast<int>(d), static_cast<int>(e))];
          }
        }
      }
    }
  }
}

// Walks the blocks that a split cuts from `whole` along `axis` (or that a
// concatenation joins into it), in the order they lie in `whole`: for each
// outer index k and each part i, f(i, k, block elements, offset in whole).
template <typename F>
void ForEachAxisBlock(const RuntimeShape& whole, int axis, int parts, const RuntimeShape* const* part_shapes, F&& f) {
  int64_t outer = 0;
  int64_t inner = 0;
  layout_internal::OuterInner(whole, axis, &outer, &inner);
  int64_t offset = 0;
  for (int64_t k = 0; k < outer; ++k) {
    for (int i = 0; i < parts; ++i) {
      const int64_t block = part_shapes[i]->Dims(axis) * inner;
      f(i, k, block, offset);
      offset += block;
    }
  }
}

// Cuts the input along the axis into consecutive blocks, one per output.
template <typename Scalar>
void Split(const SplitParams& params, const RuntimeShape& input_shape, const Scalar* input_data,
           const RuntimeShape* const* output_shapes, Scalar* const* output_data) {
  const int axis = params.axis < 0 ? params.axis + input_shape.DimensionsCount() : params.axis;
  ForEachAxisBlock(
      input_shape, axis, params.num_split, output_shapes, [&](int i, int64_t k, int64_t block, int64_t offset) {
        if (block > 0) {
          std::memcpy(output_data[i] + k * block, input_data + offset, sizeof(Scalar) * static_cast<size_t>(block));
        }
      });
}

// Joins the inputs along the axis; they agree on every other extent.
template <typename Scalar>
void Concatenation(const ConcatenationParams& params, const RuntimeShape* const* input_shapes,
                   const Scalar* const* input_data, const RuntimeShape& output_shape, Scalar* output_data) {
  ForEachAxisBlock(output_shape, params.axis, params.inputs_count, input_shapes,
                   [&](int i, int64_t k, int64_t block, int64_t offset) {
                     if (block > 0) {
                       std::memcpy(output_data + offset, input_data[i] + k * block,
                                   sizeof(Scalar) * static_cast<size_t>(block));
                     }
                   });
}

// One uint8 value requantized: round(q x scale + bias) + output zero point,
// clamped to 0..255. Steps past +-512 saturate either way; a scale ratio
// past float's range makes the sum infinite or NaN, where only the sign of
// the input's distance from its zero point is left to say which end.
inline uint8_t RequantizeByte(uint8_t q, int32_t inputZeroPoint, float scale, float bias, int32_t outputZeroPoint) {
  const float scaled = q * scale + bias;
  const int32_t steps = std::isfinite(scaled) ? static_cast<int32_t>(std::round(std::clamp(scaled, -512.0f, 512.0f)))
                                              : (q > inputZeroPoint ? 512 : (q < inputZeroPoint ? -512 : 0));
  return static_cast<uint8_t>(std::clamp<int32_t>(steps + outputZeroPoint, 0, 255));
}

// The requantizing ratio input scale x (1 / output scale), formed as the
// byte requantizers always have; where the reciprocal alone passes the
// largest float, the ratio itself, infinite only when it is past it too.
inline float ByteRequantizeRatio(float inputScale, float outputScale) {
  const float ratio = inputScale * (1.0f / outputScale);
  if (!std::isinf(ratio)) return ratio;
  const double exact = static_cast<double>(inputScale) / static_cast<double>(outputScale);
  return exact <= std::numeric_limits<float>::max() ? static_cast<float>(exact)
                                                    : std::numeric_limits<float>::infinity();
}

// The uint8 concatenation: an input whose scale and zero point differ from
// the output's is requantized, q' = round(q x s + b) + output zero point
// clamped to 0..255, with s = input scale / output scale and
// b = -input zero point x s.
inline void ConcatenationWithScaling(const ConcatenationParams& params, const RuntimeShape* const* input_shapes,
                                     const uint8_t* const* input_data, const RuntimeShape& output_shape,
                                     uint8_t* output_data) {
  ForEachAxisBlock(
      output_shape, params.axis, params.inputs_count, input_shapes,
      [&](int i, int64_t k, int64_t block, int64_t offset) {
        const uint8_t* source = input_data[i] + k * block;
        uint8_t* o = output_data + offset;
        if (params.input_zeropoint[i] == params.output_zeropoint && params.input_scale[i] == params.output_scale) {
          if (block > 0) std::memcpy(o, source, static_cast<size_t>(block));
          return;
        }
        const float scale = ByteRequantizeRatio(params.input_scale[i], params.output_scale);
        const float bias = -params.input_zeropoint[i] * scale;
        for (int64_t j = 0; j < block; ++j) {
          o[j] = RequantizeByte(source[j], params.input_zeropoint[i], scale, bias, params.output_zeropoint);
        }
      });
}

// Stacks equally shaped inputs along a new axis of the output.
template <typename Scalar>
void Pack(const PackParams& params, const Scalar* const* input_data, const RuntimeShape& output_shape,
          Scalar* output_data) {
  int64_t outer = 0;
  int64_t inner = 0;
  layout_internal::OuterInner(output_shape, params.axis, &outer, &inner);
  Scalar* o = output_data;
  for (int64_t k = 0; k < outer; ++k) {
    for (int i = 0; i < params.inputs_count; ++i) {
      if (inner > 0) std::memcpy(o, input_data[i] + k * inner, sizeof(Scalar) * static_cast<size_t>(inner));
      o += inner;
    }
  }
}

// The inverse of Pack: output i takes index i along the axis.
template <typename Scalar>
void Unpack(const UnpackParams& params, const RuntimeShape& input_shape, const Scalar* input_data,
            Scalar* const* output_data) {
  int64_t outer = 0;
  int64_t inner = 0;
  layout_internal::OuterInner(input_shape, params.axis, &outer, &inner);
  const Scalar* source = input_data;
  for (int64_t k = 0; k < outer; ++k) {
    for (int i = 0; i < params.num_split; ++i) {
      if (inner > 0) std::memcpy(output_data[i] + k * inner, source, sizeof(Scalar) * static_cast<size_t>(inner));
      source += inner;
    }
  }
}

// Repeats the input multiples[i] times along every dimension i, innermost
// first: each level copies the block it built below it.
template <typename T, typename M>
void Tile(const RuntimeShape& input_shape, const T* input_data, const M* multiples, T* output_data) {
  const int rank = input_shape.DimensionsCount();
  if (rank == 0) {
    output_data[0] = input_data[0];
    return;
  }
  // An empty output has nothing to write, not even the partial blocks the
  // levels below a zero multiple would build.
  for (int d = 0; d < rank; ++d) {
    if (input_shape.Dims(d) == 0 || multiples[d] <= 0) return;
  }
  std::vector<int64_t> inSlab(static_cast<size_t>(rank) + 1, 1);
  for (int d = rank - 1; d >= 0; --d) inSlab[d] = inSlab[d + 1] * input_shape.Dims(d);
  // run() returns the element count it wrote for dimension d of one slab.
  struct Walker {
    const RuntimeShape& shape;
    const M* multiples;
    const std::vector<int64_t>& inSlab;
    int rank;
    int64_t run(int d, const T* in, T* out) const {
      int64_t written = 0;
      if (d == rank - 1) {
        written = shape.Dims(d);
        if (written > 0) std::memcpy(out, in, sizeof(T) * static_cast<size_t>(written));
      } else {
        for (int i = 0; i < shape.Dims(d); ++i) written += run(d + 1, in + i * inSlab[d + 1], out + written);
      }
      for (M m = 1; m < multiples[d]; ++m) {
        if (written > 0) std::memcpy(out + m * written, out, sizeof(T) * static_cast<size_t>(written));
      }
      return written * static_cast<int64_t>(multiples[d]);
    }
  };
  Walker{input_shape, multiples, inSlab, rank}.run(0, input_data, output_data);
}

}  // namespace reference_ops
}  // namespace tflite
