#include "Core/Validation/src/Operations/PoolingValidators.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"
#include "common/SaturatingCast.hpp"

namespace ume::core {

namespace {

constexpr uint32_t kMinParams = 3;  // the three window params

struct PoolMember {
  const char* opType;
  uint32_t spatialDims;
  uint32_t maxParams;
  bool readsRoundingMode;  // L2Pool2d always rounds down
};

constexpr PoolMember kPoolMembers[] = {
    {"L2Pool2d", 2, 3, false}, {"PoolAvg2d", 2, 5, true}, {"PoolMax2d", 2, 4, true},
    {"PoolAvg3d", 3, 5, true}, {"PoolMax3d", 3, 4, true},
};

const PoolMember* findMember(const Ume_OpConfig_t& config, uint32_t spatialDims) {
  const char* typeName = opTypeName(config);
  if (typeName == nullptr) return nullptr;
  for (const PoolMember& member : kPoolMembers) {
    if (member.spatialDims == spatialDims && std::strcmp(member.opType, typeName) == 0) return &member;
  }
  return nullptr;
}

struct PoolWindow {
  uint32_t filter[kMaxSpatialDims] = {};
  uint32_t stride[kMaxSpatialDims] = {};
  uint32_t padBefore[kMaxSpatialDims] = {};
  uint32_t padAfter[kMaxSpatialDims] = {};
  uint32_t roundingMode = 0;  // 0 rounds the output size down, 1 up
};

// "filter_size" or "stride": a mandatory tensor [s] of unsigned values.
bool readWindowParam(const Ume_OpConfig_t& config, const char* name, const char* lengthMessage, uint32_t spatialDims,
                     uint32_t* values) {
  const Ume_Tensor_t* tensor = nextTensorParam(config, name);
  return tensor != nullptr && readWindowVector(*tensor, lengthMessage, spatialDims, values);
}

// The input (rank s + 2), the window params and the output's rank and data
// type, shared by both families. No found-params step: params beyond the
// window ones, up to the member's count, are not examined.
bool checkOperands(const Ume_OpConfig_t& config, const PoolMember& member, const Ume_Tensor_t** input,
                   const Ume_Tensor_t** output, PoolWindow* window) {
  const uint32_t spatialDims = member.spatialDims;
  const uint32_t rank = spatialDims + 2;

  *input = firstInput(config, {1}, Rule::exactly(rank));
  if (*input == nullptr) return false;

  beginPhase(kKindParam);
  if (!checkCount(config, Rule::between(kMinParams, member.maxParams))) return false;
  if (!readWindowParam(config, "filter_size", "Incorrect Filter Size dimension at index 0. Expected %u but got %u.\n",
                       spatialDims, window->filter)) {
    return false;
  }
  if (!readWindowParam(config, "stride", "Incorrect Stride dimension at index 0. Expected %u but got %u.\n",
                       spatialDims, window->stride)) {
    return false;
  }
  for (uint32_t j = 0; j < spatialDims; ++j) {
    if (!checkValue(window->stride[j], Rule::atLeast(1))) return false;
  }
  if (!readPadAmount(config, spatialDims, window->padBefore, window->padAfter)) return false;
  if (member.readsRoundingMode) {
    const OptionalParam mode = optionalScalarParam(config, "rounding_mode", {U32});
    if (!mode.passed) return false;
    if (mode.present()) {
      window->roundingMode = scalarAsUnsigned(*mode.param);
      if (!checkValue(window->roundingMode, {0, 1})) return false;
    }
  }

  *output = singleOutput(config);
  return *output != nullptr && checkRank(**output, Rule::exactly(rank)) && checkSameDatatype(**input, **output);
}

constexpr uint32_t kLargestPool3dPad = 32767;
constexpr uint32_t kLargestPool3dStride = 2147483647;

// One pooled size from the numerator (padded size minus filter):
// rounded down, or the single-precision ceiling saturated into 32 bits.
uint32_t pooledSize(uint32_t numerator, uint32_t stride, uint32_t roundingMode) {
  if (roundingMode == 0) return numerator / stride + 1;
  return saturatingToUnsigned32(std::ceil(static_cast<float>(numerator) / static_cast<float>(stride) + 1.0f));
}

// The padded extent less the filter of each spatial axis (input axes 1 to
// `spatialDims`), formed in 64 bits: a padded extent past the largest
// dimension, or a filter larger than it, is refused.
bool paddedNumerators(const std::vector<uint32_t>& inDims, const PoolWindow& window, uint32_t spatialDims,
                      uint32_t* numerators) {
  for (uint32_t j = 0; j < spatialDims; ++j) {
    const std::optional<int64_t> padded =
        checkedAdd(checkedAdd(inDims[1 + j], window.padBefore[j]), window.padAfter[j]);
    if (!checkDimensionBound(padded, "pad_amount", 1 + j)) return false;
    if (*padded < window.filter[j]) {
      logValidationMessage(kLevelError, "Filter size at output index %u exceeds padded output dimension.\n", 1 + j);
      return false;
    }
    numerators[j] = static_cast<uint32_t>(*padded - window.filter[j]);
  }
  return true;
}

// What both family bodies start from: the member the config's type name
// picks and its checked operands, with the input and output dimensions. A
// type name that is no member of the family is refused without a message:
// the body runs only behind a member's op type step.
bool checkMemberOperands(const Ume_OpConfig_t& config, uint32_t spatialDims, std::vector<uint32_t>* inDims,
                         std::vector<uint32_t>* outDims, PoolWindow* window) {
  const PoolMember* member = findMember(config, spatialDims);
  if (member == nullptr) return false;
  const Ume_Tensor_t* input = nullptr;
  const Ume_Tensor_t* output = nullptr;
  if (!checkOperands(config, *member, &input, &output, window)) return false;
  *inDims = tensorDimensions(*input);
  *outDims = tensorDimensions(*output);
  return true;
}

Ume_ErrorHandle_t checkCountPadForEdges(const Ume_OpConfig_t& config) {
  beginPhase(kKindParam);
  // Numbered after the family's params, whether or not "rounding_mode" was given.
  getValidationContext().setIndex(3);
  return toStatus(optionalScalarParam(config, "count_pad_for_edges", {UME_DATATYPE_BOOL_8}).passed);
}

}  // namespace

Ume_ErrorHandle_t validatePool2d(const Ume_OpConfig_t& config) {
  std::vector<uint32_t> inDims;
  std::vector<uint32_t> outDims;
  PoolWindow window;
  if (!checkMemberOperands(config, 2, &inDims, &outDims, &window)) return kValidationFailed;

  // Padded sizes in 64 bits; a filter larger than the padded input leaves
  // no window to pool (in 32 bits it wrapped to a huge numerator).
  uint32_t numerators[2] = {0, 0};
  if (!paddedNumerators(inDims, window, 2, numerators)) return kValidationFailed;
  const uint32_t heightNumerator = numerators[0];
  const uint32_t widthNumerator = numerators[1];
  const uint32_t height = pooledSize(heightNumerator, window.stride[0], window.roundingMode);
  const uint32_t width = pooledSize(widthNumerator, window.stride[1], window.roundingMode);
  if (outDims[1] != height) {
    logValidationMessage(kLevelError, "Output height %u does not match expected output height %u.\n", outDims[1],
                         height);
    return kValidationFailed;
  }
  if (outDims[2] != width) {
    logValidationMessage(kLevelError, "Output width %u does not match expected output width %u.\n", outDims[2], width);
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validatePool3d(const Ume_OpConfig_t& config) {
  std::vector<uint32_t> inDims;
  std::vector<uint32_t> outDims;
  PoolWindow window;
  if (!checkMemberOperands(config, 3, &inDims, &outDims, &window)) return kValidationFailed;

  // The 3-D kernel holds its paddings in 16 bits and its strides in int:
  // larger values would pool a window other than the one asked for.
  for (uint32_t j = 0; j < 3; ++j) {
    if (window.padBefore[j] > kLargestPool3dPad || window.padAfter[j] > kLargestPool3dPad) {
      logValidationMessage(kLevelError, "Param pad_amount value %u at axis %u is larger than %u.\n",
                           std::max(window.padBefore[j], window.padAfter[j]), 1 + j, kLargestPool3dPad);
      return kValidationFailed;
    }
    if (window.stride[j] > kLargestPool3dStride) {
      logValidationMessage(kLevelError, "Param stride value %u at axis %u is larger than %u.\n", window.stride[j],
                           1 + j, kLargestPool3dStride);
      return kValidationFailed;
    }
  }

  uint32_t numerators[3] = {0, 0, 0};
  if (!paddedNumerators(inDims, window, 3, numerators)) return kValidationFailed;
  for (uint32_t i = 0; i < outDims.size(); ++i) {
    uint32_t expected = inDims[i];
    if (i >= 1 && i <= 3) expected = pooledSize(numerators[i - 1], window.stride[i - 1], window.roundingMode);
    if (expected == 0) {
      logValidationMessage(kLevelError, "Filter size at output index %u exceeds padded output dimension.\n", i);
      return kValidationFailed;
    }
    if (outDims[i] != expected) {
      logValidationMessage(kLevelError, "Incorrect output dimension at index %u. Expected %u but got %u.\n", i,
                           expected, outDims[i]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

UME_FAMILY_MEMBER_VALIDATOR(L2Pool2d, validatePool2d)
UME_FAMILY_MEMBER_VALIDATOR(PoolMax2d, validatePool2d)
UME_FAMILY_MEMBER_VALIDATOR(PoolMax3d, validatePool3d)

Ume_ErrorHandle_t validatePoolAvg2d(const Ume_OpConfig_t& config) {
  const Ume_ErrorHandle_t body = runFamilyMember(config, "PoolAvg2d", validatePool2d);
  return body != kValidationPassed ? body : checkCountPadForEdges(config);
}

Ume_ErrorHandle_t validatePoolAvg3d(const Ume_OpConfig_t& config) {
  const Ume_ErrorHandle_t body = runFamilyMember(config, "PoolAvg3d", validatePool3d);
  return body != kValidationPassed ? body : checkCountPadForEdges(config);
}

ValidatorTable poolingValidators() {
  static constexpr ValidatorEntry kEntries[] = {
      {"L2Pool2d", validateL2Pool2d},   {"PoolAvg2d", validatePoolAvg2d}, {"PoolAvg3d", validatePoolAvg3d},
      {"PoolMax2d", validatePoolMax2d}, {"PoolMax3d", validatePoolMax3d},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
