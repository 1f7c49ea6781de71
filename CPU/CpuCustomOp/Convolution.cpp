#include "CPU/CpuCustomOp/Convolution.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionWindow.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/QuantizedGemm.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "CPU/CpuCustomOp/SgemmPaths.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "common/SaturatingCast.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/conv"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace conv {

namespace {

// Kernel types: the file's own float path, and the generic quantized one.
constexpr int kOwnFloat = 4;
constexpr int kGenericOptimized = 1;

// Own buffers are this many floats longer than their contents, so that the
// contents can start on a 64-byte boundary.
constexpr int64_t kAlignSlack = 16;
// Packed rows are padded to a multiple of this many floats: the product's
// block edge.
constexpr int64_t kRowMultiple = 32;
// Output channels up to which one work item computes all of them for its
// rows (the product's column block).
constexpr int32_t kSgemmBandColumns = 128;

struct ConvGeometry {
  int32_t batches = 0;
  int32_t inHeight = 0, inWidth = 0, inChannels = 0;
  int32_t filterHeight = 0, filterWidth = 0;
  int32_t groupInChannels = 0;  // filter channels: input channels of one group
  int32_t outChannels = 0;
  int32_t outHeight = 0, outWidth = 0;
  int32_t strideHeight = 1, strideWidth = 1;
  int32_t dilationHeight = 1, dilationWidth = 1;
  int32_t padTop = 0, padLeft = 0;
  int32_t groups = 1;

  int64_t taps() const { return int64_t{filterHeight} * filterWidth; }
  int64_t patch() const { return taps() * groupInChannels; }  // K of one group
  int64_t packedRow() const {                                 // Kp
    const int64_t k = patch() * groups;
    return (k + kRowMultiple - 1) / kRowMultiple * kRowMultiple;
  }
  int64_t outPixels() const { return int64_t{outHeight} * outWidth; }
};

struct ConvOpData {
  int32_t im2col_tensor_id = -1;
  int32_t filter_copy_tensor_id = -1;
  int32_t bias_copy_tensor_id = -1;
  int32_t packed_input_tensor_id = -1;
  TfLitePaddingValues padding{};
  int32_t output_multiplier = 0;
  int32_t output_shift = 0;
  std::vector<int32_t> per_channel_output_multiplier;
  std::vector<int32_t> per_channel_output_shift;
  int32_t output_activation_min = 0;
  int32_t output_activation_max = 0;
  int32_t im2col_slot = -1;
  int32_t filter_copy_slot = -1;
  int32_t bias_copy_slot = -1;
  int32_t packed_input_slot = -1;
  int64_t filter_copy_offset = 0;
  int64_t bias_copy_offset = 0;
  bool need_im2col = false;
  bool own_float_path = false;
  ConvGeometry geometry;
  // The 8-bit product (one group): the filter packed for u8Gemm, each
  // channel's weight sum and the bias with the input offset folded in
  // (bias + input offset × weight sum), sized in prepare and filled there
  // for a constant filter and bias.
  // With int8 weights and a table with byte dot products the filter is
  // packed for u8s8Gemm instead, in the same storage (never larger):
  // packed_for_dots says which packing it holds.
  std::vector<int16_t> packed_filter;
  std::vector<int32_t> weight_sums;
  std::vector<int32_t> folded_bias;
  // The bias of the channels whose bias cannot join the sums at their start
  // without leaving int32: added saturated once the sums are done (zero for
  // the others); bias_saturates when any channel has one.
  std::vector<int32_t> saturating_bias;
  bool bias_saturates = false;
  int32_t gemm_pairs = 0;
  bool packed_for_dots = false;
};

// Floats from `data` to the next 64-byte boundary (1 to 16).
int64_t alignOffset(const void* data) {
  const auto address = reinterpret_cast<uintptr_t>(data);
  return kAlignSlack - static_cast<int64_t>((address / sizeof(float)) % kAlignSlack);
}

TfLiteStatus addTemporaryIfMissing(TfLiteContext* context, int32_t& id) {
  if (id != -1) return kTfLiteOk;
  int index = -1;
  TF_LITE_ENSURE_STATUS(context->AddTensors(context, 1, &index));
  id = index;
  return kTfLiteOk;
}

// Shapes a temporary: type, allocation kind and dimensions.
TfLiteStatus sizeTemporary(TfLiteContext* context, TfLiteTensor* tensor, TfLiteType type,
                           TfLiteAllocationType allocation, std::initializer_list<int64_t> dims) {
  tensor->type = type;
  tensor->allocation_type = allocation;
  TfLiteIntArray* size = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  int i = 0;
  for (int64_t d : dims) size->data[i++] = static_cast<int>(d);
  return context->ResizeTensor(context, tensor, size);
}

// A one-dimensional float count that may not fit one int32 dimension goes
// as [Kp, rows] covering it.
TfLiteStatus sizeFloatCount(TfLiteContext* context, TfLiteTensor* tensor, TfLiteAllocationType allocation,
                            int64_t count, int64_t leading) {
  if (count <= std::numeric_limits<int32_t>::max()) {
    return sizeTemporary(context, tensor, kTfLiteFloat32, allocation, {count});
  }
  const int64_t rows = (count + leading - 1) / leading;
  TF_LITE_ENSURE(context, rows <= std::numeric_limits<int32_t>::max());
  return sizeTemporary(context, tensor, kTfLiteFloat32, allocation, {leading, rows});
}

// Filter and bias into the aligned own buffers; a grouped filter as one
// [height][width][in / G][out / G] block per group.
void copyFilterAndBias(const ConvGeometry& g, const float* filter, int64_t filterCount, const float* bias,
                       int64_t biasCount, float* filterCopy, float* biasCopy) {
  if (g.groups < 2) {
    std::memcpy(filterCopy, filter, static_cast<size_t>(filterCount) * sizeof(float));
  } else {
    const int64_t groupOut = g.outChannels / g.groups;
    const int64_t k = g.patch();
    for (int64_t group = 0; group < g.groups; ++group) {
      float* block = filterCopy + group * k * groupOut;
      for (int64_t row = 0; row < k; ++row) {
        std::memcpy(block + row * groupOut, filter + row * g.outChannels + group * groupOut,
                    static_cast<size_t>(groupOut) * sizeof(float));
      }
    }
  }
  std::memcpy(biasCopy, bias, static_cast<size_t>(biasCount) * sizeof(float));
}

// The packed row of output pixel (y, x) of one batch (one group): its
// receptive field as [height][width][channel], zeros for taps outside the
// image and up to Kp.
void packPixel(const ConvGeometry& g, const float* input, int32_t y, int32_t x, float* row) {
  const int64_t kp = g.packedRow();
  const int64_t filterRow = int64_t{g.filterWidth} * g.inChannels;
  const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
  const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
  const TapRange columns = tapRange(x0, g.inWidth, g.filterWidth, g.dilationWidth);
  for (int32_t ky = 0; ky < g.filterHeight; ++ky) {
    float* out = row + ky * filterRow;
    const int64_t iy = y0 + int64_t{ky} * g.dilationHeight;
    if (iy < 0 || iy >= g.inHeight || columns.begin == columns.end) {
      std::fill(out, out + filterRow, 0.0f);
      continue;
    }
    std::fill(out, out + int64_t{columns.begin} * g.inChannels, 0.0f);
    const float* inRow = input + iy * g.inWidth * g.inChannels;
    if (g.dilationWidth == 1) {
      const int64_t ix = x0 + columns.begin;
      std::memcpy(out + int64_t{columns.begin} * g.inChannels, inRow + ix * g.inChannels,
                  static_cast<size_t>(columns.end - columns.begin) * g.inChannels * sizeof(float));
    } else {
      for (int32_t kx = columns.begin; kx < columns.end; ++kx) {
        const int64_t ix = x0 + int64_t{kx} * g.dilationWidth;
        std::memcpy(out + int64_t{kx} * g.inChannels, inRow + ix * g.inChannels,
                    static_cast<size_t>(g.inChannels) * sizeof(float));
      }
    }
    std::fill(out + int64_t{columns.end} * g.inChannels, out + filterRow, 0.0f);
  }
  std::fill(row + g.filterHeight * filterRow, row + kp, 0.0f);
}

// The packed rows of output rows [firstRow, rowEnd) of one batch (one
// group).
void packInputRows(const ConvGeometry& g, const float* input, int32_t firstRow, int32_t rowEnd, float* destination) {
  const int64_t kp = g.packedRow();
  for (int32_t y = firstRow; y < rowEnd; ++y) {
    for (int32_t x = 0; x < g.outWidth; ++x)
      packPixel(g, input, y, x, destination + (int64_t{y} * g.outWidth + x) * kp);
  }
}

// bias[c] added to every row of `rows` rows of `columns` values.
void addBiasParallel(float* output, int64_t rows, int32_t columns, const float* bias) {
  runParallel(static_cast<int32_t>(rows), [=](int32_t r) {
    float* row = output + int64_t{r} * columns;
    int32_t c = 0;
    for (; c + 16 <= columns; c += 16) {
      for (int32_t i = 0; i < 16; ++i) row[c + i] += bias[c + i];
    }
    for (; c < columns; ++c) row[c] += bias[c];
  });
}

// The packed rows of one batch of a grouped convolution: G blocks of
// height × width × (in / G) per row, block g holding channels g × (in / G)
// onward.
void packGroupedRows(const ConvGeometry& g, const float* input, float* packed) {
  const int64_t kp = g.packedRow();
  const int64_t kg = g.patch();
  const int32_t cg = g.groupInChannels;
  runParallel(g.outHeight, [&, kp, kg, cg](int32_t y) {
    const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
    const TapRange rows = tapRange(y0, g.inHeight, g.filterHeight, g.dilationHeight);
    for (int32_t x = 0; x < g.outWidth; ++x) {
      const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
      const TapRange columns = tapRange(x0, g.inWidth, g.filterWidth, g.dilationWidth);
      float* row = packed + (int64_t{y} * g.outWidth + x) * kp;
      std::fill(row, row + kp, 0.0f);
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        const int64_t iy = y0 + int64_t{ky} * g.dilationHeight;
        for (int32_t kx = columns.begin; kx < columns.end; ++kx) {
          const int64_t ix = x0 + int64_t{kx} * g.dilationWidth;
          const float* pixel = input + (iy * g.inWidth + ix) * g.inChannels;
          const int64_t tap = (int64_t{ky} * g.filterWidth + kx) * cg;
          for (int32_t group = g.groups - 1; group >= 0; --group) {
            std::memcpy(row + group * kg + tap, pixel + int64_t{group} * cg, static_cast<size_t>(cg) * sizeof(float));
          }
        }
      }
    }
  });
}

