#include "Core/Validation/src/Operations/ElementWiseFamilies.hpp"

#include <cstring>

#include "Core/Validation/src/Operations/Broadcast.hpp"
#include "Core/Validation/src/Operations/CheckSteps.hpp"

namespace ume::core {

namespace {

constexpr uint32_t kFloat32 = UME_DATATYPE_FLOAT_32;
constexpr uint32_t kFloat16 = UME_DATATYPE_FLOAT_16;
constexpr uint32_t kBool8 = UME_DATATYPE_BOOL_8;

// The bodies of AbsNegSqrt and Math: a floating-point unary operation.
Ume_ErrorHandle_t validateFloatUnary(const Ume_OpConfig_t& config, bool checkParams) {
  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  warnDatatype(*in0, {kFloat32, kFloat16});
  if (!checkRank(*in0, Rule::atLeast(1))) return kValidationFailed;

  if (checkParams) {
    beginPhase(kKindParam);
    if (!checkCount(config, {0})) return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  return toStatus(out0 != nullptr && checkSameDatatype(*in0, *out0) && checkSameShape(*in0, *out0));
}

}  // namespace

Ume_ErrorHandle_t validateActivation(const Ume_OpConfig_t& config) {
  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr || !checkRank(*in0, Rule::atLeast(1))) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  return toStatus(out0 != nullptr && checkSameDatatype(*in0, *out0) && checkSameShape(*in0, *out0));
}

Ume_ErrorHandle_t validateElementWiseAbsNegSqrt(const Ume_OpConfig_t& config) {
  return validateFloatUnary(config, true);
}

Ume_ErrorHandle_t validateElementWiseMath(const Ume_OpConfig_t& config) {
  const char* typeName = opTypeName(config);
  const bool paramsAreOwnValidators = typeName != nullptr && std::strcmp(typeName, "ElementWiseSoftplus") == 0;
  return validateFloatUnary(config, !paramsAreOwnValidators);
}

Ume_ErrorHandle_t validateElementWiseLogical(const Ume_OpConfig_t& config) {
  beginPhase(kKindInput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  warnDatatype(*in0, {kBool8});
  if (!checkRank(*in0, Rule::atLeast(1))) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr) return kValidationFailed;
  warnDatatype(*in1, {kBool8});
  if (!checkRank(*in1, Rule::atLeast(1))) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {0})) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr) return kValidationFailed;
  warnDatatype(*out0, {kBool8});
  return toStatus(checkOutputHasMaxRank(*in0, *in1, *out0));
}

Ume_ErrorHandle_t validateElementWiseComparison(const Ume_OpConfig_t& config) {
  beginPhase(kKindInput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr || !checkRank(*in0, Rule::atLeast(1))) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkSameDatatype(*in0, *in1) || !checkRank(*in1, Rule::atLeast(1))) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {0})) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr) return kValidationFailed;
  warnDatatype(*out0, {kBool8});
  return toStatus(checkOutputHasMaxRank(*in0, *in1, *out0));
}

Ume_ErrorHandle_t validateElementWiseBroadcast(const Ume_OpConfig_t& config) {
  beginPhase(kKindInput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr || !checkRank(*in0, Rule::atLeast(1))) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, Rule::atLeast(1))) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {0})) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0)) return kValidationFailed;

  std::vector<uint32_t> expected;
  return toStatus(checkInputsBroadcast(*in0, *in1, &expected) && checkOutputHasMaxRank(*in0, *in1, *out0) &&
                  checkOutputDimensions(expected, *out0));
}

Ume_ErrorHandle_t validateElementWiseArithmetic(const Ume_OpConfig_t& config) {
  const Ume_ErrorHandle_t broadcast = validateElementWiseBroadcast(config);
  if (broadcast != kValidationPassed) return broadcast;
  beginPhase(kKindInput);
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  return toStatus(in1 != nullptr && checkSameDatatype(*in0, *in1));
}

}  // namespace ume::core
