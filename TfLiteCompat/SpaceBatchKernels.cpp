// SPACE_TO_BATCH_ND and BATCH_TO_SPACE_ND over rank-3 and rank-4 tensors
// (rank 3 is NHC, a width of 1): blocks of the spatial axes move into the
// batch axis and back. Inputs: data, block shape [M] and paddings or crops
// [M, 2], all int32; padding takes the value of real 0 (the output's zero
// point for 8-bit types).
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "common/CheckedArithmetic.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/SpaceBatchKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

constexpr int kInput = 0;
constexpr int kBlockShape = 1;
constexpr int kPadsOrCrops = 2;

struct SpaceBatchTensors {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* blockShape = nullptr;
  const TfLiteTensor* padsOrCrops = nullptr;
  TfLiteTensor* output = nullptr;
};

// Byte width of each element type the kernels move, with 0 marking a type they reject; the copy
// loops treat elements as raw bytes, so only the width matters.
size_t elementSizeOf(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32: return 4;
    case kTfLiteUInt8:
    case kTfLiteInt8: return 1;
    case kTfLiteInt64: return 8;
    default: return 0;
  }
}

// Counts, tensors, types and the shapes of the two parameter tensors; the
// spatial axes are 1 and 2 (rank 4) or 1 alone (rank 3).
TfLiteStatus fetchAndCheck(TfLiteContext* context, TfLiteNode* node, SpaceBatchTensors* t) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, kInput, &t->input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, kBlockShape, &t->blockShape));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, kPadsOrCrops, &t->padsOrCrops));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &t->output));
  const int rank = NumDimensions(t->input);
  // Other ranks are rejected here, before geometryOf reads at most four dimensions.
  TF_LITE_ENSURE(context, rank == 3 || rank == 4);
  TF_LITE_ENSURE_TYPES_EQ(context, t->input->type, t->output->type);
  if (elementSizeOf(t->input->type) == 0) {
    TF_LITE_KERNEL_LOG(context, "Type %s is currently not supported by SpaceToBatch/BatchToSpace.",
                       TfLiteTypeGetName(t->input->type));
    return kTfLiteError;
  }
  const int spatialDims = rank - 2;
  TF_LITE_ENSURE_EQ(context, t->blockShape->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, t->padsOrCrops->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, NumDimensions(t->blockShape), 1);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(t->blockShape, 0), spatialDims);
  TF_LITE_ENSURE_EQ(context, NumDimensions(t->padsOrCrops), 2);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(t->padsOrCrops, 0), spatialDims);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(t->padsOrCrops, 1), 2);
  const int32_t* block = GetTensorData<int32_t>(t->blockShape);
  const int32_t* amounts = GetTensorData<int32_t>(t->padsOrCrops);
  TF_LITE_ENSURE(context, block != nullptr && amounts != nullptr);
  // Blocks must be positive because Prepare and Eval divide and take remainders by them; negative
  // pads or crops are refused.
  for (int d = 0; d < spatialDims; ++d) {
    TF_LITE_ENSURE(context, block[d] > 0);
    TF_LITE_ENSURE(context, amounts[2 * d] >= 0 && amounts[2 * d + 1] >= 0);
  }
  return kTfLiteOk;
}

// [batch, height, width, channels] of a rank-3 or rank-4 tensor, and the
// block and amounts with a 1 / 0 for a missing width axis.
struct Geometry4 {
  int32_t dims[4];
  int32_t block[2];
  int32_t before[2];
  int32_t after[2];
};

