/*
 * Validates the activation op types and publishes them in a table keyed by op-type name. Most
 * validators first check the op type and run validateActivation, returning its result unless it
 * passed. They then enter the param phase, check the param count, and take each param in order
 * through the next and optional helpers, stopping at the first failing step. The
 * UME_FAMILY_MEMBER_VALIDATOR lines get their bodies from that macro with validateActivation.
 * Prelu checks its tensors itself. ElementWiseNeuron looks its optional params up by name, ties
 * each one to the operation values it belongs to, and checks that the found count accounts for
 * every param.
 */
#include "Core/Validation/src/Operations/ActivationValidators.hpp"

#include "Core/Validation/src/Operations/ElementWiseFamilies.hpp"
#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {
// The operations of ElementWiseNeuron that its optional params belong to.
constexpr uint32_t kElu = 0;
// Operation values 0 to 8 are accepted. Values other than these constants take none of the
// optional params.
constexpr uint32_t kHardSigmoid = 2;
constexpr uint32_t kReluMinMax = 5;
constexpr uint32_t kSoftplus = 7;

// Bounds a clamp can compute: the maximum at or above the minimum. A NaN
// fails the comparison too.
bool checkClampBounds(float low, float high) {
  // Equal bounds pass: min 6 with max 6 is accepted, while min 6 with max 0 is refused.
  if (high >= low) return true;
  logValidationMessage(kLevelError, "Minimum value %d is not less than Maximum value %d.\n",
                       floatForIntPlaceholder(low), floatForIntPlaceholder(high));
  return false;
}
}  // namespace

UME_FAMILY_MEMBER_VALIDATOR(Gelu, validateActivation)
UME_FAMILY_MEMBER_VALIDATOR(HardSwish, validateActivation)
UME_FAMILY_MEMBER_VALIDATOR(Relu, validateActivation)
UME_FAMILY_MEMBER_VALIDATOR(Relu1, validateActivation)
UME_FAMILY_MEMBER_VALIDATOR(Sigmoid, validateActivation)
UME_FAMILY_MEMBER_VALIDATOR(Tanh, validateActivation)

Ume_ErrorHandle_t validateElu(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Elu")) return kValidationFailed;
  const Ume_ErrorHandle_t body = validateActivation(config);
  if (body != kValidationPassed) return body;

  beginPhase(kKindParam);
  // Elu takes at most one param, the optional alpha.
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  const OptionalParam alpha = optionalScalarParam(config, "alpha", {F32});
  // `alpha.passed` short-circuits, so a malformed alpha fails before the found count is checked.
  // The count passed is 1 only when alpha is present.
  return toStatus(alpha.passed && checkFoundParams(config, alpha.present() ? 1 : 0));
}

Ume_ErrorHandle_t validateReluMinMax(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ReluMinMax")) return kValidationFailed;
  const Ume_ErrorHandle_t body = validateActivation(config);
  if (body != kValidationPassed) return body;

  beginPhase(kKindParam);
  // Exactly two params, taken in this order: min_value first, then max_value.
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Param_t* minValue = nextScalarParam(config, "min_value", {F32});
  if (minValue == nullptr) return kValidationFailed;
  const Ume_Param_t* maxValue = nextScalarParam(config, "max_value", {F32});
  if (maxValue == nullptr) return kValidationFailed;
  return toStatus(checkClampBounds(scalarAsFloat(*minValue), scalarAsFloat(*maxValue)));
}

// Relu6's nodes also read ReluMinMax's bounds, each optional, 0 and 6
// standing in for an absent one: what it would clamp to is checked here
// rather than refused (or, in 8 bits, read as no bound) later.
Ume_ErrorHandle_t validateRelu6(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Relu6")) return kValidationFailed;
  const Ume_ErrorHandle_t body = validateActivation(config);
  if (body != kValidationPassed) return body;

  beginPhase(kKindParam);
  // No count step here. Each bound is optional and checked on its own, and a malformed one fails
  // before the other is read.
  const OptionalParam minValue = optionalScalarParam(config, "min_value", {F32});
  if (!minValue.passed) return kValidationFailed;
  const OptionalParam maxValue = optionalScalarParam(config, "max_value", {F32});
  if (!maxValue.passed) return kValidationFailed;
  // An absent bound takes the default before the comparison. With only min_value 7 given, the pair
  // is (7, 6), which fails.
  return toStatus(checkClampBounds(minValue.present() ? scalarAsFloat(*minValue.param) : 0.0f,
                                   maxValue.present() ? scalarAsFloat(*maxValue.param) : 6.0f));
}

Ume_ErrorHandle_t validatePrelu(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Prelu")) return kValidationFailed;

  // Prelu does not run validateActivation. It checks in0, the slopes at input position 1, and the
  // output directly.
  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* slopes = nextInput(config, 1);
  // The slopes' rank may be anything from 1 up to in0's rank: for a rank-4 in0, ranks 1 to 4 pass.
  if (slopes == nullptr || !checkRank(*slopes, Rule::between(1, tensorRank(*in0)))) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output must have exactly in0's rank and datatype. The slopes' datatype is not compared.
  return toStatus(out0 != nullptr && checkRank(*out0, Rule::exactly(tensorRank(*in0))) &&
                  checkSameDatatype(*in0, *out0));
}

