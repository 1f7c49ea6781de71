/*
 * Validates element-wise op families through a few shared bodies: floating-point unary ops,
 * logical and comparison ops with bool outputs, and broadcasting binary ops. Each follows the
 * phase pattern: beginPhase, a count check, and operand fetches in order, failing with
 * kValidationFailed at the first refused step. A warning such as warnDatatype only logs and does
 * not refuse. Arithmetic reuses the broadcast validator and then fetches the inputs again to
 * require one datatype. Comparison adds an 8-bit quantization-scale check after its output check.
 */
#include "Core/Validation/src/Operations/ElementWiseFamilies.hpp"

#include <cstring>
#include <limits>

#include "Core/Validation/src/Operations/Broadcast.hpp"
#include "Core/Validation/src/Operations/CheckSteps.hpp"

namespace ume::core {

namespace {

// The bodies of AbsNegSqrt and Math: a floating-point unary operation.
Ume_ErrorHandle_t validateFloatUnary(const Ume_OpConfig_t& config, bool checkParams) {
  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextWarnedInput(config, 0, {F32, F16});
  if (in0 == nullptr) return kValidationFailed;

  // With checkParams false the no-params rule is skipped, which is the case for
  // ElementWiseSoftplus.
  if (checkParams && !checkNoParams(config)) return kValidationFailed;

  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Input));
}

// The Output phase of the logical and comparison bodies: a single output,
// bool as a rule (others warn), of the larger input rank.
Ume_ErrorHandle_t checkBoolOutputOfMaxRank(const Ume_OpConfig_t& config, const Ume_Tensor_t& in0,
                                           const Ume_Tensor_t& in1) {
  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  // A non-bool output is only warned about, so it does not fail the config.
  warnDatatype(*out0, {B8});
  return toStatus(checkOutputHasMaxRank(in0, in1, *out0));
}

bool isEightBitFixedPoint(const Ume_Tensor_t& tensor) { return isOneOf(tensorDataType(tensor), {UQ8, SQ8}); }

// 8-bit comparisons compare real values, which only a positive finite
// scale gives (an undefined quantization reads as scale 0).
bool checkComparisonScale(const Ume_Tensor_t& input, uint32_t index) {
  const float scale = firstQuantizationScale(input);
  // Inputs that are not 8-bit pass outright. For UQ8 or SQ8, a NaN or infinite scale fails both
  // comparisons here, as does a scale of 0 or below.
  if (!isEightBitFixedPoint(input) || (scale > 0.0f && scale <= std::numeric_limits<float>::max())) return true;
  logValidationMessage(kLevelError,
                       "Input[%u] has quantization scale %g; an 8-bit comparison needs a positive finite one.\n", index,
                       static_cast<double>(scale));
  return false;
}

}  // namespace

Ume_ErrorHandle_t validateActivation(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = singleInput(config);
  return toStatus(in0 != nullptr && checkOutputLikeInput(config, *in0, NamedFirst::Input));
}

Ume_ErrorHandle_t validateElementWiseAbsNegSqrt(const Ume_OpConfig_t& config) {
  return validateFloatUnary(config, true);
}

Ume_ErrorHandle_t validateElementWiseMath(const Ume_OpConfig_t& config) {
  const char* typeName = opTypeName(config);
  // ElementWiseSoftplus is exempt from the no-params check, while every other math type must carry
  // no params.
  const bool paramsAreOwnValidators = typeName != nullptr && std::strcmp(typeName, "ElementWiseSoftplus") == 0;
  return validateFloatUnary(config, !paramsAreOwnValidators);
}

Ume_ErrorHandle_t validateElementWiseLogical(const Ume_OpConfig_t& config) {
  beginPhase(kKindInput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextWarnedInput(config, 0, {B8});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextWarnedInput(config, 1, {B8});
  if (in1 == nullptr || !checkNoParams(config)) return kValidationFailed;

  return checkBoolOutputOfMaxRank(config, *in0, *in1);
}

Ume_ErrorHandle_t validateElementWiseComparison(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  // A comparison needs both inputs in one datatype and in[1] of rank at least 1.
  if (in1 == nullptr || !checkSameDatatype(*in0, *in1) || !checkRank(*in1, Rule::atLeast(1)) ||
      !checkNoParams(config)) {
    return kValidationFailed;
  }

  const Ume_ErrorHandle_t output = checkBoolOutputOfMaxRank(config, *in0, *in1);
  if (output != kValidationPassed) return output;
  // Scales are checked only after the output passed, and in[0]'s scale before in[1]'s.
  return toStatus(checkComparisonScale(*in0, 0) && checkComparisonScale(*in1, 1));
}

Ume_ErrorHandle_t validateElementWiseBroadcast(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, Rule::atLeast(1)) || !checkNoParams(config)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // Only in[0] is held to the output datatype here, so in[1] may differ unless the arithmetic
  // validator adds that rule.
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0)) return kValidationFailed;

  // checkInputsBroadcast fills expected with the broadcast shape, which the output's dimensions
  // must then match.
  std::vector<uint32_t> expected;
  return toStatus(checkInputsBroadcast(*in0, *in1, &expected) && checkOutputHasMaxRank(*in0, *in1, *out0) &&
                  checkOutputDimensions(expected, *out0));
}

Ume_ErrorHandle_t validateElementWiseArithmetic(const Ume_OpConfig_t& config) {
  const Ume_ErrorHandle_t broadcast = validateElementWiseBroadcast(config);
  if (broadcast != kValidationPassed) return broadcast;
  // Restarting the input phase lets inputs 0 and 1 be fetched again for the datatype match that
  // the broadcast check leaves out.
  beginPhase(kKindInput);
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  return toStatus(in1 != nullptr && checkSameDatatype(*in0, *in1));
}

// Whether the 8-bit rescale holds the scales is the scale-ratio checks' to
// say, after the record checks.
Ume_ErrorHandle_t validateElementWiseAddSub(const Ume_OpConfig_t& config) {
  return validateElementWiseArithmetic(config);
}

}  // namespace ume::core