void groupConvParallel(const ConvGeometry& g, const float* input, const float* filterCopy, const float* biasCopy,
                       float* packed, float* output) {
  const int64_t kp = g.packedRow();
  const int64_t kg = g.patch();
  const int32_t groupOut = g.outChannels / g.groups;
  const int64_t inputBatch = int64_t{g.inHeight} * g.inWidth * g.inChannels;
  const int64_t outputBatch = g.outPixels() * g.outChannels;
  for (int32_t b = 0; b < g.batches; ++b) {
    packGroupedRows(g, input + b * inputBatch, packed);
    float* out = output + b * outputBatch;
    for (int32_t group = 0; group < g.groups; ++group) {
      sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, static_cast<int32_t>(g.outPixels()), groupOut,
            static_cast<int32_t>(kg), 1.0f, packed + group * kg, static_cast<int32_t>(kp),
            filterCopy + group * kg * groupOut, groupOut, 0.0f, out + int64_t{group} * groupOut, g.outChannels);
    }
    addBiasParallel(out, g.outPixels(), g.outChannels, biasCopy);
  }
}

// A 1 x 1 filter at stride 1 without padding reads each pixel's channels
// as they lie: the input already is the product's left matrix, with the
// channels as its leading dimension, and packing would only copy it.
bool inputIsPackedAlready(const ConvGeometry& g) {
  return g.groups == 1 && g.filterHeight == 1 && g.filterWidth == 1 && g.strideHeight == 1 && g.strideWidth == 1 &&
         g.padTop == 0 && g.padLeft == 0 && g.outHeight == g.inHeight && g.outWidth == g.inWidth;
}

