// The general resize: nearest, linear and cubic interpolation of rank-4
// (NHWC) and rank-5 (NDHWC) tensors with four coordinate transformations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/Resize.hpp"
#include "CPU/CpuCustomOp/ResizeHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/resize"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace resize {

namespace {

// Values of interpolation_mode; run treats 1 as linear.
constexpr uint32_t kNearest = 0;
constexpr uint32_t kCubic = 2;

// Output index -> source coordinate along one axis, single precision.
float sourceCoordinate(uint32_t mode, int32_t index, int32_t inLength, int32_t outLength) {
  // Example for input length 4 and output length 8: scale is 0.5.
  const float scale = static_cast<float>(inLength) / static_cast<float>(outLength);
  const auto i = static_cast<float>(index);
  switch (mode) {
    // Mode 0 maps pixel centres, so output 3 of 8 from 4 reads (3.5)*0.5-0.5 = 1.25; edge outputs
    // can fall below 0, and nearestIndex and cubicTaps clamp them.
    case 0: return (i + 0.5f) * scale - 0.5f;
    // Mode 1 uses the same mapping, except that a single output reads source 0.
    case 1: return outLength <= 1 ? 0.0f : (i + 0.5f) * scale - 0.5f;
    // Mode 2 makes the first and last samples of input and output line up: input 4 and output 7
    // give a step of 3/6, so output 3 reads 1.5; a single output reads 0, which also avoids
    // dividing by zero.
    case 2: return outLength <= 1 ? 0.0f : (static_cast<float>(inLength - 1) / static_cast<float>(outLength - 1)) * i;
    // Any other mode scales the index directly, so output 3 of 8 from 4 reads 1.5.
    default: return scale * i;
  }
}

// Rounds a source coordinate to an input index according to nearest_mode, then clamps the index
// into 0..inLength-1.
int32_t nearestIndex(uint32_t mode, float u, int32_t inLength) {
  const float t = std::trunc(u);
  float rounded = 0.0f;
  switch (mode) {
    case 0:  // nearest, exact halves downward
      if (u >= 0.0f) {
        // Examples: 1.5 gives 1 and 1.6 gives 2; -1.5 gives -2 and -1.2 gives -1.
        rounded = u > t + 0.5f ? std::ceil(u) : std::floor(u);
      } else {
        rounded = u <= t - 0.5f ? std::floor(u) : std::ceil(u);
      }
      break;
    case 1:  // nearest, exact halves upward
      if (u >= 0.0f) {
        // Examples: 1.5 gives 2; -1.5 gives -1 and -1.6 gives -2.
        rounded = u >= t + 0.5f ? std::ceil(u) : std::floor(u);
      } else {
        rounded = u >= t - 0.5f ? std::ceil(u) : std::floor(u);
      }
      break;
    // Mode 2 takes the floor; any other mode takes the ceiling.
    case 2: rounded = std::floor(u); break;
    default: rounded = std::ceil(u); break;
  }
  const auto index = static_cast<int32_t>(rounded);
  // Coordinates that are negative or past the end take the edge sample.
  return std::clamp(index, 0, inLength - 1);
}

// Extents of one resize call: batch, spatial axes (depth 1 for rank 4) and
// channels of input and output.
struct Extents {
  int32_t batches;
  int32_t inDepth, inHeight, inWidth, inChannels;
  int32_t outDepth, outHeight, outWidth, outChannels;
};

// Both shapes are padded to rank 5, so one index layout serves rank 4 and rank 5.
Extents extentsOf(const TfLiteTensor* input, const TfLiteTensor* output) {
  const int rank = NumDimensions(input);
  const RuntimeShape in = RuntimeShape::ExtendedShape(5, GetTensorShape(input));
  const RuntimeShape out = RuntimeShape::ExtendedShape(5, GetTensorShape(output));
  // The batch count is the smaller of the input's and output's, so neither tensor is indexed past
  // its batches.
  Extents e{};
  // A rank-4 shape extended to 5 puts a 1 in front: move the batch back.
  e.batches = std::min(rank == 4 ? in.Dims(1) : in.Dims(0), rank == 4 ? out.Dims(1) : out.Dims(0));
  // Rank 4 has no depth axis, and a depth of 1 makes the depth loops run once.
  e.inDepth = rank == 4 ? 1 : in.Dims(1);
  e.outDepth = rank == 4 ? 1 : out.Dims(1);
  e.inHeight = in.Dims(2);
  e.inWidth = in.Dims(3);
  e.inChannels = in.Dims(4);
  e.outHeight = out.Dims(2);
  e.outWidth = out.Dims(3);
  e.outChannels = out.Dims(4);
  return e;
}

template <typename T>
void nearestNeighbor(const ResizeParams& p, const Extents& e, const T* input, T* output) {
  // Only channels present in both tensors are copied, but the output advances by its own channel
  // count, so any extra output channels are left unwritten.
  const int32_t channels = std::min(e.inChannels, e.outChannels);
  const int64_t inBatch = static_cast<int64_t>(e.inDepth) * e.inHeight * e.inWidth * e.inChannels;
  const int64_t outPixel = e.outChannels;
  for (int32_t b = 0; b < e.batches; ++b) {
    const T* batchIn = input + b * inBatch;
    T* out = output + static_cast<int64_t>(b) * e.outDepth * e.outHeight * e.outWidth * outPixel;
    for (int32_t z = 0; z < e.outDepth; ++z) {
      // Source indices are computed once per depth slice, once per row and once per pixel.
      const int32_t sz =
          nearestIndex(p.nearest_mode, sourceCoordinate(p.transformation_mode, z, e.inDepth, e.outDepth), e.inDepth);
      for (int32_t y = 0; y < e.outHeight; ++y) {
        const int32_t sy = nearestIndex(
            p.nearest_mode, sourceCoordinate(p.transformation_mode, y, e.inHeight, e.outHeight), e.inHeight);
        for (int32_t x = 0; x < e.outWidth; ++x) {
          const int32_t sx = nearestIndex(p.nearest_mode,
                                          sourceCoordinate(p.transformation_mode, x, e.inWidth, e.outWidth), e.inWidth);
          const T* source = batchIn + ((static_cast<int64_t>(sz) * e.inHeight + sy) * e.inWidth + sx) * e.inChannels;
          std::memcpy(out, source, static_cast<size_t>(channels) * sizeof(T));
          out += outPixel;
        }
      }
    }
  }
}

template <typename T>
void bilinear4D(const ResizeParams& p, const Extents& e, const T* input, T* output) {
  const int64_t inBatch = static_cast<int64_t>(e.inHeight) * e.inWidth * e.inChannels;
  // Output pixels are laid out with the input's channel count.
  const int64_t outBatch = static_cast<int64_t>(e.outHeight) * e.outWidth * e.inChannels;
  for (int32_t b = 0; b < e.batches; ++b) {
    const T* batchIn = input + b * inBatch;
    T* batchOut = output + b * outBatch;
    // Each task computes one output pixel of this batch, with k = y * outWidth + x, and writes
    // only that pixel, so tasks share no output; batches run one after another.
    runParallel(e.outHeight * e.outWidth, [&](int32_t k) {
      const int32_t y = k / e.outWidth;
      const int32_t x = k % e.outWidth;
      BilinearPixel pixel{};
      pixel.y = linearTap(sourceCoordinate(p.transformation_mode, y, e.inHeight, e.outHeight), e.inHeight);
      pixel.x = linearTap(sourceCoordinate(p.transformation_mode, x, e.inWidth, e.outWidth), e.inWidth);
      blendPixel(batchIn, e.inWidth, e.inChannels, pixel, batchOut + static_cast<int64_t>(k) * e.inChannels);
    });
  }
}

template <typename T>
void trilinear5D(const ResizeParams& p, const Extents& e, const T* input, T* output) {
  const int32_t channels = std::min(e.inChannels, e.outChannels);
  auto at = [&](int32_t b, int32_t z, int32_t y, int32_t x) {
    return (((static_cast<int64_t>(b) * e.inDepth + z) * e.inHeight + y) * e.inWidth + x) * e.inChannels;
  };
  for (int32_t b = 0; b < e.batches; ++b) {
    for (int32_t z = 0; z < e.outDepth; ++z) {
      // Taps are computed at the loop level they depend on: depth once per slice, height once per
      // row, width once per pixel.
      const LinearTap tz = linearTap(sourceCoordinate(p.transformation_mode, z, e.inDepth, e.outDepth), e.inDepth);
      for (int32_t y = 0; y < e.outHeight; ++y) {
        const LinearTap ty = linearTap(sourceCoordinate(p.transformation_mode, y, e.inHeight, e.outHeight), e.inHeight);
        for (int32_t x = 0; x < e.outWidth; ++x) {
          const LinearTap tx = linearTap(sourceCoordinate(p.transformation_mode, x, e.inWidth, e.outWidth), e.inWidth);
          const float dz = tz.fraction, dy = ty.fraction, dx = tx.fraction;
          // Corner i uses the upper depth tap when i >= 4, the upper height tap when i is odd, and
          // the upper width tap when i is 2, 3, 6 or 7; the eight weights sum to 1. Example with
          // dz 0, dy 0.25, dx 0.5: 0.375, 0.125, 0.375, 0.125 and four zeros.
          const float weights[8] = {
              (1 - dz) * (1 - dy) * (1 - dx), (1 - dz) * dy * (1 - dx), (1 - dz) * (1 - dy) * dx, (1 - dz) * dy * dx,
              dz * (1 - dy) * (1 - dx),       dz * dy * (1 - dx),       dz * (1 - dy) * dx,       dz * dy * dx};
          // Corner offsets follow the same order as the weights above.
          const int64_t corners[8] = {at(b, tz.lower, ty.lower, tx.lower), at(b, tz.lower, ty.upper, tx.lower),
                                      at(b, tz.lower, ty.lower, tx.upper), at(b, tz.lower, ty.upper, tx.upper),
                                      at(b, tz.upper, ty.lower, tx.lower), at(b, tz.upper, ty.upper, tx.lower),
                                      at(b, tz.upper, ty.lower, tx.upper), at(b, tz.upper, ty.upper, tx.upper)};
          T* out = output +
                   (((static_cast<int64_t>(b) * e.outDepth + z) * e.outHeight + y) * e.outWidth + x) * e.outChannels;
          // Only channels present in both tensors are written.
          for (int32_t c = 0; c < channels; ++c) {
            float values[8];
            for (int i = 0; i < 8; ++i) values[i] = static_cast<float>(input[corners[i] + c]);
            out[c] = combineSamples<T>(values, weights, 8);
          }
        }
      }
    }
  }
}

// The four taps of cubic interpolation around a coordinate, clamped into
// the input: floor - 1 .. floor + 2 for a fractional coordinate, and
// floor - 2 .. floor + 1 for a whole one (whose weights then pick the
// sample at floor alone).
struct CubicTaps {
  int32_t index[4];
  float weight[4];
};

CubicTaps cubicTaps(float coordinate, int32_t inLength, float a) {
  CubicTaps taps{};
  const float lower = std::floor(coordinate);
  float fraction = coordinate - lower;
  // A whole coordinate is treated as fraction 1 past floor - 1, which shifts the window one sample
  // to the left; for example, 2.0 gives indices 0..3 and weights 0, 0, 1, 0 for any a.
  const bool whole = fraction == 0.0f;
  if (whole) fraction = 1.0f;
  const auto first = static_cast<int32_t>(lower) - (whole ? 2 : 1);
  // Taps beyond either edge repeat the edge sample.
  for (int i = 0; i < 4; ++i) taps.index[i] = std::clamp(first + i, 0, inLength - 1);
  // outer is the kernel for distances 1..2 and inner for distances 0..1, both cubic in the
  // distance t with coefficient a.
  auto outer = [a](float t) { return ((a * t - 5.0f * a) * t + 8.0f * a) * t - 4.0f * a; };
  auto inner = [a](float t) { return ((a + 2.0f) * t - (a + 3.0f)) * t * t + 1.0f; };
  // Example with fraction 0.5 and a = -0.75: the weights are -0.09375, 0.59375, 0.59375 and
  // -0.09375, which sum to 1.
  taps.weight[0] = outer(1.0f + fraction);
  taps.weight[1] = inner(fraction);
  taps.weight[2] = inner(1.0f - fraction);
  taps.weight[3] = outer(2.0f - fraction);
  return taps;
}

// Float only, and separable: each of the four tap rows is first combined across its four columns,
// then the four row results are combined with the row weights; the output is strided by the
// input's channel count.
void bicubic4D(const ResizeParams& p, const Extents& e, const float* input, float* output) {
  const int32_t channels = e.inChannels;
  for (int32_t b = 0; b < e.batches; ++b) {
    for (int32_t y = 0; y < e.outHeight; ++y) {
      // Row taps are computed once per output row; column taps are recomputed for each pixel.
      const CubicTaps rows =
          cubicTaps(sourceCoordinate(p.transformation_mode, y, e.inHeight, e.outHeight), e.inHeight, p.cubic_coeff);
      for (int32_t x = 0; x < e.outWidth; ++x) {
        const CubicTaps cols =
            cubicTaps(sourceCoordinate(p.transformation_mode, x, e.inWidth, e.outWidth), e.inWidth, p.cubic_coeff);
        float* out = output + ((static_cast<int64_t>(b) * e.outHeight + y) * e.outWidth + x) * channels;
        for (int32_t c = 0; c < channels; ++c) {
          float rowValues[4];
          for (int r = 0; r < 4; ++r) {
            const float* row = input + (static_cast<int64_t>(b) * e.inHeight + rows.index[r]) * e.inWidth * channels;
            float samples[4];
            for (int q = 0; q < 4; ++q) samples[q] = row[static_cast<int64_t>(cols.index[q]) * channels + c];
            rowValues[r] = combineLinear(samples, cols.weight, 4);
          }
          out[c] = combineLinear(rowValues, rows.weight, 4);
        }
      }
    }
  }
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  ResizeTensors t;
  TF_LITE_ENSURE_STATUS(FetchResizeTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  const auto* params = static_cast<const ResizeParams*>(node->builtin_data);
  const TfLiteTensor* input = t.input;
  TF_LITE_ENSURE(context, NumDimensions(input) <= 5);
  TF_LITE_ENSURE(context, NumDimensions(input) >= 4);
  // Cubic interpolation is supported only at rank 4.
  if (params->interpolation_mode == kCubic) TF_LITE_ENSURE(context, NumDimensions(input) == 4);
  // An input without batches has nothing to resize: refused.
  TF_LITE_ENSURE(context, SizeOfDimension(input, 0) > 0);
  TF_LITE_ENSURE_STATUS(CheckSizeTensor(context, TF_LITE_SOURCE_FILE, t.size));
  // The spatial axis count is 2 at rank 4 and 3 at rank 5.
  return SizeResizeOutput(context, TF_LITE_SOURCE_FILE, t, NumDimensions(input) - 2);
}

template <typename T>
TfLiteStatus run(const ResizeParams& p, const TfLiteTensor* input, TfLiteTensor* output) {
  const Extents e = extentsOf(input, output);
  const T* in = GetTensorData<T>(input);
  T* out = GetTensorData<T>(output);
  const bool rank4 = NumDimensions(input) == 4;
  // Nearest-neighbour resizing serves both ranks.
  if (p.interpolation_mode == kNearest) {
    nearestNeighbor(p, e, in, out);
  } else if (!rank4) {
    trilinear5D(p, e, in, out);
  } else if constexpr (std::is_same_v<T, float>) {
    // Mode 1 is linear; any other non-nearest mode at rank 4 is cubic.
    if (p.interpolation_mode == 1) {
      bilinear4D(p, e, in, out);
    } else {
      bicubic4D(p, e, in, out);
    }
  } else {
    bilinear4D(p, e, in, out);  // uint8 is never cubic
  }
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ResizeParams*>(node->builtin_data);
  ResizeTensors t;
  TF_LITE_ENSURE_STATUS(FetchResizeTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  const int rank = NumDimensions(t.input);
  // Eval fetches the tensors again, so it checks the rank again before using it.
  if (rank != 4 && rank != 5) return kTfLiteError;
  // SizeDynamicOutput settles the output size before any data is written.
  TF_LITE_ENSURE_STATUS(SizeDynamicOutput(context, TF_LITE_SOURCE_FILE, t, rank - 2));
  // The error text passed on depends on the rank.
  const char* typeMessage =
      rank == 4 ? "Output type is %d, requires float or uint8." : "Output type is %d, requires float.";
  // The tag's type becomes run's element type, so run is instantiated once per dispatched type.
  return DispatchFloatOrUint8(context, t.output->type, typeMessage,
                              [&](auto tag) { return run<decltype(tag)>(*params, t.input, t.output); });
}

}  // namespace

}  // namespace resize

TfLiteRegistration* Register_RESIZE() {
  // There is no Init or Free because the node keeps no user_data; everything is read from
  // builtin_data and the tensors.
  static TfLiteRegistration r = {nullptr, nullptr, resize::Prepare, resize::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