// Maps both ranks onto one 4-D view so each kernel needs a single loop nest; rank 3 gets width 1,
// block 1 and no padding on that axis.
Geometry4 geometryOf(const SpaceBatchTensors& t) {
  Geometry4 g{};
  const int rank = NumDimensions(t.input);
  g.dims[0] = SizeOfDimension(t.input, 0);
  g.dims[1] = SizeOfDimension(t.input, 1);
  g.dims[2] = rank == 4 ? SizeOfDimension(t.input, 2) : 1;
  // The channels are the last axis at either rank.
  g.dims[3] = SizeOfDimension(t.input, rank - 1);
  const int32_t* block = GetTensorData<int32_t>(t.blockShape);
  const int32_t* amounts = GetTensorData<int32_t>(t.padsOrCrops);
  for (int d = 0; d < 2; ++d) {
    const bool present = d < rank - 2;
    g.block[d] = present ? block[d] : 1;
    g.before[d] = present ? amounts[2 * d] : 0;
    g.after[d] = present ? amounts[2 * d + 1] : 0;
  }
  return g;
}

// Writes the computed 4-D extents back at the input's rank, dropping the width for rank 3, and
// hands the new shape to ResizeTensor.
TfLiteStatus resizeTo(TfLiteContext* context, const SpaceBatchTensors& t, const int32_t (&dims)[4]) {
  const int rank = NumDimensions(t.input);
  TfLiteIntArray* shape = TfLiteIntArrayCreate(rank);
  shape->data[0] = dims[0];
  shape->data[1] = dims[1];
  if (rank == 4) shape->data[2] = dims[2];
  shape->data[rank - 1] = dims[3];
  return context->ResizeTensor(context, t.output, shape);
}

namespace space_to_batch_nd {

// The zero points of the output's record as stored bytes: one, or one per
// index along `axis` (0 batch, 1 height, 2 width, 3 channels) where its
// pairs differ.
struct PadZeroPoints {
  int axis = -1;
  int32_t single = 0;
  const TfLiteIntArray* along = nullptr;