// Output rows per work item when each item packs its own rows and
// multiplies them at once (the packed rows are still in the item's cache),
// or 0 when the items would be too few or too thin to keep every worker
// busy: then the rows are packed first and the product cuts its own items.
int32_t packedBandRows(const ConvGeometry& g) {
  constexpr int64_t kItemsPerWorker = 3;
  constexpr int64_t kMinPixelsPerItem = 64;
  const int64_t items = kItemsPerWorker * parallelWorkerCount();
  const int32_t rows = static_cast<int32_t>((g.outHeight + items - 1) / items);
  if (g.outChannels > kSgemmBandColumns || int64_t{rows} * g.outWidth < kMinPixelsPerItem) return 0;
  return rows;
}

// Depth up to which a band reads each pixel's receptive field where it
// lies instead of packing it: the filter (K × up to kSgemmBandColumns)
// then stays in the second-level cache, as the band product's depth block
// does. Packing costs as much per pixel as a product of few columns, so
// small depths (a first layer's 3 × 3 × 3) gain the most.
constexpr int64_t kMaxGatheredDepth = 256;

bool readsFieldInPlace(const ConvGeometry& g) {
  return g.groups == 1 && g.taps() > 0 && g.patch() <= kMaxGatheredDepth;
}

// A receptive field as runs that lie contiguous in the input: one per
// filter row when its columns are adjacent, else one per tap.
struct FieldRuns {
  int32_t count;
  int32_t length;
};

FieldRuns fieldRuns(const ConvGeometry& g) {
  if (g.dilationWidth == 1) return {g.filterHeight, g.filterWidth * g.inChannels};
  return {static_cast<int32_t>(g.taps()), g.inChannels};
}

// Output rows [firstRow, rowEnd) of one batch, multiplied (bias added as
// the sums are stored) with each pixel's field read in place; a pixel
// with taps outside the image is packed into its row of `packed` first.
// The products are those of the packed path, in the same order.
void gatherAndMultiplyRows(const ConvGeometry& g, const float* input, const float* filterCopy, const float* biasCopy,
                           float* packed, float* output, int32_t firstRow, int32_t rowEnd) {
  constexpr int32_t kMaxRunPointers = 1024;
  // Pixels per call: whole strips of every variant's register tile (6 or 8 rows).
  constexpr int32_t kStripMultiple = 24;
  const FieldRuns runs = fieldRuns(g);
  int32_t chunk = kMaxRunPointers / runs.count;
  if (chunk >= kStripMultiple) chunk = chunk / kStripMultiple * kStripMultiple;
  const int64_t kp = g.packedRow();
  const int64_t channels = g.inChannels;
  const int64_t bottomTap = int64_t{g.filterHeight - 1} * g.dilationHeight;
  const int64_t rightTap = int64_t{g.filterWidth - 1} * g.dilationWidth;
  const auto multiply = hotLoops().sgemmGathered;
  const float* pointers[kMaxRunPointers];
  const int64_t pixelEnd = int64_t{rowEnd} * g.outWidth;
  for (int64_t first = int64_t{firstRow} * g.outWidth; first < pixelEnd; first += chunk) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(chunk, pixelEnd - first));
    for (int32_t i = 0; i < count; ++i) {
      const int64_t pixel = first + i;
      const int32_t y = static_cast<int32_t>(pixel / g.outWidth);
      const int32_t x = static_cast<int32_t>(pixel % g.outWidth);
      const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
      const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
      const float** run = pointers + int64_t{i} * runs.count;
      if (y0 < 0 || y0 + bottomTap >= g.inHeight || x0 < 0 || x0 + rightTap >= g.inWidth) {
        float* row = packed + pixel * kp;
        packPixel(g, input, y, x, row);
        for (int32_t r = 0; r < runs.count; ++r) run[r] = row + int64_t{r} * runs.length;
        continue;
      }
      for (int32_t ky = 0; ky < g.filterHeight; ++ky) {
        const float* rowStart = input + ((y0 + int64_t{ky} * g.dilationHeight) * g.inWidth + x0) * channels;
        if (g.dilationWidth == 1) {
          run[ky] = rowStart;
          continue;
        }
        for (int32_t kx = 0; kx < g.filterWidth; ++kx) {
          run[ky * g.filterWidth + kx] = rowStart + int64_t{kx} * g.dilationWidth * channels;
        }
      }
    }
    multiply(count, g.outChannels, runs.count, runs.length, pointers, filterCopy, g.outChannels,
             output + first * g.outChannels, g.outChannels, biasCopy);
  }
}

// One batch: bands of `bandRows` output rows, each packed and multiplied
// (bias added as the sums are stored) by one work item. Each output
// element sums its products in k order as the whole product would.
void packAndMultiplyInBands(const ConvGeometry& g, const float* input, const float* filterCopy, const float* biasCopy,
                            float* packed, float* output, int32_t bandRows) {
  const int64_t kp = g.packedRow();
  const int32_t bands = (g.outHeight + bandRows - 1) / bandRows;
  runParallel(bands, [&](int32_t band) {
    const int32_t firstRow = band * bandRows;
    const int32_t rowEnd = std::min(g.outHeight, firstRow + bandRows);
    if (readsFieldInPlace(g)) {
      gatherAndMultiplyRows(g, input, filterCopy, biasCopy, packed, output, firstRow, rowEnd);
      return;
    }
    packInputRows(g, input, firstRow, rowEnd, packed);
    const int64_t firstPixel = int64_t{firstRow} * g.outWidth;
    sgemmBand(static_cast<int32_t>(int64_t{rowEnd - firstRow} * g.outWidth), g.outChannels,
              static_cast<int32_t>(g.patch()), packed + firstPixel * kp, static_cast<int32_t>(kp), filterCopy,
              g.outChannels, output + firstPixel * g.outChannels, g.outChannels, biasCopy);
  });
}

