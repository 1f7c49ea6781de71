/*
 * Validates the configs of the scatter, space-rearranging, split, strided-slice, tile, top-k,
 * transpose and unpack op types, returning kValidationFailed at the first refused step and
 * kValidationPassed otherwise. Each validator checks the op type, then the inputs, then a Param
 * phase and an Output phase opened by beginPhase, except ScatterNd, which checks its params before
 * its inputs. Optional params add to a `found` tally that checkFoundParams compares against the
 * config. The anonymous-namespace helpers read masks, axes, block sizes and unsigned tensor
 * params, and sliceScatterValidators gathers the ten validators into a table keyed by op type
 * name.
 */
#include "Core/Validation/src/Operations/SliceScatterValidators.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"
#include "common/CheckedArithmetic.hpp"

namespace ume::core {

namespace {

// Shared by SpaceToBatch and SpaceToDepth; the format takes (index, expected, got).
const char* const kSpaceOutputMessage = "Output dimension at index %u is incorrect. Expected %u but got %u.\n";

// The position is taken modulo 32, so rows 32 and up reuse the low bits: position 33 reads bit 1.
bool maskBit(uint32_t mask, uint32_t position) { return ((mask >> (position % 32)) & 1u) != 0; }

// The optional "reduction" of the scatter op types: 0, 1 or 2; 0 when absent.
bool readReduction(const Ume_OpConfig_t& config, uint32_t* reduction, uint32_t* found) {
  // `passed` false means the lookup itself was refused; `present()` tells whether the param was
  // supplied at all.
  const OptionalParam param = optionalScalarParam(config, "reduction", {U32});
  if (!param.passed) return false;
  *reduction = 0;
  // Absent is a pass with reduction 0 and no change to the tally.
  if (!param.present()) return true;
  ++*found;
  *reduction = scalarAsUnsigned(*param.param);
  return checkValue(*reduction, {0, 1, 2});
}

// An unsigned tensor param of rank `rank`: operand, kind, null, data type
// and rank steps. The tensor, or null on refusal.
const Ume_Tensor_t* unsignedTensorParam(const Ume_OpConfig_t& config, const char* name, uint32_t rank) {
  const Ume_Tensor_t* tensor = nextTensorParam(config, name);
  // Short-circuits, so the data type and rank are checked only on a non-null tensor, and the rank
  // only after the data type passes.
  return tensor != nullptr && checkDatatype(*tensor, {U32}) && checkRank(*tensor, {rank}) ? tensor : nullptr;
}

// The Param phase of one unsigned vector param with an entry per dimension
// of in[0]: the count step (1), the tensor param steps with rank 1, and its
// length (else `lengthMessage` with (length, rank)). The tensor, or null.
const Ume_Tensor_t* perDimensionParam(const Ume_OpConfig_t& config, const char* name, uint32_t rank,
                                      const char* lengthMessage) {
  // Opens the Param phase itself, so callers must not begin it a second time.
  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return nullptr;
  const Ume_Tensor_t* tensor = unsignedTensorParam(config, name, 1);
  if (tensor == nullptr) return nullptr;
  // The param has rank 1, so dimension 0 is its length; multiples of length 2 for a rank-3 in[0]
  // logs (2, 3) and refuses.
  const uint32_t length = tensorDimensions(*tensor)[0];
  if (length == rank) return tensor;
  logValidationMessage(kLevelError, lengthMessage, length, rank);
  return nullptr;
}

// "block_size": block height and width, each not 0. The words go through
// the bounded reader, so a buffer of fewer than two words is refused.
bool readBlockSize(const Ume_OpConfig_t& config, uint32_t* blockHeight, uint32_t* blockWidth) {
  const Ume_Tensor_t* tensor = unsignedTensorParam(config, "block_size", 1);
  uint32_t block[2] = {};
  // The words start at 0 and are only used once readParamWords succeeds.
  if (tensor == nullptr || !readParamWords(*tensor, 2, block)) return false;
  *blockHeight = block[0];
  *blockWidth = block[1];
  // A zero height stops the check before the width is looked at.
  return checkValue(block[0], Rule::atLeast(1)) && checkValue(block[1], Rule::atLeast(1));
}

// Extent 7 with block 2 leaves 1, logs (7, 2) and returns false; the block must already be
// non-zero.
bool checkDivisible(const char* format, uint32_t extent, uint32_t block) {
  if (extent % block == 0) return true;
  logValidationMessage(kLevelError, format, extent, block);
  return false;
}

// A mandatory unsigned scalar "axis" below `rank`.
bool readAxis(const Ume_OpConfig_t& config, uint32_t rank, uint32_t* axis) {
  const Ume_Param_t* param = nextScalarParam(config, "axis", {U32});
  if (param == nullptr) return false;
  *axis = scalarAsUnsigned(*param);
  // For rank 4 this accepts axes 0 to 3.
  return checkValue(*axis, Rule::between(0, rank - 1));
}

// The Output phase's opening for the single out[0] of in[0]'s data type.
const Ume_Tensor_t* outputOfInputType(const Ume_OpConfig_t& config, const Ume_Tensor_t& in0) {
  const Ume_Tensor_t* out0 = singleOutput(config);
  // The data type match is checked only when out[0] exists.
  return out0 != nullptr && checkSameDatatype(in0, *out0) ? out0 : nullptr;
}

// The index tuples of ScatterNd's in[1], checked against in[0]'s dimensions
// and counted; `duplicate` is set when a tuple repeats. Tuples are read as
// 32-bit words, and only as many as the buffer holds whole: an element size
// or depth of 0 leaves nothing to walk.
bool checkScatterIndices(const Ume_Tensor_t& indices, const std::vector<uint32_t>& d0, uint32_t depth,
                         std::map<std::vector<uint32_t>, uint32_t>* tuples, bool* duplicate) {
  // Callers pass a depth no larger than in[0]'s rank, so d0[w] exists for each word of a tuple.
  const uint32_t elementSize = getDataTypeSize(indices);
  if (elementSize == 0 || depth == 0) return true;
  const uint32_t size = indices.v1.clientBuf.dataSize;
  // Counts whole tuples by both the element size and 4-byte words and keeps the smaller: 24 bytes
  // at depth 2 give 3 tuples with 4-byte elements, but min(24/8/2, 24/4/2) = 1 with 8-byte
  // elements.
  const uint32_t tupleCount = std::min((size / elementSize) / depth, (size / 4) / depth);
  // The byte count is formed in 64 bits so tupleCount * depth * 4 cannot wrap.
  const ClientDataView view = readClientData(indices, static_cast<uint64_t>(tupleCount) * depth * 4);
  // Data that is not available skips the range and duplicate checks and counts as a pass.
  if (view.status != ClientDataStatus::Available) return true;
  std::vector<uint32_t> tuple(depth);
  for (uint32_t t = 0; t < tupleCount; ++t) {
    for (uint32_t w = 0; w < depth; ++w) {
      const uint32_t value = loadWord(view.bytes, t * depth + w);
      // Words are compared unsigned, so a negative I32 index reads as a huge value and fails here,
      // though it is printed signed.
      if (value >= d0[w]) {
        logValidationMessage(kLevelError,
                             "Input[1] value %d is out of range of Input[0] at dimension %u that has a size of %u",
                             static_cast<int32_t>(value), w, d0[w]);
        return false;
      }
      tuple[w] = value;
    }
    // operator[] inserts a zero count for a new tuple, so the second sighting of a tuple makes its
    // count 2 and sets `duplicate`.
    uint32_t& count = (*tuples)[tuple];
    if (++count > 1) *duplicate = true;
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateScatterElements(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ScatterElements")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {3});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  // Indices must match in[0]'s rank and be I32 or U32.
  if (in1 == nullptr || !checkSameRank(*in1, *in0) || !checkDatatype(*in1, {I32, U32})) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in2 = nextInput(config, 2);
  // Updates must have the shape of the indices and the data type of in[0].
  if (in2 == nullptr || !checkSameShape(*in2, *in1) || !checkSameDatatype(*in2, *in0)) return kValidationFailed;

  beginPhase(kKindParam);
  // Both "axis" and "reduction" are optional, so zero to two params are allowed.
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  uint32_t found = 0;
  const OptionalParam axis = optionalScalarParam(config, "axis", {U32});
  if (!axis.passed) return kValidationFailed;
  if (axis.present()) {
    ++found;
    // The axis must name a dimension of in[0], for rank 3 one of 0 to 2.
    if (!checkValue(scalarAsUnsigned(*axis.param), Rule::between(0, tensorRank(*in0) - 1))) return kValidationFailed;
  }
  uint32_t reduction = 0;
  // readReduction also adds to `found`, so the tally covers both optional params before
  // checkFoundParams compares it.
  if (!readReduction(config, &reduction, &found) || !checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // ScatterElements writes into a copy of in[0], so out[0] must match in[0] in both shape and data
  // type.
  return toStatus(out0 != nullptr && checkSameShape(*out0, *in0) && checkSameDatatype(*out0, *in0));
}

Ume_ErrorHandle_t validateScatterNd(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ScatterNd")) return kValidationFailed;
  beginPhase(kKindParam);
  // "reduction" is the only param ScatterNd takes, so zero or one is allowed.
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  uint32_t found = 0;
  uint32_t reduction = 0;
  if (!readReduction(config, &reduction, &found) || !checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {3});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextWarnedInput(config, 1, {I32, U32});
  if (in1 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const std::vector<uint32_t> d1 = tensorDimensions(*in1);
  const uint32_t r0 = static_cast<uint32_t>(d0.size());
  const uint32_t r1 = static_cast<uint32_t>(d1.size());
  // The last dimension of the indices is the tuple depth, the number of leading in[0] dimensions
  // each tuple addresses.
  const uint32_t depth = d1[r1 - 1];
  // A tuple cannot address more dimensions than in[0] has; the depth is logged as a signed value.
  if (!checkValue(depth <= r0, static_cast<int32_t>(depth))) return kValidationFailed;

  // Index contents are checked only when in[1] carries client data; without it only shapes are
  // validated.
  if (getTensorClientBufData(*in1) != nullptr) {
    std::map<std::vector<uint32_t>, uint32_t> tuples;
    bool duplicate = false;
    if (!checkScatterIndices(*in1, d0, depth, &tuples, &duplicate)) return kValidationFailed;
    // Duplicates matter only with reduction 0, and they give a warning, not a failure; std::map is
    // ordered, so the smallest duplicated tuple is the one named.
    if (reduction == 0 && duplicate) {
      for (const auto& [tuple, count] : tuples) {
        if (count > 1) {
          logValidationMessage(kLevelWarning, "Duplicate entry %s detected in input[1].\n",
                               dimensionsToString(tuple).c_str());
          break;
        }
      }
    }
  }

  const Ume_Tensor_t* in2 = nextInput(config, 2);
  if (in2 == nullptr) return kValidationFailed;
  // Updates keep in[1]'s leading dimensions and in[0]'s unaddressed ones: r0 = 3, r1 = 2, depth =
  // 1 gives 3 - 1 + 2 - 1 = 3; the all-ones case is held at 1 where the formula would give 0.
  const uint32_t updatesRank = (r0 == 1 && r1 == 1 && depth == 1) ? 1 : r0 - depth + r1 - 1;
  if (!checkRank(*in2, {updatesRank})) return kValidationFailed;
  // Updates of rank 0 have no count to compare.
  if (updatesRank != 0 && tensorDimensions(*in2)[0] != d1[0]) {
    logValidationMessage(kLevelError, "Input[2] has invalid number of updates. Expected %u but got %u.\n", d1[0],
                         tensorDimensions(*in2)[0]);
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out = outputAt(config, 0);
  // A missing out[0] reads as rank 0, so it fails here unless in[0] also has rank 0.
  const uint32_t outputRank = out != nullptr ? tensorRank(*out) : 0;
  if (outputRank != r0) {
    // The rank is checked before out[0]'s operand step but names out[0].
    getValidationContext().setIndex(0);
    // checkRank(false, rank) logs the rank failure against the index set just above.
    return toStatus(checkRank(false, outputRank));
  }
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  // The output takes in[0]'s shape but the updates' data type.
  return toStatus(out0 != nullptr && checkSameShape(*out0, *in0) && checkSameDatatype(*out0, *in2));
}

Ume_ErrorHandle_t validateSpaceToBatch(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "SpaceToBatch")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);

  beginPhase(kKindParam);
  // "block_size" is mandatory and "pad_amount" optional, so the tally starts at 1.
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  uint32_t blockHeight = 0;
  uint32_t blockWidth = 0;
  if (!readBlockSize(config, &blockHeight, &blockWidth)) return kValidationFailed;
  uint32_t found = 1;
  uint32_t pads[4] = {0, 0, 0, 0};
  const OptionalTensorParam padParam = optionalTensorParam(config, "pad_amount");
  if (!padParam.passed) return kValidationFailed;
  if (padParam.present()) {
    ++found;
    if (!checkDatatype(*padParam.tensor, {U32}) || !checkRank(*padParam.tensor, {2}) ||
        !readParamWords(*padParam.tensor, 4, pads)) {
      return kValidationFailed;
    }
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;
  // Formed in 64 bits: pads near UINT32_MAX or large blocks would wrap.
  const std::optional<int64_t> heightSum = checkedAdd(int64_t{pads[0]} + pads[1], d0[1]);
  const std::optional<int64_t> widthSum = checkedAdd(int64_t{pads[2]} + pads[3], d0[2]);
  // d0 = {2, 5, 6, 3}, block 2 x 3 and pads {1, 0, 0, 0} give heightSum 6, widthSum 6 and batches
  // 2 * 2 * 3 = 12.
  const std::optional<int64_t> batches = checkedMul(checkedMul(d0[0], blockHeight), blockWidth);
  if (!fitsDimension(heightSum) || !fitsDimension(widthSum)) {
    logValidationMessage(kLevelError,
                         "pad_amount %u, %u, %u, %u around height %u and width %u does not fit a dimension.\n", pads[0],
                         pads[1], pads[2], pads[3], d0[1], d0[2]);
    return kValidationFailed;
  }
  if (!fitsDimension(batches)) {
    logValidationMessage(kLevelError, "block_size %u x %u times batch %u does not fit a dimension.\n", blockHeight,
                         blockWidth, d0[0]);
    return kValidationFailed;
  }
  // Narrowed only after fitsDimension accepted both sums.
  const uint32_t paddedHeight = static_cast<uint32_t>(*heightSum);
  const uint32_t paddedWidth = static_cast<uint32_t>(*widthSum);
  // Continuing the example, 6 is divisible by 2 and by 3, so out[0] must be {12, 3, 2, 3}.
  if (!checkDivisible("Padded height %u is not divisible by block_height %u.\n", paddedHeight, blockHeight) ||
      !checkDivisible("Padded width %u is not divisible by block_width %u.\n", paddedWidth, blockWidth)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkRank(*out0, {4}) && checkSameDatatype(*in0, *out0) &&
                  checkExpectedDimensions(
                      *out0,
                      {static_cast<uint32_t>(*batches), paddedHeight / blockHeight, paddedWidth / blockWidth, d0[3]},
                      kSpaceOutputMessage));
}

Ume_ErrorHandle_t validateSpaceToDepth(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "SpaceToDepth")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);

  beginPhase(kKindParam);
  // "block_size" is mandatory and "mode" optional, so the tally starts at 1.
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  uint32_t blockHeight = 0;
  uint32_t blockWidth = 0;
  // Height and width must divide by the block before the output is derived; the divisions below
  // are then exact.
  if (!readBlockSize(config, &blockHeight, &blockWidth) ||
      !checkDivisible("Height %u is not divisible by block_height %u.\n", d0[1], blockHeight) ||
      !checkDivisible("Width %u is not divisible by block_width %u.\n", d0[2], blockWidth)) {
    return kValidationFailed;
  }
  uint32_t found = 1;
  const OptionalParam mode = optionalScalarParam(config, "mode", {U32});
  if (!mode.passed) return kValidationFailed;
  if (mode.present()) {
    ++found;
    // Mode accepts only 0 and 1.
    if (!checkValue(scalarAsUnsigned(*mode.param), {0, 1})) return kValidationFailed;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  // The channel count grows by the block area: d0 = {1, 4, 6, 3} with block 2 x 3 gives 18
  // channels and out[0] {1, 2, 2, 18}.
  const std::optional<int64_t> channels = checkedMul(checkedMul(blockWidth, d0[3]), blockHeight);
  // The bound failure names "block_size" at output index 3, the channel dimension.
  if (!checkDimensionBound(channels, "block_size", 3)) return kValidationFailed;
  return toStatus(checkExpectedDimensions(
      *out0, {d0[0], d0[1] / blockHeight, d0[2] / blockWidth, static_cast<uint32_t>(*channels)}, kSpaceOutputMessage));
}

Ume_ErrorHandle_t validateSplit(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Split")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);

  beginPhase(kKindParam);
  // Split takes exactly two params, "axis" then "split_index".
  if (!checkCount(config, {2})) return kValidationFailed;
  uint32_t axis = 0;
  if (!readAxis(config, static_cast<uint32_t>(d0.size()), &axis)) return kValidationFailed;
  const uint32_t extent = d0[axis];
  const Ume_Tensor_t* indices = unsignedTensorParam(config, "split_index", 1);
  if (indices == nullptr) return kValidationFailed;
  const uint32_t count = tensorDimensions(*indices)[0];
  // More indices than positions along the axis cannot all be distinct and below the extent; extent
  // 4 with 5 indices is refused here.
  if (count > extent) {
    logValidationMessage(kLevelError, "Number of split indices %u exceeds dimensions along in[0] at axis %u.\n", count,
                         axis);
    return kValidationFailed;
  }
  std::vector<uint32_t> splits(count);
  if (!readParamWords(*indices, count, splits.data())) return kValidationFailed;
  for (uint32_t i = 0; i < count; ++i) {
    // Indices must be below the extent and strictly increasing: with extent 10, {2, 5} passes and
    // {5, 5} fails at i = 1.
    const bool increasing = i == 0 || splits[i] > splits[i - 1];
    if (!checkValue(splits[i] < extent && increasing, static_cast<int32_t>(splits[i]))) return kValidationFailed;
  }
  if (!checkFoundParams(config, 2)) return kValidationFailed;

  beginPhase(kKindOutput);
  // The sum check below needs at least one output to compare against the extent.
  if (numOutputs(config) == 0) {
    logValidationMessage(kLevelError, "Number of outputs needs to be >= 1.\n");
    return kValidationFailed;
  }
  // The sum in 64 bits: three extents of INT32_MAX wrapped to an extent
  // they do not partition.
  int64_t sum = 0;
  // Off-axis dimensions must equal in[0]'s and the axis dimensions are summed: d0 = {4, 10}, axis
  // 1 and outputs {4, 2}, {4, 3}, {4, 5} sum to 10.
  for (uint32_t v = 0; v < numOutputs(config); ++v) {
    const Ume_Tensor_t* out = nextOutput(config, v);
    if (out == nullptr || !checkSameDatatype(*in0, *out) || !checkSameRank(*in0, *out)) return kValidationFailed;
    const std::vector<uint32_t> dv = tensorDimensions(*out);
    for (uint32_t i = 0; i < dv.size(); ++i) {
      if (i == axis) {
        sum += dv[i];
      } else if (dv[i] != d0[i]) {
        logValidationMessage(kLevelError, "Output %u has incorrect dimension at index %u. Expected %u but got %u.\n", v,
                             i, d0[i], dv[i]);
        return kValidationFailed;
      }
    }
  }
  // The outputs must cover the axis exactly; the split indices themselves are not compared with
  // the output sizes.
  if (sum != extent) {
    logValidationMessage(kLevelError,
                         "Total dimensions along axis %u in outputs, %lld, does not match dimensions in input %u.\n",
                         axis, static_cast<long long>(sum), extent);
    return kValidationFailed;
  }
  return kValidationPassed;
}

namespace {

const char* const kNewAxisMaskMessage =
    "New Axis Mask is invalid. Expected <= %u number of unset bits before the most significant bit but got %u";

// The optional unsigned scalar `name`, counted when present; 0 when absent.
bool readMask(const Ume_OpConfig_t& config, const char* name, uint32_t* mask, uint32_t* found) {
  // `passed` false means the lookup was refused; an absent mask reads as 0 and adds nothing to the
  // tally.
  const OptionalParam param = optionalScalarParam(config, name, {U32});
  if (!param.passed) return false;
  *mask = 0;
  if (param.present()) {
    ++*found;
    *mask = scalarAsUnsigned(*param.param);
  }
  return true;
}

// One output dimension of a slice row: ceil((e - b) / s) in single precision,
// raised to 1 when below 1.
uint32_t sliceExtent(int64_t begin, int64_t end, int32_t stride) {
  // The float division also serves negative strides: begin 5, end -1 and stride -2 give ceil(-6 /
  // -2) = 3, and begin 1, end 8, stride 3 give ceil(7 / 3) = 3.
  const float quotient = std::ceil(static_cast<float>(end - begin) / static_cast<float>(stride));
  // Written as a negated comparison so a NaN quotient also yields 1, as does an empty range such
  // as begin = end.
  if (!(quotient >= 1.0f)) return 1;
  // Quotients past the 32-bit range are clamped instead of converted.
  if (quotient >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(quotient);
}

}  // namespace

Ume_ErrorHandle_t validateStridedSlice(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "StridedSlice")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const uint32_t r0 = static_cast<uint32_t>(d0.size());

  beginPhase(kKindParam);
  // "ranges" is mandatory and the four masks optional, so one to five params are allowed and the
  // tally starts at 1.
  if (!checkCount(config, {1, 2, 3, 4, 5})) return kValidationFailed;
  uint32_t found = 1;
  uint32_t newAxes = 0;
  if (!readMask(config, "new_axes_mask", &newAxes, &found)) return kValidationFailed;
  uint32_t newAxisCount = 0;
  if (newAxes != 0) {
    // The loop ends because newAxes is not 0 and so has a set bit at or below 31.
    uint32_t highest = 31;
    while (!maskBit(newAxes, highest)) --highest;
    uint32_t clearBits = 0;
    // Below the highest set bit, set bits are new axes and clear bits each consume an input
    // dimension: 0b101 gives 2 new axes and 1 clear bit, which needs r0 of at least 1.
    for (uint32_t j = 0; j <= highest; ++j) {
      if (maskBit(newAxes, j)) {
        ++newAxisCount;
      } else {
        ++clearBits;
      }
    }
    if (clearBits > r0) {
      logValidationMessage(kLevelError, kNewAxisMaskMessage, r0, clearBits);
      return kValidationFailed;
    }
  }
  const Ume_Tensor_t* ranges = nextTensorParam(config, "ranges");
  if (ranges == nullptr || !checkDatatype(*ranges, {I32}) || !checkRank(*ranges, {2})) return kValidationFailed;
  // Each row of "ranges" holds begin, end and stride for one output row, so it needs r0 plus one
  // row per new axis.
  const uint32_t rows = r0 + newAxisCount;
  const std::vector<uint32_t> rangesShape = tensorDimensions(*ranges);
  if (rangesShape[0] != rows) {
    logValidationMessage(kLevelError, "Ranges has invalid dimension at index 0. Expected %u but got %u.\n", rows,
                         rangesShape[0]);
    return kValidationFailed;
  }
  if (rangesShape[1] != 3) {
    logValidationMessage(kLevelError, "Ranges has invalid dimension at index 1. Expected %u but got %u.\n", 3u,
                         rangesShape[1]);
    return kValidationFailed;
  }
  uint32_t beginMask = 0;
  uint32_t endMask = 0;
  uint32_t shrinkAxes = 0;
  if (!readMask(config, "begin_mask", &beginMask, &found) || !readMask(config, "end_mask", &endMask, &found) ||
      !readMask(config, "shrink_axes", &shrinkAxes, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkSameDatatype(*out0, *in0)) return kValidationFailed;
  // The words are read only once ranges is known to hold rows * 3 of them.
  const uint8_t* rangeWords = checkParamData(*ranges, static_cast<uint64_t>(rows) * 3 * sizeof(uint32_t));
  if (rangeWords == nullptr) return kValidationFailed;

  // The input shape widened by the new axes. Mask bits repeat every 32 rows,
  // so the walk is bounded by in[0]'s rank explicitly.
  std::vector<uint32_t> widened(rows);
  uint32_t used = 0;
  // With r0 = 2 and new_axes_mask 0b1, rows is 3: row 0 is a new axis of width 1 and rows 1 and 2
  // take d0[0] and d0[1].
  for (uint32_t j = 0; j < rows; ++j) {
    if (maskBit(newAxes, j)) {
      widened[j] = 1;
    } else if (used < r0) {
      widened[j] = d0[used++];
    } else {
      logValidationMessage(kLevelError, kNewAxisMaskMessage, r0, used + 1);
      return kValidationFailed;
    }
  }

  std::vector<uint32_t> expected;
  uint32_t added = 0;
  uint32_t shrunk = 0;
  for (uint32_t j = 0; j < rows; ++j) {
    // Bounds in 64 bits: width - 1 of a dimension past INT32_MAX wrapped int.
    const int64_t width = widened[j];
    int64_t begin = static_cast<int32_t>(loadWord(rangeWords, 3 * j));
    int64_t end = static_cast<int32_t>(loadWord(rangeWords, 3 * j + 1));
    const int32_t stride = static_cast<int32_t>(loadWord(rangeWords, 3 * j + 2));
    // With a positive stride, an end of -1 is read as the last index, width - 1.
    if (end == -1 && stride > 0) end = width - 1;
    // Mask bits override the range words: a masked end runs to the full width forward or to -1
    // backward, and a masked begin starts at 0 forward or at the last index backward.
    if (maskBit(endMask, j)) end = stride > 0 ? width : -1;
    if (maskBit(beginMask, j)) begin = stride > 0 ? 0 : width - 1;
    // A new-axis row always yields extent 1, and its range words are not checked.
    if (maskBit(newAxes, j)) {
      expected.push_back(1);
      ++added;
      continue;
    }
    // Begin must be a valid index of the widened dimension, checked even for rows that will be
    // shrunk.
    if (begin < 0 || begin >= width) {
      logValidationMessage(kLevelError, "Incorrect begin range value %lld at index %u.\n",
                           static_cast<long long>(begin), j);
      return kValidationFailed;
    }
    // A shrunk row drops out of the output after its begin check; its end and stride are not
    // examined.
    if (maskBit(shrinkAxes, j)) {
      ++shrunk;
      continue;
    }
    // End may be one past either side, -1 to width, as an exclusive bound.
    if (end < -1 || end > width) {
      logValidationMessage(kLevelError, "Incorrect end range value %lld at index %u.\n", static_cast<long long>(end),
                           j);
      return kValidationFailed;
    }
    // The wrapping 32-bit product, formed without signed overflow.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(stride * (end - begin)));
    // A negative product means the stride points away from end, as begin 3, end 1, stride 1 giving
    // -2; a zero product passes this check.
    if (product < 0) {
      logValidationMessage(kLevelError, "End %lld, begin %lld, and stride %i values are invalid at index %u.\n",
                           static_cast<long long>(end), static_cast<long long>(begin), stride, j);
      return kValidationFailed;
    }
    // Checked after the product, since a zero stride gives product 0 and would otherwise pass.
    if (stride == 0) {
      logValidationMessage(kLevelError, "Stride is zero at index %u.\n", j);
      return kValidationFailed;
    }
    expected.push_back(sliceExtent(begin, end, stride));
  }

  // Rank is in[0]'s plus new axes minus shrunk rows, which is also the length of `expected`.
  if (!checkRank(*out0, {r0 + added - shrunk})) return kValidationFailed;
  return toStatus(checkExpectedDimensions(*out0, expected,
                                          "Out[0] has incorrect dimension at index %u. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validateTile(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Tile")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const uint32_t r0 = static_cast<uint32_t>(d0.size());

  // perDimensionParam opens the Param phase and requires exactly one param, "multiples", with one
  // entry per in[0] dimension.
  const Ume_Tensor_t* multiples = perDimensionParam(
      config, "multiples", r0, "Number of elements for parameter multiples %u does not match rank(in[0]) %u.\n");
  if (multiples == nullptr || !checkFoundParams(config, 1)) return kValidationFailed;

  const Ume_Tensor_t* out0 = outputOfInputType(config, *in0);
  if (out0 == nullptr || !checkSameRank(*in0, *out0)) return kValidationFailed;
  std::vector<uint32_t> expected(r0);
  // The multiples are read into `expected` and replaced in place by the products.
  if (!readParamWords(*multiples, r0, expected.data())) return kValidationFailed;
  for (uint32_t i = 0; i < r0; ++i) {
    // In 64 bits: a 32-bit product would wrap to a small extent.
    const std::optional<int64_t> extent = checkedMul(expected[i], d0[i]);
    // The bound failure names "multiples" at the dimension index i.
    if (!checkDimensionBound(extent, "multiples", i)) return kValidationFailed;
    expected[i] = static_cast<uint32_t>(*extent);
  }
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Incorrect Output[0] dimension at index %u. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validateTopK(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "TopK")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const uint32_t last = d0.back();

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* kParam = nextScalarParam(config, "k", {U32});
  if (kParam == nullptr) return kValidationFailed;
  const uint32_t k = scalarAsUnsigned(*kParam);
  // k may be at most the last dimension: for last = 5, k from 0 to 5 is accepted; k is logged as a
  // signed value.
  if (!checkValue(k < last + 1u, static_cast<int32_t>(k)) || !checkFoundParams(config, 1)) return kValidationFailed;

  beginPhase(kKindOutput);
  // TopK yields exactly two outputs, values then indices.
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* values = nextOutput(config, 0);
  if (values == nullptr || !checkSameDatatype(*in0, *values) || !checkSameRank(*in0, *values)) {
    return kValidationFailed;
  }
  std::vector<uint32_t> expected = d0;
  // Only the last dimension shrinks to k: d0 = {2, 7} with k = 3 gives {2, 3}.
  expected.back() = k;
  if (!checkExpectedDimensions(*values, expected,
                               "Incorrect output dimension at index %u. Expected %u and got %u.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* indices = nextOutput(config, 1);
  // Indices share the values' shape but are U32 or I32 whatever in[0]'s type.
  return toStatus(indices != nullptr && checkDatatype(*indices, {U32, I32}) && checkSameShape(*values, *indices));
}

Ume_ErrorHandle_t validateTranspose(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Transpose")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const uint32_t r0 = static_cast<uint32_t>(d0.size());

  const Ume_Tensor_t* permTensor =
      perDimensionParam(config, "perm", r0, "Permute dimensions are not equal to input rank. %u != %u.\n");
  if (permTensor == nullptr) return kValidationFailed;
  std::vector<uint32_t> perm(r0);
  if (!readParamWords(*permTensor, r0, perm.data())) return kValidationFailed;
  // Each entry must be in range and not seen at an earlier index, so together the r0 entries form
  // a permutation; the repeat scan over earlier entries is quadratic in the rank.
  for (uint32_t i = 0; i < r0; ++i) {
    if (!checkValue(perm[i], Rule::between(0, r0 - 1))) return kValidationFailed;
    if (std::find(perm.begin(), perm.begin() + i, perm[i]) != perm.begin() + i) {
      logValidationMessage(kLevelError, "Perm has repeated value %u at index %u.\n", perm[i], i);
      return kValidationFailed;
    }
  }
  if (!checkFoundParams(config, 1)) return kValidationFailed;

  const Ume_Tensor_t* out0 = outputOfInputType(config, *in0);
  if (out0 == nullptr || !checkSameRank(*in0, *out0)) return kValidationFailed;
  std::vector<uint32_t> expected(r0);
  // Output dimension i is in[0]'s dimension perm[i]: d0 = {2, 3, 4} with perm {2, 0, 1} gives {4,
  // 2, 3}.
  for (uint32_t i = 0; i < r0; ++i) expected[i] = d0[perm[i]];
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Incorrect output dimension at index %u. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validateUnPack(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "UnPack")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const uint32_t r0 = static_cast<uint32_t>(d0.size());

  beginPhase(kKindParam);
  uint32_t axis = 0;
  // UnPack takes exactly one param, "axis", which must name a dimension of in[0].
  if (!checkCount(config, {1}) || !readAxis(config, r0, &axis) || !checkFoundParams(config, 1)) {
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  // There is one output per slice along the axis: d0 = {3, 5} with axis 0 needs 3 outputs, each of
  // shape {5}.
  if (!checkCount(config, {d0[axis]})) return kValidationFailed;
  for (uint32_t v = 0; v < numOutputs(config); ++v) {
    const Ume_Tensor_t* out = nextOutput(config, v);
    if (out == nullptr || !checkSameDatatype(*in0, *out) || !checkRank(*out, {r0 - 1})) return kValidationFailed;
    const std::vector<uint32_t> dv = tensorDimensions(*out);
    // j walks the output's dimensions while i walks in[0]'s and skips the axis, so out dimension j
    // is compared with in[0]'s dimension i.
    for (uint32_t i = 0, j = 0; i < r0; ++i) {
      if (i == axis) continue;
      if (dv[j] != d0[i]) {
        logValidationMessage(kLevelError, "Output %u has incorrect dimensions at index %u. Expected %u but got %u.\n",
                             v, j, d0[i], dv[j]);
        return kValidationFailed;
      }
      ++j;
    }
  }
  return kValidationPassed;
}

ValidatorTable sliceScatterValidators() {
  // Each op type name is listed once, paired with its validator; the static array outlives every
  // call to this function.
  static constexpr ValidatorEntry kEntries[] = {
      {"ScatterElements", validateScatterElements},
      {"ScatterNd", validateScatterNd},
      {"SpaceToBatch", validateSpaceToBatch},
      {"SpaceToDepth", validateSpaceToDepth},
      {"Split", validateSplit},
      {"StridedSlice", validateStridedSlice},
      {"Tile", validateTile},
      {"TopK", validateTopK},
      {"Transpose", validateTranspose},
      {"UnPack", validateUnPack},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
