/*
 * Validates four data movement op types, each a fixed sequence of check steps that returns
 * kValidationFailed at the first refusal. Sizes derived from params, such as block products,
 * dilated patch extents and output depth, are formed in 64 bits with checked arithmetic and
 * bounded before they are narrowed to 32-bit dimensions. BatchToSpace checks its output's rank and
 * type before its params; the others read their params before opening the Output phase.
 * dataMovementValidators exposes the four as a table keyed by op type name.
 */
#include "Core/Validation/src/Operations/DataMovementValidators.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"
#include "common/CheckedArithmetic.hpp"
#include "common/SaturatingCast.hpp"

namespace ume::core {

namespace {

// One of the "size", "stride" and "rate" params of ExtractPatches: a
// two-element unsigned tensor of non-zero values.
bool checkPatchPair(const Ume_OpConfig_t& config, const char* name, const char* dimensionFormat, uint32_t (&pair)[2]) {
  const Ume_Tensor_t* tensor = nextTensorParam(config, name);
  if (tensor == nullptr || !checkDatatype(*tensor, {U32}) || !checkRank(*tensor, {1})) return false;
  const uint32_t length = tensorDimensions(*tensor)[0];
  if (length != 2) {
    logValidationMessage(kLevelError, dimensionFormat, length);
    return false;
  }
  if (!readParamWords(*tensor, 2, pair)) return false;
  // With a verdict the validator has evaluated itself, the refusal prints 0 as the value. Element
  // 0 is tested before element 1.
  return checkValue(pair[0] != 0, 0) && checkValue(pair[1] != 0, 0);
}

// The dilated patch's extent, patch + (rate - 1) x (patch - 1), in 64 bits.
std::optional<int64_t> effectivePatch(uint32_t patch, uint32_t rate) {
  // Example: size 3 with rate 2 spans 3 + 1 x 2 = 5. Both values are at least 1 after
  // checkPatchPair, so the extent is at least 1.
  return checkedAdd(patch, checkedMul(int64_t{rate} - 1, int64_t{patch} - 1));
}

// Output extent of ExtractPatches along one spatial dimension.
uint32_t patchCount(uint32_t extent, int64_t effective, uint32_t stride, bool samePadding) {
  if (samePadding) {
    // Same padding ignores the patch: an extent of 10 with stride 3 gives ceil(3.33) = 4. stride
    // is non-zero from checkPatchPair.
    return saturatingToUnsigned32(std::ceil(static_cast<float>(extent) / static_cast<float>(stride)));
  }
  // Valid padding: an extent of 7 with an effective patch of 5 and stride 2 gives (7 - 5) / 2 + 1
  // = 2. A patch longer than the extent gives 0.
  return extent >= effective ? static_cast<uint32_t>((extent - effective) / stride + 1) : 0;
}

// The block and crop values BatchToSpace computes its output with: blocks
// of at least 1 that divide the batch, and output extents (input extent x
// block, less the crops) of at least 1 that fit a dimension, all formed in
// 64 bits. A shorter tensor leaves the remaining values 1 and 0.
bool checkBatchToSpaceShape(const Ume_Tensor_t& in0, const Ume_Tensor_t& blockSize, const Ume_Tensor_t* crops) {
  const std::vector<uint32_t> d0 = tensorDimensions(in0);
  uint32_t block[2] = {1, 1};
  uint32_t amounts[4] = {0, 0, 0, 0};
  // Only the first two block_size entries are read. A length-1 tensor leaves block[1] at 1.
  const uint32_t blockCount = std::min<uint32_t>(tensorDimensions(blockSize)[0], 2);
  if (!readParamWords(blockSize, blockCount, block)) return false;
  if (crops != nullptr) {
    const std::vector<uint32_t> cropDims = tensorDimensions(*crops);
    // The element count is formed in 64 bits before capping at 4, so rows x columns cannot wrap.
    // amounts[2i] and amounts[2i + 1] are the two crops of spatial dimension 1 + i.
    const uint32_t cropCount = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cropDims[0]} * cropDims[1], 4));
    if (!readParamWords(*crops, cropCount, amounts)) return false;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (block[i] == 0) {
      logValidationMessage(kLevelError, "block_size value %u at index %u must be at least 1.\n", block[i], i);
      return false;
    }
  }
  // Two 32-bit blocks can exceed int64 (0xFFFFFFFF squared is about 1.8e19). A failed product is
  // refused with the divisibility message.
  const std::optional<int64_t> blocks = checkedMul(block[0], block[1]);
  if (!blocks || d0[0] % *blocks != 0) {
    logValidationMessage(kLevelError, "Batch %u is not divisible by block_size %u x %u.\n", d0[0], block[0], block[1]);
    return false;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    // Example: extent 3 with block 2 and crops 0 and 1 gives 3 x 2 - 1 = 5.
    const std::optional<int64_t> grown = checkedMul(d0[1 + i], block[i]);
    const std::optional<int64_t> extent =
        grown ? checkedAdd(*grown, -(int64_t{amounts[2 * i]} + amounts[2 * i + 1])) : std::nullopt;
    if (!fitsDimension(extent) || *extent < 1) {
      logValidationMessage(kLevelError,
                           "Input dimension %u of %u x block_size %u less crops %u and %u is not a dimension.\n", 1 + i,
                           d0[1 + i], block[i], amounts[2 * i], amounts[2 * i + 1]);
      return false;
    }
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateBatchToSpace(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "BatchToSpace")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // Here the output's rank and data type are checked before the Param phase opens.
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  const Ume_Tensor_t* blockSize = nextTensorParam(config, "block_size");
  if (blockSize == nullptr || !checkDatatype(*blockSize, {U32}) || !checkRank(*blockSize, {1})) {
    return kValidationFailed;
  }
  uint32_t found = 1;
  const Ume_Tensor_t* crops = nullptr;
  // crops is looked up only when a second param is given, and found grows to match it.
  if (numParams(config) == 2) {
    crops = nextTensorParam(config, "crops");
    if (crops == nullptr || !checkRank(*crops, {2}) || !checkDatatype(*crops, {U32})) return kValidationFailed;
    ++found;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;
  return toStatus(checkBatchToSpaceShape(*in0, *blockSize, crops));
}

Ume_ErrorHandle_t validateChannelShuffle(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ChannelShuffle")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*in0);

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  const Ume_Param_t* numGroups = nextScalarParam(config, "num_groups", {U32});
  if (numGroups == nullptr) return kValidationFailed;
  const OptionalParam axis = optionalScalarParam(config, "axis", {U32});
  if (!axis.passed) return kValidationFailed;
  // singleInput guarantees a rank of at least 1, so rank - 1 cannot wrap.
  if (axis.present() && !checkValue(scalarAsUnsigned(*axis.param), Rule::between(0, rank - 1))) {
    return kValidationFailed;
  }
  if (!checkFoundParams(config, 1 + (axis.present() ? 1 : 0))) return kValidationFailed;
  // The shuffled axis splits into num_groups equal groups; a count that does
  // not divide it (or 0) leaves no shuffle the kernel could compute.
  const uint32_t groups = scalarAsUnsigned(*numGroups);
  // Without "axis", the last dimension is shuffled.
  const uint32_t axisIndex = axis.present() ? scalarAsUnsigned(*axis.param) : rank - 1;
  const uint32_t channels = tensorDimensions(*in0)[axisIndex];
  if (groups == 0 || channels % groups != 0) {
    logValidationMessage(kLevelError, "Dimension %u of in[0] (%u) is not divisible by num_groups %u.\n", axisIndex,
                         channels, groups);
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkSameDatatype(*in0, *out0) && checkRank(*out0, {rank}));
}

Ume_ErrorHandle_t validateDepthToSpace(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "DepthToSpace")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  const Ume_Tensor_t* blockSize = nextTensorParam(config, "block_size");
  if (blockSize == nullptr || !checkDatatype(*blockSize, {U32}) || !checkRank(*blockSize, {1})) {
    return kValidationFailed;
  }
  // The length must be 2 before any value is read: one block size for height and one for width.
  const uint32_t blockLength = tensorDimensions(*blockSize)[0];
  if (blockLength != 2) {
    logValidationMessage(kLevelError, "Expected block_size to be of dimension 2, but was %u.\n", blockLength);
    return kValidationFailed;
  }
  const OptionalParam mode = optionalScalarParam(config, "mode", {U32});
  // mode is optional but, when given, must be 0 or 1.
  if (!mode.passed || (mode.present() && !checkValue(scalarAsUnsigned(*mode.param), {0, 1}))) {
    return kValidationFailed;
  }
  if (!checkFoundParams(config, 1 + (mode.present() ? 1 : 0))) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  uint32_t block[2];
  if (!readParamWords(*blockSize, 2, block)) return kValidationFailed;
  // In 64 bits: a 32-bit area of 65536 x 65536 would wrap to 0.
  const std::optional<int64_t> blockArea = checkedMul(block[0], block[1]);
  // A block area of 0 follows from a zero in either block size.
  if (blockArea == 0) {
    // No channel count follows from a zero block area.
    logValidationMessage(kLevelError, "Block sizes %u and %u give a block area of 0.\n", block[0], block[1]);
    return kValidationFailed;
  }
  const std::vector<uint32_t> in = tensorDimensions(*in0);
  const std::optional<int64_t> height = checkedMul(in[1], block[0]);
  const std::optional<int64_t> width = checkedMul(in[2], block[1]);
  if (!checkDimensionBound(height, "block_size", 1) || !checkDimensionBound(width, "block_size", 2)) {
    return kValidationFailed;
  }
  // Example: input [1, 4, 4, 12] with block {2, 2} expects [1, 8, 8, 3]; the channel count is 12 /
  // 4.
  const std::vector<uint32_t> expected = {in[0], static_cast<uint32_t>(*height), static_cast<uint32_t>(*width),
                                          static_cast<uint32_t>(in[3] / *blockArea)};
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Incorrect output dimension at index %u. Expected %u got %u.\n"));
}