void ownFloatConv(const ConvGeometry& g, const float* input, const float* filterCopy, const float* biasCopy,
                  float* packed, float* output) {
  if (g.groups > 1) {
    groupConvParallel(g, input, filterCopy, biasCopy, packed, output);
    return;
  }
  const int64_t kp = g.packedRow();
  const int64_t inputBatch = int64_t{g.inHeight} * g.inWidth * g.inChannels;
  const int64_t outputBatch = g.outPixels() * g.outChannels;
  const bool pixelsAreRows = inputIsPackedAlready(g);
  const int32_t bandRows = packedBandRows(g);
  for (int32_t b = 0; b < g.batches; ++b) {
    const float* in = input + b * inputBatch;
    if (!pixelsAreRows && bandRows > 0) {
      packAndMultiplyInBands(g, in, filterCopy, biasCopy, packed, output + b * outputBatch, bandRows);
      continue;
    }
    if (!pixelsAreRows) {
      // Rows are independent: packing them in parallel changes no value.
      runParallel(g.outHeight, [&, in](int32_t y) { packInputRows(g, in, y, y + 1, packed); });
    }
    // The bias joins each sum as it is stored: the values of a product
    // followed by a bias pass, with one pass over the output fewer.
    sgemmBlockedThenBias(static_cast<int32_t>(g.outPixels()), g.outChannels, static_cast<int32_t>(g.patch()),
                         pixelsAreRows ? in : packed, pixelsAreRows ? g.inChannels : static_cast<int32_t>(kp),
                         filterCopy, g.outChannels, output + b * outputBatch, g.outChannels, biasCopy);
  }
}

// What the quantized paths share: the offsets, the clamp and one
// multiplier and shift per output channel (a per-tensor filter repeats its
// one pair).
struct QuantizedConvArgs {
  const ConvGeometry* geometry;
  const uint8_t* input;
  const void* filter;  // uint8 or int8, [out][height][width][in / G]
  bool int8Filter;
  const int32_t* bias;
  uint8_t* output;
  int32_t inputOffset;
  int32_t weightsOffset;
  int32_t outputOffset;
  const int32_t* multipliers;
  const int32_t* shifts;
  int32_t activationMin;
  int32_t activationMax;
};

inline int32_t filterValue(const QuantizedConvArgs& a, int64_t index) {
  return a.int8Filter ? int32_t{static_cast<const int8_t*>(a.filter)[index]}
                      : int32_t{static_cast<const uint8_t*>(a.filter)[index]};
}

inline uint8_t requantize(const QuantizedConvArgs& a, int32_t accumulator, int32_t channel) {
  return static_cast<uint8_t>(
      AddZeroPointClamped(MultiplyByQuantizedMultiplier(accumulator, a.multipliers[channel], a.shifts[channel]),
                          a.outputOffset, a.activationMin, a.activationMax));
}

// n bytes from `from` to `to`: the runs of a field are short (a few taps of
// a few channels), too short for a call to pay. Two moves of a fixed size
// that overlap cover any length between that size and twice it.
inline void copyRun(uint8_t* to, const uint8_t* from, int64_t n) {
  if (n >= 16) {
    for (; n > 16; n -= 16, to += 16, from += 16) std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (; n > 0; --n) *to++ = *from++;
  }
}

// The same run widened to int16 values.
inline void copyRun(int16_t* to, const uint8_t* from, int64_t n) {
  for (int64_t i = 0; i < n; ++i) to[i] = from[i];
}

template <typename T>
inline void fillRun(T* to, T value, int64_t n) {
  for (int64_t i = 0; i < n; ++i) to[i] = value;
}

// Pixel (y, x)'s receptive field as [height][width][in] values T (the bytes
// themselves or widened to int16), then zeros up to `width` values; taps
// outside the image hold the input zero point, so that they add nothing
// once the input offset is applied. The taps of one filter row that lie
// inside the image are one run of the input when they are adjacent.
template <typename T>
void gatherPixel(const ConvGeometry& g, const uint8_t* input, int64_t b, int32_t y, int32_t x, T zeroPoint,
                 int64_t width, T* row) {
  const uint8_t* batch = input + b * g.inHeight * g.inWidth * g.inChannels;
  const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
  const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
  const TapRange cols = tapRange(x0, g.inWidth, g.filterWidth, g.dilationWidth);
  const int64_t tapValues = g.inChannels;
  const int64_t rowValues = g.filterWidth * tapValues;
  T* out = row;
  for (int32_t ky = 0; ky < g.filterHeight; ++ky, out += rowValues) {
    const int64_t iy = y0 + int64_t{ky} * g.dilationHeight;
    if (iy < 0 || iy >= g.inHeight || cols.end == cols.begin) {
      fillRun(out, zeroPoint, rowValues);
      continue;
    }
    fillRun(out, zeroPoint, cols.begin * tapValues);
    const uint8_t* line = batch + iy * g.inWidth * tapValues;
    if (g.dilationWidth == 1) {
      copyRun(out + cols.begin * tapValues, line + (x0 + cols.begin) * tapValues, (cols.end - cols.begin) * tapValues);
    } else {
      for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
        copyRun(out + kx * tapValues, line + (x0 + int64_t{kx} * g.dilationWidth) * tapValues, tapValues);
      }
    }
    fillRun(out + cols.end * tapValues, zeroPoint, (g.filterWidth - cols.end) * tapValues);
  }
  fillRun(out, T{0}, row + width - out);
}

// Pixels [xBegin, xEnd) of output row y (batch b) as gatherPixel writes
// them, in consecutive rows of `width` values from `out`. The pixels whose
// taps all lie inside the image's width, adjacent, copy one run per filter
// row without looking at the columns.
template <typename T>
void gatherRow(const ConvGeometry& g, const uint8_t* input, int64_t b, int32_t y, int32_t xBegin, int32_t xEnd,
               T zeroPoint, int64_t width, T* out) {
  int64_t inner0 = xEnd, inner1 = xEnd;
  if (g.dilationWidth == 1) {
    // x × stride − pad ≥ 0 and x × stride − pad + filter width ≤ image width.
    const int64_t last = int64_t{g.inWidth} - g.filterWidth + g.padLeft;
    inner0 = std::clamp<int64_t>(ceilDiv(g.padLeft, g.strideWidth), xBegin, xEnd);
    inner1 = std::clamp<int64_t>(last < 0 ? 0 : last / g.strideWidth + 1, inner0, xEnd);
  }
  for (int32_t x = xBegin; x < inner0; ++x) {
    gatherPixel(g, input, b, y, x, zeroPoint, width, out + (x - xBegin) * width);
  }
  const uint8_t* batch = input + b * g.inHeight * g.inWidth * g.inChannels;
  const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
  const int64_t tapValues = g.inChannels;
  const int64_t rowValues = g.filterWidth * tapValues;
  for (int64_t x = inner0; x < inner1; ++x) {
    T* row = out + (x - xBegin) * width;
    const uint8_t* column = batch + (x * g.strideWidth - g.padLeft) * tapValues;
    T* to = row;
    for (int32_t ky = 0; ky < g.filterHeight; ++ky, to += rowValues) {
      const int64_t iy = y0 + int64_t{ky} * g.dilationHeight;
      if (iy < 0 || iy >= g.inHeight) {
        fillRun(to, zeroPoint, rowValues);
      } else {
        copyRun(to, column + iy * g.inWidth * tapValues, rowValues);
      }
    }
    fillRun(to, T{0}, row + width - to);
  }
  for (auto x = static_cast<int32_t>(inner1); x < xEnd; ++x) {
    gatherPixel(g, input, b, y, x, zeroPoint, width, out + (x - xBegin) * width);
  }
}

