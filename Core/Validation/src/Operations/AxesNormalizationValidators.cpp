/*
 * Validates L2Norm, LayerNorm and Moments, each of which normalizes or reduces along axes of
 * in[0], and lists them in a name-keyed table. Each validator reads in[0] and its rank first. In
 * the param phase it checks the axes (a distinct unsigned list at most as long as the rank, or a
 * signed list for Moments) and an optional non-negative epsilon. It then checks the tensors
 * derived from those axes: LayerNorm's optional gamma and beta along the normalized axes, and
 * Moments' mean and variance dimensions. Every step stops at the first failure.
 */
#include "Core/Validation/src/Operations/AxesNormalizationValidators.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// The steps of an unsigned "axes" tensor param after its operand, kind and
// null steps: at most `rank` distinct entries, each below `rank`. Fills
// `axes` on success.
bool readUnsignedAxes(const Ume_Tensor_t& tensor, uint32_t rank, std::vector<uint32_t>* axes) {
  if (!checkRank(tensor, {1}) || !checkDatatype(tensor, {U32})) return false;
  const uint32_t count = tensorDimensions(tensor)[0];
  // The count is bounded by the rank before the vector is sized, so the copy never exceeds the
  // rank. With rank 3, [0, 2] passes, while [0, 0] and [3] fail.
  if (!checkRank(count <= rank, count)) return false;
  axes->assign(count, 0);
  return readParamWords(tensor, count, axes->data()) && checkDistinctAxes(*axes, rank);
}

// LayerNorm's gamma or beta: one entry per normalized axis, each the size of
// in[0] along that axis.
bool checkAffineAlongAxes(const Ume_Tensor_t& affine, const std::vector<uint32_t>& inputDims,
                          const std::vector<uint32_t>& axes, const char* mismatchFormat) {
  // One entry per axis, in axis order. For in[0] [2, 3, 4] with axes [2, 1], gamma must be [4, 3].
  if (!checkRank(affine, {static_cast<uint32_t>(axes.size())})) return false;
  const std::vector<uint32_t> dims = tensorDimensions(affine);
  for (uint32_t i = 0; i < axes.size(); ++i) {
    const uint32_t expected = inputDims[axes[i]];
    if (dims[i] != expected) {
      logValidationMessage(kLevelError, mismatchFormat, dims[i], i, expected, axes[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateL2Norm(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "L2Norm")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*in0);

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3})) return kValidationFailed;
  uint32_t found = 0;
  const OptionalTensorParam axes = optionalTensorParam(config, "axes");
  if (!axes.passed) return kValidationFailed;
  // The axes tensor takes precedence. When it is present, a scalar axis is only counted.
  if (axes.present()) {
    std::vector<uint32_t> axisList;
    if (!readUnsignedAxes(*axes.tensor, rank, &axisList)) return kValidationFailed;
    // A scalar "axis" beside "axes" is accepted unexamined.
    found += getParamByName(config, "axis") != nullptr ? 2 : 1;
  } else {
    const OptionalParam axis = optionalScalarParam(config, "axis", {U32});
    if (!axis.passed) return kValidationFailed;
    if (axis.present()) {
      // The axis must lie in 0 to rank-1.
      if (!checkValue(scalarAsUnsigned(*axis.param), Rule::between(0, rank - 1))) return kValidationFailed;
      ++found;
    } else {
      // Having neither param is only logged; validation goes on.
      logValidationMessage(kLevelEntry, "At least one of either axis (scalar) or axes (tensor) must be specified.");
    }
  }
  const OptionalParam epsilon = optionalScalarParam(config, "epsilon", {F32});
  if (!epsilon.passed) return kValidationFailed;
  if (epsilon.present()) {
    const float value = scalarAsFloat(*epsilon.param);
    // Written as !(value >= 0), so NaN fails as well as negatives, while -0.0 passes.
    if (!(value >= 0.0f)) {
      logValidationMessage(kLevelError, "Epsilon has negative value %d.\n", floatForIntPlaceholder(value));
      return kValidationFailed;
    }
    ++found;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Input));
}