namespace {
// An optional param of ElementWiseNeuron given for an operation it does not
// belong to is refused before its own kind and data type are looked at.
bool checkNeuronParamOperation(bool belongs, const char* message) {
  // Logs the caller's message as given, through "%s".
  if (belongs) return true;
  logValidationMessage(kLevelError, "%s", message);
  return false;
}

// Operand step, operation rule, kind step and data type step of one optional
// float32 param of ElementWiseNeuron.
bool checkNeuronParam(const Ume_Param_t& param, bool belongs, const char* wrongOperationMessage) {
  // The operand step runs first, so it is taken even for a param that is then refused for its
  // operation.
  nextOperand(param);
  return checkNeuronParamOperation(belongs, wrongOperationMessage) && checkParamIsScalar(param) &&
         checkDatatype(param, {F32});
}

}  // namespace

Ume_ErrorHandle_t validateElementWiseNeuron(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseNeuron")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  // Between 1 and 3 params: the mandatory operation plus at most two optional ones. For example,
  // RELU_MIN_MAX uses all three.
  if (!checkCount(config, {1, 2, 3})) return kValidationFailed;
  const Ume_Param_t* operationParam = nextScalarParam(config, "operation", {U32});
  if (operationParam == nullptr) return kValidationFailed;
  const uint32_t operation = scalarAsUnsigned(*operationParam);
  if (!checkValue(operation, Rule::between(0, 8))) return kValidationFailed;
  // Counts the operation param; each optional param found adds one.
  uint32_t found = 1;

  if (const Ume_Param_t* alpha = getParamByName(config, "alpha", UME_PARAMTYPE_SCALAR)) {
    // alpha belongs only to ELU and HARD_SIGMOID. For any other operation value, it fails before
    // its kind or datatype is looked at.
    if (!checkNeuronParam(*alpha, operation == kElu || operation == kHardSigmoid,
                          "Param alpha was provided when param operation was not set to ELU or HARD_SIGMOID.\n")) {
      return kValidationFailed;
    }
    ++found;
  }
  if (const Ume_Param_t* beta = getParamByName(config, "beta", UME_PARAMTYPE_SCALAR)) {
    if (!checkNeuronParam(*beta, operation == kHardSigmoid || operation == kSoftplus,
                          "Param beta was provided when param operation was not set to HARD_SIGMOID or SOFTPLUS.\n")) {
      return kValidationFailed;
    }
    // The bound applies only to SOFTPLUS, not to HARD_SIGMOID's beta. Written as !(beta > 0), so
    // 0, negative values and NaN all fail.
    if (operation == kSoftplus && !(scalarAsFloat(*beta) > 0.0f)) {
      logValidationMessage(kLevelError, "SOFTPLUS operation beta value: %f must be > 0.\n",
                           static_cast<double>(scalarAsFloat(*beta)));
      return kValidationFailed;
    }
    ++found;
  }
  const Ume_Param_t* minValue = getParamByName(config, "min_value", UME_PARAMTYPE_SCALAR);
  if (minValue != nullptr) {
    if (!checkNeuronParam(*minValue, operation == kReluMinMax,
                          "Param min_value was provided when param operation was not set to RELU_MIN_MAX.\n")) {
      return kValidationFailed;
    }
    ++found;
  }
  const Ume_Param_t* maxValue = getParamByName(config, "max_value", UME_PARAMTYPE_SCALAR);
  if (maxValue != nullptr) {
    if (!checkNeuronParam(*maxValue, operation == kReluMinMax,
                          "Param max_value was provided when param operation was not set to RELU_MIN_MAX.\n")) {
      return kValidationFailed;
    }
    ++found;
  }
  // Both bounds are required only for RELU_MIN_MAX, and are checked after each was validated on
  // its own. Equal bounds pass, and a NaN fails the comparison.
  if (operation == kReluMinMax) {
    if (minValue == nullptr || maxValue == nullptr) {
      logValidationMessage(kLevelError,
                           "min_value and max_value must be provided when operation is set to RELU_MIN_MAX.\n");
      return kValidationFailed;
    }
    const float low = scalarAsFloat(*minValue);
    const float high = scalarAsFloat(*maxValue);
    if (!(low <= high)) {  // a NaN fails too
      logValidationMessage(kLevelError, "Minimum value %d is not less than or equal to Maximum value %d.\n",
                           floatForIntPlaceholder(low), floatForIntPlaceholder(high));
      return kValidationFailed;
    }
  }
  if (const Ume_Param_t* threshold = getParamByName(config, "threshold", UME_PARAMTYPE_SCALAR)) {
    if (!checkNeuronParam(*threshold, operation == kSoftplus,
                          "Param threshold was provided when param operation was not set to SOFTPLUS.\n")) {
      return kValidationFailed;
    }
    ++found;
  }
  // The count passed covers operation plus each optional param found by name, so any other param
  // in the config leaves it short.
  if (!checkFoundParams(config, found)) return kValidationFailed;

  // The output is compared against in0 through checkOutputLikeInput.
  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Input));
}

ValidatorTable activationValidators() {
  // Each entry pairs an op-type name with its validator. For the validators defined above, the
  // name matches what they pass to checkOpType.
  static constexpr ValidatorEntry kEntries[] = {
      {"ElementWiseNeuron", validateElementWiseNeuron},
      {"Elu", validateElu},
      {"Gelu", validateGelu},
      {"HardSwish", validateHardSwish},
      {"Prelu", validatePrelu},
      {"Relu", validateRelu},
      {"Relu1", validateRelu1},
      {"Relu6", validateRelu6},
      {"ReluMinMax", validateReluMinMax},
      {"Sigmoid", validateSigmoid},
      {"Tanh", validateTanh},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