// The fields of output pixels [first, end) (all batches counted) into their
// rows of `fields`, output row by output row.
template <typename T>
void gatherPixels(const ConvGeometry& g, const uint8_t* input, int64_t first, int64_t end, T zeroPoint, int64_t width,
                  T* fields) {
  const int64_t perBatch = g.outPixels();
  int64_t b = first / perBatch;
  auto y = static_cast<int32_t>(first % perBatch / g.outWidth);
  auto x = static_cast<int32_t>(first % g.outWidth);
  for (int64_t p = first; p < end;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(end - p, g.outWidth - x));
    gatherRow(g, input, b, y, x, x + count, zeroPoint, width, fields + p * width);
    p += count;
    x = 0;
    if (++y == g.outHeight) y = 0, ++b;
  }
}

// The byte form of gemmConvUint8 for int8 weights on the table's byte dot
// products: fields gathered as bytes (a 1 × 1 filter over a channel count
// that fills whole quads reads the input itself) times the filter packed
// by packU8S8GemmWeights. The sums are the same exact integers.
void dotConvUint8(const QuantizedConvArgs& a, const int8_t* packedFilter, const int32_t* foldedBias,
                  const int32_t* saturatingBias, uint8_t* gathered) {
  const ConvGeometry& g = *a.geometry;
  const auto quads = static_cast<int32_t>((g.patch() + 3) / 4);
  const int64_t width = int64_t{quads} * 4;
  const int64_t pixels = int64_t{g.batches} * g.outPixels();
  const ChannelRequantization rq{a.multipliers, a.shifts, a.outputOffset, a.activationMin, a.activationMax};
  if (inputIsPackedAlready(g) && width == g.inChannels) {
    runPackedGemmU8S8(pixels, g.outChannels, quads, packedFilter, foldedBias, saturatingBias, rq, a.input, width,
                      a.output, g.outChannels, RowsAsTheyLie{});
    return;
  }
  auto gather = [&](int64_t first, int64_t end) {
    gatherPixels(g, a.input, first, end, static_cast<uint8_t>(-a.inputOffset), width, gathered);
  };
  runPackedGemmU8S8(pixels, g.outChannels, quads, packedFilter, foldedBias, saturatingBias, rq, gathered, width,
                    a.output, g.outChannels, gather);
}

// One group: every output pixel's widened field (or input pixel) times the
// packed filter, requantized as it is stored. Each sum is exact: it equals
// the sum of (input + input offset) × (weight + weights offset) plus the
// bias, whatever the cut.
void gemmConvUint8(const QuantizedConvArgs& a, const int16_t* packedFilter, const int32_t* foldedBias,
                   const int32_t* saturatingBias, int32_t pairs, int16_t* widened) {
  const ConvGeometry& g = *a.geometry;
  const int64_t width = int64_t{pairs} * 2;
  const int64_t pixels = int64_t{g.batches} * g.outPixels();
  const auto zeroPoint = static_cast<int16_t>(-a.inputOffset);
  const ChannelRequantization rq{a.multipliers, a.shifts, a.outputOffset, a.activationMin, a.activationMax};
  // A 1 × 1 filter at unit strides without padding, of an even channel
  // count, reads its rows as the input lies: the band widens in one run.
  const bool contiguous = inputIsPackedAlready(g) && width == g.inChannels;
  auto widen = [&](int64_t first, int64_t end) {
    if (contiguous) {
      const uint8_t* in = a.input + first * width;
      int16_t* out = widened + first * width;
      for (int64_t i = 0, n = (end - first) * width; i < n; ++i) out[i] = in[i];
      return;
    }
    gatherPixels(g, a.input, first, end, zeroPoint, width, widened);
  };
  runPackedGemmU8(pixels, g.outChannels, pairs, packedFilter, foldedBias, saturatingBias, rq, widened, a.output,
                  g.outChannels, widen);
}

// True when the product runs on the selected table's byte dot products:
// int8 weights (no offset) and a table that has them.
bool usesDots(const QuantizedConvArgs& a) { return a.int8Filter && quantizedHotLoops().u8s8Gemm != nullptr; }

// The packed filter, the weight sums and the folded bias of one group, the
// filter packed for the product that usesDots picks.
void packFilterAndFoldBias(const QuantizedConvArgs& a, ConvOpData* data) {
  const ConvGeometry& g = *a.geometry;
  const int32_t k = static_cast<int32_t>(g.patch());
  data->packed_for_dots = usesDots(a);
  if (data->packed_for_dots) {
    packU8S8GemmWeights(static_cast<const int8_t*>(a.filter), k, k, g.outChannels,
                        reinterpret_cast<int8_t*>(data->packed_filter.data()), data->weight_sums.data());
  } else if (a.int8Filter) {
    packU8GemmWeights(static_cast<const int8_t*>(a.filter), k, k, g.outChannels, 0, data->packed_filter.data(),
                      data->weight_sums.data());
  } else {
    packU8GemmWeights(static_cast<const uint8_t*>(a.filter), k, k, g.outChannels, a.weightsOffset,
                      data->packed_filter.data(), data->weight_sums.data());
  }
  // Wrapping as the int32 sums do: the folded sum equals the direct one.
  const int64_t weightMagnitude = a.int8Filter ? 128 : byteOffsetMagnitude(a.weightsOffset);
  data->bias_saturates = splitPackedBias(g.outChannels, a.bias, data->weight_sums.data(), a.inputOffset, k,
                                         byteOffsetMagnitude(a.inputOffset), weightMagnitude, data->folded_bias.data(),
                                         data->saturating_bias.data());
}