  // Returns the zero point for index when the record varies along geometryAxis, else the shared
  // one; the byte cast keeps the stored bit pattern, so an int8 zero point of -5 becomes byte 251.
  uint8_t at(int geometryAxis, int32_t index) const {
    const int32_t zeroPoint = geometryAxis == axis ? along->data[index] : single;
    return static_cast<uint8_t>(zeroPoint);
  }
  // Checks that the per-axis array is at least as long as the output's extent on that axis before
  // at indexes it; axes past 3 are refused.
  bool fits(const Geometry4& g, int32_t batches, int32_t height, int32_t width) const {
    if (axis < 0) return true;
    if (axis > 3) return false;
    const int32_t extents[4] = {batches, height, width, g.dims[3]};
    return along != nullptr && along->size >= extents[axis];
  }
};

PadZeroPoints padZeroPointsOf(const SpaceBatchTensors& t) {
  PadZeroPoints z;
  z.single = t.output->params.zero_point;
  // Without an affine record, or with at most one zero point, the single params value serves every
  // pixel.
  if (t.output->quantization.type != kTfLiteAffineQuantization) return z;
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(t.output->quantization.params);
  if (affine == nullptr || affine->zero_point == nullptr || affine->zero_point->size <= 1) return z;
  const int rank = NumDimensions(t.output);
  const int axis = affine->quantized_dimension;
  // Rank 3 has no width: its last axis holds the channels.
  z.axis = rank == 3 && axis == 2 ? 3 : axis;
  z.along = affine->zero_point;
  return z;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  SpaceBatchTensors t;
  TF_LITE_ENSURE_STATUS(fetchAndCheck(context, node, &t));
  const Geometry4 g = geometryOf(t);
  // In 64 bits: Eval indexes with these in int, so each must fit one.
  const std::optional<int64_t> batches = ume::checkedMul(int64_t{g.dims[0]} * g.block[0], g.block[1]);
  TF_LITE_ENSURE(context, ume::fitsDimension(batches));
  int32_t out[4] = {static_cast<int32_t>(*batches), 0, 0, g.dims[3]};
  for (int d = 0; d < 2; ++d) {
    // Example: input [1, 4, 4, 1], block [2, 2] and pads [[1, 1], [0, 0]] give a padded height of
    // 6 and width of 4, so the output is [4, 3, 2, 1].
    const int64_t padded = int64_t{g.dims[1 + d]} + g.before[d] + g.after[d];
    TF_LITE_ENSURE(context, ume::fitsDimension(padded));
    // The padded extent must split evenly into blocks, so Eval's divisions below leave no
    // remainder.
    TF_LITE_ENSURE_EQ(context, padded % g.block[d], 0);
    out[1 + d] = static_cast<int32_t>(padded / g.block[d]);
  }
  return resizeTo(context, t, out);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  SpaceBatchTensors t;
  TF_LITE_ENSURE_STATUS(fetchAndCheck(context, node, &t));
  const Geometry4 g = geometryOf(t);
  const size_t element = elementSizeOf(t.input->type);
  const int32_t inBatches = g.dims[0], inHeight = g.dims[1], inWidth = g.dims[2], channels = g.dims[3];
  // Recomputed the same way as in Prepare, which has already checked these extents.
  const int32_t outBatches = inBatches * g.block[0] * g.block[1];
  const int32_t outHeight = (inHeight + g.before[0] + g.after[0]) / g.block[0];
  const int32_t outWidth = (inWidth + g.before[1] + g.after[1]) / g.block[1];
  // One output pixel of padding: real 0 in the output's encoding, each
  // channel's own where the pairs differ along the channels.
  std::vector<uint8_t> padPixel(static_cast<size_t>(channels) * element, 0);
  const PadZeroPoints zeroPoints = padZeroPointsOf(t);
  // Must hold before any at call below reads the per-axis array.
  TF_LITE_ENSURE(context, zeroPoints.fits(g, outBatches, outHeight, outWidth));
  if (element == 1) {
    for (int32_t c = 0; c < channels; ++c) padPixel[static_cast<size_t>(c)] = zeroPoints.at(3, c);
  }
  const size_t pixelBytes = padPixel.size();
  // Pairs along the batch or a spatial axis: the pixel's index along it.
  const auto fillAlong = [&](int geometryAxis, int32_t index) {
    if (element == 1 && zeroPoints.axis == geometryAxis) {
      std::memset(padPixel.data(), zeroPoints.at(geometryAxis, index), padPixel.size());
    }
  };
  const auto* in = GetTensorData<uint8_t>(t.input);
  auto* out = GetTensorData<uint8_t>(t.output);
  for (int32_t ob = 0; ob < outBatches; ++ob) {
    fillAlong(0, ob);
    // Output batch ob = (shiftH * block width + shiftW) * inBatches + inBatch: with block [2, 2]
    // and one input batch, batch 3 reads with shiftH 1 and shiftW 1.
    const int32_t inBatch = ob % inBatches;
    const int32_t shiftW = (ob / inBatches) % g.block[1];
    const int32_t shiftH = (ob / inBatches) / g.block[1];
    for (int32_t oy = 0; oy < outHeight; ++oy) {
      fillAlong(1, oy);
      // Input row for this output row; outside [0, inHeight) it falls in the padding, and likewise
      // for x below.
      const int32_t y = oy * g.block[0] + shiftH - g.before[0];
      for (int32_t ox = 0; ox < outWidth; ++ox) {
        fillAlong(2, ox);
        const int32_t x = ox * g.block[1] + shiftW - g.before[1];
        const uint8_t* source = padPixel.data();
        if (y >= 0 && y < inHeight && x >= 0 && x < inWidth) {
          // The offset is computed in 64 bits so a large tensor does not wrap int.
          source = in + ((static_cast<int64_t>(inBatch) * inHeight + y) * inWidth + x) * pixelBytes;
        }
        // The output is written strictly in order, one pixel of all channels at a time, so out
        // advances by pixelBytes each step.
        std::memcpy(out, source, pixelBytes);
        out += pixelBytes;
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace space_to_batch_nd

namespace batch_to_space_nd {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  SpaceBatchTensors t;
  TF_LITE_ENSURE_STATUS(fetchAndCheck(context, node, &t));
  const Geometry4 g = geometryOf(t);
  // In 64 bits: a block of 2147483647 x 1000 would wrap int.
  const int64_t blocks = int64_t{g.block[0]} * g.block[1];
  // The input batch must be a multiple of the block product. Example: input [4, 3, 2, 1], block
  // [2, 2] and crops [[1, 1], [0, 0]] give output [1, 4, 4, 1].
  TF_LITE_ENSURE_EQ(context, g.dims[0] % blocks, 0);
  int32_t out[4] = {static_cast<int32_t>(g.dims[0] / blocks), 0, 0, g.dims[3]};
  for (int d = 0; d < 2; ++d) {
    const int64_t extent = int64_t{g.dims[1 + d]} * g.block[d] - g.before[d] - g.after[d];
    // Crops that remove the whole extent or more are refused.
    TF_LITE_ENSURE(context, extent > 0 && ume::fitsDimension(extent));
    out[1 + d] = static_cast<int32_t>(extent);
  }
  return resizeTo(context, t, out);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  SpaceBatchTensors t;
  TF_LITE_ENSURE_STATUS(fetchAndCheck(context, node, &t));
  const Geometry4 g = geometryOf(t);
  const size_t pixelBytes = static_cast<size_t>(g.dims[3]) * elementSizeOf(t.input->type);
  const int32_t inBatches = g.dims[0], inHeight = g.dims[1], inWidth = g.dims[2];
  const auto outBatches = static_cast<int32_t>(inBatches / (int64_t{g.block[0]} * g.block[1]));
  // Prepare checked that both fit int; the product alone may not.
  const auto outHeight = static_cast<int32_t>(int64_t{inHeight} * g.block[0] - g.before[0] - g.after[0]);
  const auto outWidth = static_cast<int32_t>(int64_t{inWidth} * g.block[1] - g.before[1] - g.after[1]);
  const auto* in = GetTensorData<uint8_t>(t.input);
  auto* out = GetTensorData<uint8_t>(t.output);
  // Walks the input and scatters each pixel to its place, the reverse of the SPACE_TO_BATCH_ND
  // batch split: ib / outBatches holds the offsets, its major part for height and its minor part
  // for width.
  for (int32_t ib = 0; ib < inBatches; ++ib) {
    const int32_t outBatch = ib % outBatches;
    const int32_t offsetH = (ib / outBatches) / g.block[1];
    const int32_t offsetW = (ib / outBatches) % g.block[1];
    for (int32_t iy = 0; iy < inHeight; ++iy) {
      const int64_t y = int64_t{iy} * g.block[0] + offsetH - g.before[0];
      // Rows and columns that land in the crops are skipped, not written.
      if (y < 0 || y >= outHeight) continue;
      for (int32_t ix = 0; ix < inWidth; ++ix) {
        const int64_t x = int64_t{ix} * g.block[1] + offsetW - g.before[1];
        if (x < 0 || x >= outWidth) continue;
        std::memcpy(out + ((static_cast<int64_t>(outBatch) * outHeight + y) * outWidth + x) * pixelBytes,
                    in + ((static_cast<int64_t>(ib) * inHeight + iy) * inWidth + ix) * pixelBytes, pixelBytes);
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace batch_to_space_nd

}  // namespace

TfLiteRegistration* Register_SPACE_TO_BATCH_ND() {
  // Fields are init, free, prepare and invoke; the kernels keep no per-node state, so the first
  // two are null. The static keeps the returned pointer valid for the whole run.
  static TfLiteRegistration r = {nullptr, nullptr, space_to_batch_nd::Prepare, space_to_batch_nd::Eval};
  return &r;
}

TfLiteRegistration* Register_BATCH_TO_SPACE_ND() {
  static TfLiteRegistration r = {nullptr, nullptr, batch_to_space_nd::Prepare, batch_to_space_nd::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