Ume_ErrorHandle_t validateExtractPatches(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ExtractPatches")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  // ExtractPatches takes exactly its four params: size, stride, rate and padding, read in that
  // order.
  if (!checkCount(config, {4})) return kValidationFailed;
  uint32_t size[2];
  uint32_t stride[2];
  uint32_t rate[2];
  if (!checkPatchPair(config, "size", "Size param has incorrect dimension at index 0. Expected 2 but got %u.\n",
                      size) ||
      !checkPatchPair(config, "stride", "Stride param has incorrect dimension at index 0. Expected 2 but got %u.\n",
                      stride) ||
      !checkPatchPair(config, "rate", "Rate param has incorrect dimension at index 0. Expected 2 but got %u.\n",
                      rate)) {
    return kValidationFailed;
  }
  const Ume_Param_t* padding = nextScalarParam(config, "padding", {U32});
  // padding 0 selects the valid form of patchCount and 1 selects the same form.
  if (padding == nullptr || !checkValue(scalarAsUnsigned(*padding), {0, 1})) return kValidationFailed;
  if (!checkFoundParams(config, 4)) return kValidationFailed;
  const bool samePadding = scalarAsUnsigned(*padding) == 1;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*out0, *in0)) return kValidationFailed;
  // The dilated patch and the output depth in 64 bits: in 32 bits a rate
  // wrapped the patch's extent (to 0 for size 2 and rate 0xFFFFFFFF, giving
  // more positions than the kernel fills) and size x size x depth wrapped.
  const std::vector<uint32_t> in = tensorDimensions(*in0);
  const std::optional<int64_t> effectiveHeight = effectivePatch(size[0], rate[0]);
  const std::optional<int64_t> effectiveWidth = effectivePatch(size[1], rate[1]);
  if (!checkDimensionBound(effectiveHeight, "rate", 1) || !checkDimensionBound(effectiveWidth, "rate", 2)) {
    return kValidationFailed;
  }
  // The output depth is in[3] x size[1] x size[0]: one channel block per patch element.
  const std::optional<int64_t> depth = checkedMul(checkedMul(in[3], size[1]), size[0]);
  if (!checkDimensionBound(depth, "size", 3)) return kValidationFailed;
  // Example: input [1, 10, 10, 3] with size {3, 3}, stride {2, 2}, rate {1, 1} and valid padding
  // expects [1, 4, 4, 27].
  const std::vector<uint32_t> expected = {
      in[0],
      patchCount(in[1], *effectiveHeight, stride[0], samePadding),
      patchCount(in[2], *effectiveWidth, stride[1], samePadding),
      static_cast<uint32_t>(*depth),
  };
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Incorrect out[0] dimension at index %u. Expected %u but got %u.\n"));
}

ValidatorTable dataMovementValidators() {
  static const ValidatorEntry kEntries[] = {
      {"BatchToSpace", validateBatchToSpace},
      {"ChannelShuffle", validateChannelShuffle},
      {"DepthToSpace", validateDepthToSpace},
      {"ExtractPatches", validateExtractPatches},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