// Grouped convolutions straight from the input: taps inside the image only.
void groupedConvUint8(const QuantizedConvArgs& a) {
  const ConvGeometry& g = *a.geometry;
  const int32_t cf = g.groupInChannels;
  const int32_t groupOut = g.outChannels / g.groups;
  const uint32_t weightsOffset = a.int8Filter ? 0u : static_cast<uint32_t>(a.weightsOffset);
  runParallel(g.batches * g.outHeight, [&, cf, groupOut, weightsOffset](int32_t r) {
    const int32_t b = r / g.outHeight;
    const int32_t y = r % g.outHeight;
    const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
    const TapRange rowTaps = tapRange(y0, g.inHeight, g.filterHeight, g.dilationHeight);
    for (int32_t x = 0; x < g.outWidth; ++x) {
      const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
      const TapRange colTaps = tapRange(x0, g.inWidth, g.filterWidth, g.dilationWidth);
      uint8_t* out = a.output + ((int64_t{b} * g.outHeight + y) * g.outWidth + x) * g.outChannels;
      for (int32_t group = 0; group < g.groups; ++group) {
        for (int32_t j = 0; j < groupOut; ++j) {
          const int32_t o = group * groupOut + j;
          // Unsigned: any offsets and depth wrap the int32 sum as the
          // product paths' sums do instead of overflowing.
          const auto inputOffset = static_cast<uint32_t>(a.inputOffset);
          uint32_t acc = 0;
          for (int32_t ky = rowTaps.begin; ky < rowTaps.end; ++ky) {
            const int64_t iy = y0 + int64_t{ky} * g.dilationHeight;
            for (int32_t kx = colTaps.begin; kx < colTaps.end; ++kx) {
              const int64_t ix = x0 + int64_t{kx} * g.dilationWidth;
              const uint8_t* pixel =
                  a.input + ((int64_t{b} * g.inHeight + iy) * g.inWidth + ix) * g.inChannels + int64_t{group} * cf;
              const int64_t w = ((int64_t{o} * g.filterHeight + ky) * g.filterWidth + kx) * cf;
              for (int32_t c = 0; c < cf; ++c) {
                acc += (pixel[c] + inputOffset) * (static_cast<uint32_t>(filterValue(a, w + c)) + weightsOffset);
              }
            }
          }
          // The bias saturates: one near an end of the int32 range would
          // wrap the sum to the other end.
          out[o] = requantize(a, ume::saturatingAdd(static_cast<int32_t>(acc), a.bias[o]), o);
        }
      }
    }
  });
}

TfLiteStatus reportUnsupportedPair(TfLiteContext* context, TfLiteType input, TfLiteType filter) {
  TF_LITE_KERNEL_LOG(context, "Type %s with filter type %s not currently supported.", TfLiteTypeGetName(input),
                     TfLiteTypeGetName(filter));
  return kTfLiteError;
}

// The quantized paths' arguments for the node's tensors.
QuantizedConvArgs quantizedArgs(ConvOpData* data, const TfLiteTensor* input, const TfLiteTensor* filter,
                                const TfLiteTensor* bias, TfLiteTensor* output) {
  QuantizedConvArgs args{};
  args.geometry = &data->geometry;
  args.input = GetTensorData<uint8_t>(input);
  args.filter = filter->data.raw;
  args.int8Filter = filter->type == kTfLiteInt8;
  args.bias = GetTensorData<int32_t>(bias);
  args.output = GetTensorData<uint8_t>(output);
  args.inputOffset = -input->params.zero_point;
  args.weightsOffset = args.int8Filter ? 0 : -filter->params.zero_point;
  args.outputOffset = output->params.zero_point;
  // A per-tensor filter's channels all carry its one multiplier and shift.
  args.multipliers = data->per_channel_output_multiplier.data();
  args.shifts = data->per_channel_output_shift.data();
  args.activationMin = data->output_activation_min;
  args.activationMax = data->output_activation_max;
  return args;
}