Ume_ErrorHandle_t validateLayerNorm(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "LayerNorm")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {1, 2, 3});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> inputDims = tensorDimensions(*in0);
  const uint32_t rank = static_cast<uint32_t>(inputDims.size());

  beginPhase(kKindParam);
  // One or two params: axes, then the optional epsilon.
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  const Ume_Tensor_t* axesTensor = nextTensorParam(config, "axes");
  std::vector<uint32_t> axes;
  if (axesTensor == nullptr || !readUnsignedAxes(*axesTensor, rank, &axes)) return kValidationFailed;
  const OptionalParam epsilon = optionalScalarParam(config, "epsilon", {F32});
  if (!epsilon.passed || !checkFoundParams(config, epsilon.present() ? 2 : 1)) return kValidationFailed;

  // Gamma and beta, numbered afresh from 0.
  beginPhase(kKindInput);
  static const char* const kAffineMismatch[] = {
      "Gamma parameter shape %u at index %u does not match input shape %u at axis %u",
      "Beta parameter shape %u at index %u does not match input shape %u at axis %u",
  };
  // Position 1 holds gamma and position 2 holds beta. Each one that is absent is skipped, and each
  // one present must match in[0] along the axes.
  for (uint32_t position = 1; position <= 2; ++position) {
    if (optionalInputAt(config, position) == nullptr) continue;
    const Ume_Tensor_t* affine = nextInput(config, position);
    if (affine == nullptr || !checkAffineAlongAxes(*affine, inputDims, axes, kAffineMismatch[position - 1])) {
      return kValidationFailed;
    }
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output must match in[0] in rank, datatype and shape.
  return toStatus(out0 != nullptr && checkRank(*out0, {rank}) && checkSameDatatype(*out0, *in0) &&
                  checkSameShape(*out0, *in0));
}

Ume_ErrorHandle_t validateMoments(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Moments")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> inputDims = tensorDimensions(*in0);
  const uint32_t rank = static_cast<uint32_t>(inputDims.size());

  beginPhase(kKindParam);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* axesTensor = nextTensorParam(config, "axes");
  // Moments' axes are signed 32-bit values, unlike the unsigned lists read by readUnsignedAxes.
  if (axesTensor == nullptr || !checkDatatype(*axesTensor, {I32}) || !checkRank(*axesTensor, {1})) {
    return kValidationFailed;
  }
  const uint32_t axisCount = tensorDimensions(*axesTensor)[0];
  // The entry count is not bounded by the rank here: read in place rather
  // than copy an application-sized list.
  const uint8_t* axesData = checkParamData(*axesTensor, static_cast<uint64_t>(axisCount) * sizeof(int32_t));
  if (axesData == nullptr) return kValidationFailed;
  std::vector<bool> reduced(rank, false);
  for (uint32_t i = 0; i < axisCount; ++i) {
    const int32_t axis = static_cast<int32_t>(loadWord(axesData, i));
    // Each entry must lie in 0 to rank-1, so negative axes fail. A repeated axis just marks the
    // same dimension again.
    if (!checkValue(axis >= 0 && static_cast<uint32_t>(axis) < rank, axis)) return kValidationFailed;
    reduced[static_cast<uint32_t>(axis)] = true;
  }
  const Ume_Param_t* keepDimsParam = nextScalarParam(config, "keep_dims", {B8});
  // Exactly two params: axes, then the mandatory keep_dims.
  if (keepDimsParam == nullptr || !checkFoundParams(config, 2)) return kValidationFailed;
  const bool keepDims = scalarAsBool(*keepDimsParam);

  beginPhase(kKindOutput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* mean = nextOutput(config, 0);
  // The rank counts every entry, repeats included. For in[0] [2, 3, 4] with axes [1], mean is [2,
  // 4], or [2, 1, 4] when kept.
  if (mean == nullptr || !checkRank(*mean, {keepDims ? rank : rank - axisCount})) return kValidationFailed;
  const std::vector<uint32_t> meanDims = tensorDimensions(*mean);
  uint32_t j = 0;
  for (uint32_t k = 0; k < rank; ++k) {
    if (reduced[k] && !keepDims) continue;
    // Repeated axes: the rank counted every entry, the walk keeps more
    // dimensions than out[0] has.
    if (!checkRank(j < meanDims.size(), static_cast<uint32_t>(meanDims.size()))) return kValidationFailed;
    // A kept reduced dimension must be 1, and any other must match in[0]. With axes [1, 1] and no
    // keep, the expected rank is 1, but the walk reaches a second dimension and fails at j = 1.
    const uint32_t expected = reduced[k] ? 1u : inputDims[k];
    if (meanDims[j] != expected) {
      logValidationMessage(kLevelError, "Out[0] has incorrect dimension at index %u. Expected %u but got %u.\n", j,
                           expected, meanDims[j]);
      return kValidationFailed;
    }
    ++j;
  }
  const Ume_Tensor_t* variance = nextOutput(config, 1);
  // The variance must have the mean's shape. Neither output's datatype is checked here.
  return toStatus(variance != nullptr && checkSameShape(*mean, *variance));
}

ValidatorTable axesNormalizationValidators() {
  // Each entry pairs an op-type name with the validator above that checks that same name.
  static const ValidatorEntry kEntries[] = {
      {"L2Norm", validateL2Norm},
      {"LayerNorm", validateLayerNorm},
      {"Moments", validateMoments},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