TfLiteStatus prepareImpl(int kernelType, TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<ConvParams*>(node->builtin_data);
  auto* data = static_cast<ConvOpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  const bool has_bias = NumInputs(node) == 3;
  TF_LITE_ENSURE(context, has_bias || node->inputs->size == 2);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_EQ(context, input->dims->size, 4);
  TF_LITE_ENSURE_EQ(context, filter->dims->size, 4);
  TF_LITE_ENSURE_EQ(context, output->dims->size, 4);
  // Strides, dilations and groups divide: none may be below 1.
  TF_LITE_ENSURE(context, params->stride_width > 0 && params->stride_height > 0);
  TF_LITE_ENSURE(context, params->dilation_width_factor > 0 && params->dilation_height_factor > 0);
  TF_LITE_ENSURE(context, params->group > 0);

  // The filter's layout: [out, h, w, in] once the node transposed it (uint8
  // inputs), else [h, w, in, out] as the operation gives it.
  const bool tfliteLayout = params->uint8_input != 0;
  const int* fd = filter->dims->data;
  const int channelsIn = tfliteLayout ? fd[3] : fd[2];
  const int channelsOut = tfliteLayout ? fd[0] : fd[3];
  const int filterHeight = tfliteLayout ? fd[1] : fd[0];
  const int filterWidth = tfliteLayout ? fd[2] : fd[1];
  const int group = static_cast<int>(params->group);
  if (group == 1) {
    if (tfliteLayout) {
      TF_LITE_ENSURE_EQ(context, input->dims->data[3], filter->dims->data[3]);
    } else {
      TF_LITE_ENSURE_EQ(context, input->dims->data[3], filter->dims->data[2]);
    }
  }
  TF_LITE_ENSURE(context, SizeOfDimension(input, 3) % params->group == 0);
  TF_LITE_ENSURE(context, SizeOfDimension(output, 3) % params->group == 0);
  // Every group reads its own run of input channels.
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(input, 3), channelsIn * group);

  const TfLiteType input_type = input->type;
  TF_LITE_ENSURE(context, input_type == kTfLiteFloat32 || input_type == kTfLiteUInt8 || input_type == kTfLiteInt8 ||
                              input_type == kTfLiteInt16);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input_type);
  if (input_type == kTfLiteInt16) {
    TF_LITE_ENSURE_EQ(context, input->params.zero_point, 0);
    TF_LITE_ENSURE_EQ(context, output->params.zero_point, 0);
  }
  if (input_type != kTfLiteFloat32 && filter->type == kTfLiteInt8) {
    TF_LITE_ENSURE_EQ(context, filter->quantization.type, kTfLiteAffineQuantization);
    const auto* affine_quantization = static_cast<const TfLiteAffineQuantization*>(filter->quantization.params);
    TF_LITE_ENSURE(context, affine_quantization && affine_quantization->zero_point);
    for (int i = 0; i < affine_quantization->zero_point->size; ++i) {
      TF_LITE_ENSURE_EQ(context, affine_quantization->zero_point->data[i], 0);
    }
  }
  TF_LITE_ENSURE(context, has_bias);
  const TfLiteTensor* bias = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &bias));
  if (input_type == kTfLiteUInt8 || input_type == kTfLiteInt8) {
    if (!params->filter_is_dynamic) {
      TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteInt32);
      TF_LITE_ENSURE_EQ(context, bias->params.zero_point, 0);
    }
  } else if (input_type == kTfLiteInt16) {
    TF_LITE_ENSURE(context, (bias->type == kTfLiteInt32) || (bias->type == kTfLiteInt64));
    TF_LITE_ENSURE_EQ(context, bias->params.zero_point, 0);
  } else {
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, input_type);
  }
  if (tfliteLayout) {
    TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(filter, 0));
  } else {
    TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(filter, 3));
  }

  // Each record computes its own pairs and refuses the rest here, so that no
  // execute reports success without computing.
  if (kernelType == kOwnFloat) {
    if (input_type != kTfLiteFloat32 || filter->type != kTfLiteFloat32) {
      return reportUnsupportedPair(context, input_type, filter->type);
    }
  } else {
    TF_LITE_ENSURE(context, params->uint8_input != 0);
    TF_LITE_ENSURE_TYPES_EQ(context, input_type, kTfLiteUInt8);
    if (filter->type != kTfLiteUInt8 && filter->type != kTfLiteInt8) {
      return reportUnsupportedPair(context, input_type, filter->type);
    }
    // The accumulators are int32: the bias must be, whatever the filter's
    // arrival.
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteInt32);
  }
  data->own_float_path = kernelType == kOwnFloat;

  ConvGeometry& g = data->geometry;
  g.batches = SizeOfDimension(input, 0);
  g.inHeight = SizeOfDimension(input, 1);
  g.inWidth = SizeOfDimension(input, 2);
  g.inChannels = SizeOfDimension(input, 3);
  g.filterHeight = filterHeight;
  g.filterWidth = filterWidth;
  g.groupInChannels = channelsIn;
  g.outChannels = channelsOut;
  g.strideHeight = params->stride_height;
  g.strideWidth = params->stride_width;
  g.dilationHeight = params->dilation_height_factor;
  g.dilationWidth = params->dilation_width_factor;
  g.padTop = params->pad_height;
  g.padLeft = params->pad_width;
  g.groups = group;
  data->padding = {params->pad_width, params->pad_height, params->pad_width_offset, params->pad_height_offset};
  const int64_t outWidth = convOutputSize({g.inWidth, filterWidth, params->stride_width, params->dilation_width_factor,
                                           params->pad_width, params->pad_width_offset});
  const int64_t outHeight =
      convOutputSize({g.inHeight, filterHeight, params->stride_height, params->dilation_height_factor,
                      params->pad_height, params->pad_height_offset});
  // The kernel writes exactly this shape: the output must have it.
  TF_LITE_ENSURE(context, outWidth > 0 && outHeight > 0);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 0), g.batches);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 1), outHeight);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 2), outWidth);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 3), channelsOut);
  g.outHeight = static_cast<int32_t>(outHeight);
  g.outWidth = static_cast<int32_t>(outWidth);

  // Temporaries, in slot order: im2col, filter copy, bias copy, packed input.
  TF_LITE_ENSURE(context, node->inputs->size >= 2);
  // The 8-bit product reads every pixel's field widened to int16 (a 1 × 1
  // filter's field is the input pixel itself).
  data->need_im2col = params->uint8_input != 0 && group == 1;
  int slots = 0;
  data->im2col_slot = data->need_im2col ? slots++ : -1;
  data->filter_copy_slot = data->own_float_path ? slots++ : -1;
  data->bias_copy_slot = data->own_float_path ? slots++ : -1;
  data->packed_input_slot = data->own_float_path ? slots++ : -1;
  if (data->need_im2col) TF_LITE_ENSURE_STATUS(addTemporaryIfMissing(context, data->im2col_tensor_id));
  if (data->own_float_path) {
    TF_LITE_ENSURE_STATUS(addTemporaryIfMissing(context, data->filter_copy_tensor_id));
    TF_LITE_ENSURE_STATUS(addTemporaryIfMissing(context, data->bias_copy_tensor_id));
    TF_LITE_ENSURE_STATUS(addTemporaryIfMissing(context, data->packed_input_tensor_id));
  }
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(slots);
  if (data->need_im2col) node->temporaries->data[data->im2col_slot] = data->im2col_tensor_id;
  if (data->own_float_path) {
    node->temporaries->data[data->filter_copy_slot] = data->filter_copy_tensor_id;
    node->temporaries->data[data->bias_copy_slot] = data->bias_copy_tensor_id;
    node->temporaries->data[data->packed_input_slot] = data->packed_input_tensor_id;
  }

  if (input_type != kTfLiteFloat32) {
    TF_LITE_ENSURE_STATUS(PrepareConvolutionRequantization(
        context, TF_LITE_SOURCE_FILE, __LINE__, {input, filter, "filter", bias, output}, params->activation,
        channelsOut,
        {&data->output_multiplier, &data->output_shift, &data->output_activation_min, &data->output_activation_max,
         &data->per_channel_output_multiplier, &data->per_channel_output_shift}));
  }

  if (data->own_float_path) {
    TfLiteTensor* filterCopy = nullptr;
    TfLiteTensor* biasCopy = nullptr;
    TfLiteTensor* packed = nullptr;
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->filter_copy_slot, &filterCopy));
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->bias_copy_slot, &biasCopy));
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->packed_input_slot, &packed));
    TF_LITE_ENSURE_STATUS(
        sizeFloatCount(context, filterCopy, kTfLiteArenaRw, NumElements(filter) + kAlignSlack, kAlignSlack));
    TF_LITE_ENSURE_STATUS(
        sizeFloatCount(context, biasCopy, kTfLiteArenaRw, NumElements(bias) + kAlignSlack, kAlignSlack));
    data->filter_copy_offset = alignOffset(filterCopy->data.raw);
    data->bias_copy_offset = alignOffset(biasCopy->data.raw);
    if (!params->filter_is_dynamic && !params->bias_is_dynamic) {
      TF_LITE_ENSURE(context, filter->data.raw != nullptr && bias->data.raw != nullptr);
      TF_LITE_ENSURE(context, filterCopy->data.raw != nullptr && biasCopy->data.raw != nullptr);
      copyFilterAndBias(g, GetTensorData<float>(filter), NumElements(filter), GetTensorData<float>(bias),
                        NumElements(bias), GetTensorData<float>(filterCopy) + data->filter_copy_offset,
                        GetTensorData<float>(biasCopy) + data->bias_copy_offset);
    }
    const int64_t kp = g.packedRow();
    TF_LITE_ENSURE_STATUS(sizeFloatCount(context, packed, kTfLiteMemNone, g.outPixels() * kp + kAlignSlack, kp));
  }
  if (data->need_im2col) {
    data->gemm_pairs = static_cast<int32_t>((g.patch() + 1) / 2);
    TfLiteTensor* im2col = nullptr;
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->im2col_slot, &im2col));
    // Sized for int16 fields and the int16 packing: the byte fields and
    // the byte packing (whole quads of k) never take more.
    TF_LITE_ENSURE_STATUS(sizeTemporary(context, im2col, kTfLiteInt16, kTfLiteMemNone,
                                        {g.batches, g.outHeight, g.outWidth, int64_t{data->gemm_pairs} * 2}));
    data->packed_filter.assign(static_cast<size_t>(packedU8GemmSize(g.outChannels, data->gemm_pairs)), 0);
    data->weight_sums.assign(static_cast<size_t>(g.outChannels), 0);
    data->folded_bias.assign(static_cast<size_t>(g.outChannels), 0);
    data->saturating_bias.assign(static_cast<size_t>(g.outChannels), 0);
    if (!params->filter_is_dynamic && !params->bias_is_dynamic) {
      TF_LITE_ENSURE(context, filter->data.raw != nullptr && bias->data.raw != nullptr);
      packFilterAndFoldBias(quantizedArgs(data, input, filter, bias, output), data);
    }
  }
  return kTfLiteOk;
}

TfLiteStatus evalOwnFloat(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<ConvParams*>(node->builtin_data);
  auto* data = static_cast<ConvOpData*>(node->user_data);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  const TfLiteTensor* bias = nullptr;
  TfLiteTensor* filterCopy = nullptr;
  TfLiteTensor* biasCopy = nullptr;
  TfLiteTensor* packed = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &bias));
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->filter_copy_slot, &filterCopy));
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->bias_copy_slot, &biasCopy));
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->packed_input_slot, &packed));
  TF_LITE_ENSURE(context, filterCopy->data.raw != nullptr && biasCopy->data.raw != nullptr);
  TF_LITE_ENSURE(context, packed->data.raw != nullptr);
  const ConvGeometry& g = data->geometry;
  float* filterData = GetTensorData<float>(filterCopy) + data->filter_copy_offset;
  float* biasData = GetTensorData<float>(biasCopy) + data->bias_copy_offset;
  if (params->filter_is_dynamic || params->bias_is_dynamic) {
    copyFilterAndBias(g, GetTensorData<float>(filter), NumElements(filter), GetTensorData<float>(bias),
                      NumElements(bias), filterData, biasData);
  }
  // The packed input lives in memory handed in for this call only.
  float* packedData = GetTensorData<float>(packed) + alignOffset(packed->data.raw);
  ownFloatConv(g, GetTensorData<float>(input), filterData, biasData, packedData, GetTensorData<float>(output));
  return kTfLiteOk;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new ConvOpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<ConvOpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) { return prepareImpl(kOwnFloat, context, node); }

TfLiteStatus PrepareUint8(TfLiteContext* context, TfLiteNode* node) {
  return prepareImpl(kGenericOptimized, context, node);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Type %s not currently supported.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  if (filter->type != kTfLiteFloat32) return reportUnsupportedPair(context, input->type, filter->type);
  return evalOwnFloat(context, node);
}

TfLiteStatus EvalUint8(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<ConvOpData*>(node->user_data);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  const TfLiteTensor* bias = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &bias));
  if (filter->type != kTfLiteUInt8 && filter->type != kTfLiteInt8) {
    return reportUnsupportedPair(context, input->type, filter->type);
  }
  QuantizedConvArgs args = quantizedArgs(data, input, filter, bias, output);
  if (data->geometry.groups == 1) {
    TfLiteTensor* widened = nullptr;
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->im2col_slot, &widened));
    TF_LITE_ENSURE(context, widened->data.raw != nullptr);
    auto* params = static_cast<ConvParams*>(node->builtin_data);
    const bool dots = usesDots(args);
    // The table may have changed since the filter was packed: repacking
    // fills the same storage.
    if (params->filter_is_dynamic || params->bias_is_dynamic || dots != data->packed_for_dots) {
      packFilterAndFoldBias(args, data);
    }
    const int32_t* saturatingBias = data->bias_saturates ? data->saturating_bias.data() : nullptr;
    if (dots) {
      dotConvUint8(args, reinterpret_cast<const int8_t*>(data->packed_filter.data()), data->folded_bias.data(),
                   saturatingBias, reinterpret_cast<uint8_t*>(widened->data.raw));
    } else {
      gemmConvUint8(args, data->packed_filter.data(), data->folded_bias.data(), saturatingBias, data->gemm_pairs,
                    GetTensorData<int16_t>(widened));
    }
  } else {
    groupedConvUint8(args);
  }
  return kTfLiteOk;
}

}  // namespace conv

TfLiteRegistration* Register_CONV() {
  static TfLiteRegistration record = {conv::Init, conv::Free, conv::Prepare, conv::Eval};
  return &record;
}

TfLiteRegistration* Register_CONV_UINT8() {
  static TfLiteRegistration record = {conv::Init, conv::Free, conv::PrepareUint8, conv::EvalUint8};
  return &record;
}

}  // namespace tflite::ops::custom
