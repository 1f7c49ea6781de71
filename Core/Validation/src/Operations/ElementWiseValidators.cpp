/*
 * Validates the element-wise op types and lists them in one table for lookup by name. Most op
 * types are family members: the macro builds a validator that runs the op type step and then one
 * shared family body. ElementWiseBinary, Unary, Not and Select are checked in full here. Less, Mod
 * and Softplus run a family body first and then add their own input, output or param checks. Each
 * check logs its own message, and the first failure ends the validator.
 */
#include "Core/Validation/src/Operations/ElementWiseValidators.hpp"

#include <algorithm>

#include "Core/Validation/src/Operations/Broadcast.hpp"
#include "Core/Validation/src/Operations/ElementWiseFamilies.hpp"
#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

// The family body sets each member's rules. Abs, Neg and SquareRoot share the floating-point unary
// body. Add and Subtract get the add/sub body with its 8-bit fixed-point scale rules, and the
// other arithmetic ops get the plain arithmetic body. Power gets only the broadcast body, which
// does not require its two inputs to share a data type.
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseAbs, validateElementWiseAbsNegSqrt)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseNeg, validateElementWiseAbsNegSqrt)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseSquareRoot, validateElementWiseAbsNegSqrt)

UME_FAMILY_MEMBER_VALIDATOR(ElementWiseAdd, validateElementWiseAddSub)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseDivide, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseFloorDiv, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseFmod, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseMaximum, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseMinimum, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseMultiply, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseSquaredDifference, validateElementWiseArithmetic)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseSubtract, validateElementWiseAddSub)

UME_FAMILY_MEMBER_VALIDATOR(ElementWiseAnd, validateElementWiseLogical)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseOr, validateElementWiseLogical)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseXor, validateElementWiseLogical)

UME_FAMILY_MEMBER_VALIDATOR(ElementWiseAsin, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseAtan, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseCeil, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseCos, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseExp, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseFloor, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseLog, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseRound, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseRsqrt, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseSign, validateElementWiseMath)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseSin, validateElementWiseMath)

UME_FAMILY_MEMBER_VALIDATOR(ElementWiseEqual, validateElementWiseComparison)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseGreater, validateElementWiseComparison)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseGreaterEqual, validateElementWiseComparison)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseLessEqual, validateElementWiseComparison)
UME_FAMILY_MEMBER_VALIDATOR(ElementWiseNotEqual, validateElementWiseComparison)

UME_FAMILY_MEMBER_VALIDATOR(ElementWisePower, validateElementWiseBroadcast)

namespace {
// The operations of ElementWiseBinary fall into three groups.
bool isLogicalOperation(uint32_t operation) { return isOneOf(operation, {1, 15, 19}); }
// Codes in neither group get a same-datatype check between in[0] and the output. At that step,
// comparison codes get only a bool warning on in[0], and logical codes get an F32 refusal.
bool isComparisonOperation(uint32_t operation) { return isOneOf(operation, {3, 6, 7, 8, 9, 14}); }

// Logs the error and returns false, so a caller can either pass it through toStatus or use it as a
// check result.
bool refuseLogicalDatatype(const char* operand, uint32_t dataType) {
  logValidationMessage(kLevelError, "%s has incorrect Datatype 0x%x which is not supported by Logical Operations.\n",
                       operand, dataType);
  return false;
}

// For the logical operations an input may not be floating point.
bool checkLogicalInput(const char* operand, const Ume_Tensor_t& tensor) {
  // Only F32 and F16 are refused; any other type passes with no warning.
  const uint32_t dataType = tensorDataType(tensor);
  return isOneOf(dataType, {F32, F16}) ? refuseLogicalDatatype(operand, dataType) : true;
}

}  // namespace

// Params come first: exactly one U32 "operation", whose range is checked before its group is
// chosen, so the group tests only see accepted codes. Inputs follow, then the output, and each
// step returns at its first failure.
Ume_ErrorHandle_t validateElementWiseBinary(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseBinary")) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* operationParam = nextScalarParam(config, "operation", {U32});
  if (operationParam == nullptr) return kValidationFailed;
  const uint32_t operation = scalarAsUnsigned(*operationParam);
  if (!checkValue(operation, Rule::between(0, 19)) || !checkFoundParams(config, 1)) return kValidationFailed;
  const bool logical = isLogicalOperation(operation);

  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  // The type of in[0] is refused before in[1] is fetched, so a floating-point in[0] is reported
  // even when in[1] is missing.
  if (logical && !checkLogicalInput("input[0]", *in0)) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, Rule::atLeast(1))) return kValidationFailed;
  if (logical) {
    if (!checkLogicalInput("input[1]", *in1)) return kValidationFailed;
  } else if (operation != 16 && !checkSameDatatype(*in0, *in1)) {
    return kValidationFailed;
  }
  std::vector<uint32_t> expected;
  // expected receives the broadcast shape, which the output is matched against in the last step.
  if (!checkInputsBroadcast(*in0, *in1, &expected)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  if (logical) {
    // For logical codes only an F32 output is refused; any other output type goes on to the rank
    // and shape checks.
    if (tensorDataType(*out0) == F32) return toStatus(refuseLogicalDatatype("output[0]", F32));
  } else if (isComparisonOperation(operation)) {
    // The warning looks at in[0] while the context names the output.
    warnDatatype(*in0, {B8});
  } else if (!checkSameDatatype(*in0, *out0)) {
    return kValidationFailed;
  }
  // The output rank must equal the larger input rank, and its dimensions must equal the broadcast
  // shape; && stops at the first failed check. For in[0] [4,1,3] and in[1] [5,3], the output must
  // be [4,5,3].
  return toStatus(checkOutputHasMaxRank(*in0, *in1, *out0) && checkOutputDimensions(expected, *out0));
}

namespace {
// Pads the lists to `rank` and reports the first pair of inputs that does not
// broadcast, checking (in[0], in[1]), (in[0], in[2]), (in[1], in[2]) at each
// index in turn. Stores the broadcast shape in `expected`.
bool checkInputsBroadcastNamed(const std::vector<const Ume_Tensor_t*>& inputs, std::vector<uint32_t>* expected) {
  uint32_t rank = 0;
  // rank is the largest input rank, and every list is padded to it, so inputs of rank 1 and rank 3
  // are compared as two lists of three sizes.
  for (const Ume_Tensor_t* input : inputs) rank = std::max(rank, tensorRank(*input));
  std::vector<std::vector<uint32_t>> dims;
  for (const Ume_Tensor_t* input : inputs) dims.push_back(paddedDimensions(*input, rank));
  // expected starts at zeros, so the max taken below leaves each index holding its largest size.
  expected->assign(rank, 0);
  for (uint32_t i = 0; i < rank; ++i) {
    for (size_t first = 0; first < dims.size(); ++first) {
      for (size_t second = first + 1; second < dims.size(); ++second) {
        if (!dimensionsBroadcast(dims[first][i], dims[second][i])) {
          logValidationMessage(
              kLevelError, "Dimension at index %u cannot be broadcast between input[%u] (%u) and input[%u] (%u).\n", i,
              static_cast<uint32_t>(first), dims[first][i], static_cast<uint32_t>(second), dims[second][i]);
          return false;
        }
      }
    }
    // Runs only once every pair at index i broadcasts; for sizes 1, 4 and 1 it stores 4.
    for (const std::vector<uint32_t>& list : dims) (*expected)[i] = std::max((*expected)[i], list[i]);
  }
  return true;
}

// The whole list is compared, so a wrong rank fails here as well as a wrong size, and both lists
// are printed in the message.
bool checkOutputDimensionList(const Ume_Tensor_t& out0, const std::vector<uint32_t>& expected) {
  const std::vector<uint32_t> actual = tensorDimensions(out0);
  if (actual == expected) return true;
  logValidationMessage(kLevelError, "Output[0] has incorrect dimensions %s. Expected dimensions %s.\n",
                       dimensionsToString(actual).c_str(), dimensionsToString(expected).c_str());
  return false;
}

}  // namespace

// Less is not a family member. It runs the comparison body itself, then fetches both inputs again
// in a new input phase. It then requires the output's dimensions to equal their broadcast shape
// exactly, and the message names the failing pair and index. A failure status from the body is
// returned unchanged.
Ume_ErrorHandle_t validateElementWiseLess(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseLess")) return kValidationFailed;
  const Ume_ErrorHandle_t body = validateElementWiseComparison(config);
  if (body != kValidationPassed) return body;

  beginPhase(kKindInput);
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr) return kValidationFailed;
  std::vector<uint32_t> expected;
  if (!checkInputsBroadcastNamed({in0, in1}, &expected)) return kValidationFailed;

  beginPhase(kKindOutput);
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  return toStatus(out0 != nullptr && checkOutputDimensionList(*out0, expected));
}

// The arithmetic body already requires both inputs to share one data type, so refusing a
// floating-point in[0] keeps in[1] from being floating point too.
Ume_ErrorHandle_t validateElementWiseMod(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseMod")) return kValidationFailed;
  const Ume_ErrorHandle_t body = validateElementWiseArithmetic(config);
  if (body != kValidationPassed) return body;

  beginPhase(kKindInput);
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  if (isOneOf(tensorDataType(*in0), {F16, F32})) {
    logValidationMessage(kLevelError, "Input[0] has incorrect data type 0x%x.", tensorDataType(*in0));
    return kValidationFailed;
  }
  return kValidationPassed;
}

// Takes exactly one input and no params. A non-bool input or output draws only a warning, but the
// output must still match in[0] in data type and shape.
Ume_ErrorHandle_t validateElementWiseNot(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseNot")) return kValidationFailed;

  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextWarnedInput(config, 0, {B8});
  if (in0 == nullptr || !checkNoParams(config)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  // The warning's result is not used, so it cannot fail the op; the same-datatype check below is
  // what ties the output type to in[0].
  warnDatatype(*out0, {B8});
  return toStatus(checkSameDatatype(*in0, *out0) && checkSameShape(*in0, *out0));
}

// Three inputs: a condition that is warned if not bool, and two values of rank at least 1. All
// three must broadcast pairwise, and the output takes the broadcast shape.
Ume_ErrorHandle_t validateElementWiseSelect(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseSelect")) return kValidationFailed;

  beginPhase(kKindInput);
  if (!checkCount(config, {3})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextWarnedInput(config, 0, {B8});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, Rule::atLeast(1))) return kValidationFailed;
  const Ume_Tensor_t* in2 = nextInput(config, 2);
  if (in2 == nullptr || !checkRank(*in2, Rule::atLeast(1))) return kValidationFailed;
  std::vector<uint32_t> expected;
  if (!checkInputsBroadcastNamed({in0, in1, in2}, &expected)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  // expected.size() is the largest input rank, so input ranks 1, 3 and 2 require an output of rank
  // 3. A mismatch logs a rank message naming all three input ranks before the list comparison
  // runs.
  if (tensorRank(*out0) != expected.size()) {
    logValidationMessage(kLevelError, "Expected output[0] rank to be max(%u, %u, %u) but was %u.\n", tensorRank(*in0),
                         tensorRank(*in1), tensorRank(*in2), tensorRank(*out0));
    return kValidationFailed;
  }
  return toStatus(checkOutputDimensionList(*out0, expected));
}

// The math body skips params for this op type, so they are checked here. Up to two are allowed: an
// optional F32 "beta" that must be above 0, and an optional F32 "threshold" with no value rule.
Ume_ErrorHandle_t validateElementWiseSoftplus(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseSoftplus")) return kValidationFailed;
  const Ume_ErrorHandle_t body = validateElementWiseMath(config);
  if (body != kValidationPassed) return body;

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  const OptionalParam beta = optionalScalarParam(config, "beta", {F32});
  if (!beta.passed) return kValidationFailed;
  // Written as !(beta > 0) so that a NaN beta is refused too, because any comparison with NaN is
  // false.
  if (beta.present() && !(scalarAsFloat(*beta.param) > 0.0f)) {
    logValidationMessage(kLevelError, "Beta value: %f must be > 0", static_cast<double>(scalarAsFloat(*beta.param)));
    return kValidationFailed;
  }
  const OptionalParam threshold = optionalScalarParam(config, "threshold", {F32});
  if (!threshold.passed) return kValidationFailed;
  // checkFoundParams is given how many of beta and threshold were present: 0, 1 or 2.
  return toStatus(checkFoundParams(config, (beta.present() ? 1 : 0) + (threshold.present() ? 1 : 0)));
}

// The single input is fetched before the param phase. Then exactly one U32 "operation" is
// range-checked, the input's data type rule is chosen by that code, and the output is checked
// against in[0].
Ume_ErrorHandle_t validateElementWiseUnary(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ElementWiseUnary")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* operationParam = nextScalarParam(config, "operation", {U32});
  if (operationParam == nullptr) return kValidationFailed;
  const uint32_t operation = scalarAsUnsigned(*operationParam);
  if (!checkValue(operation, Rule::between(0, 15)) || !checkFoundParams(config, 1)) return kValidationFailed;

  const uint32_t inputType = tensorDataType(*in0);
  // Code 9 reverses the type rule: every other code refuses a bool input, while code 9 refuses F32
  // and only warns on any other non-bool type, F16 included.
  if (operation != 9) {
    if (inputType == B8) {
      logValidationMessage(kLevelError,
                           "input[0] has incorrect Datatype 0x%x which is not supported by Numerical Operations.\n",
                           inputType);
      return kValidationFailed;
    }
  } else if (inputType == F32) {
    return toStatus(refuseLogicalDatatype("input[0]", inputType));
  } else {
    // Names the param under check, not in[0].
    warnDatatype(inputType, {B8});
  }

  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Input));
}

// Maps each op type name to its validator, listed in name order. The array is static, so its
// entries last for the whole program and the table built from it can rely on them.
ValidatorTable elementWiseValidators() {
  static constexpr ValidatorEntry kEntries[] = {
      {"ElementWiseAbs", validateElementWiseAbs},
      {"ElementWiseAdd", validateElementWiseAdd},
      {"ElementWiseAnd", validateElementWiseAnd},
      {"ElementWiseAsin", validateElementWiseAsin},
      {"ElementWiseAtan", validateElementWiseAtan},
      {"ElementWiseBinary", validateElementWiseBinary},
      {"ElementWiseCeil", validateElementWiseCeil},
      {"ElementWiseCos", validateElementWiseCos},
      {"ElementWiseDivide", validateElementWiseDivide},
      {"ElementWiseEqual", validateElementWiseEqual},
      {"ElementWiseExp", validateElementWiseExp},
      {"ElementWiseFloor", validateElementWiseFloor},
      {"ElementWiseFloorDiv", validateElementWiseFloorDiv},
      {"ElementWiseFmod", validateElementWiseFmod},
      {"ElementWiseGreater", validateElementWiseGreater},
      {"ElementWiseGreaterEqual", validateElementWiseGreaterEqual},
      {"ElementWiseLess", validateElementWiseLess},
      {"ElementWiseLessEqual", validateElementWiseLessEqual},
      {"ElementWiseLog", validateElementWiseLog},
      {"ElementWiseMaximum", validateElementWiseMaximum},
      {"ElementWiseMinimum", validateElementWiseMinimum},
      {"ElementWiseMod", validateElementWiseMod},
      {"ElementWiseMultiply", validateElementWiseMultiply},
      {"ElementWiseNeg", validateElementWiseNeg},
      {"ElementWiseNot", validateElementWiseNot},
      {"ElementWiseNotEqual", validateElementWiseNotEqual},
      {"ElementWiseOr", validateElementWiseOr},
      {"ElementWisePower", validateElementWisePower},
      {"ElementWiseRound", validateElementWiseRound},
      {"ElementWiseRsqrt", validateElementWiseRsqrt},
      {"ElementWiseSelect", validateElementWiseSelect},
      {"ElementWiseSign", validateElementWiseSign},
      {"ElementWiseSin", validateElementWiseSin},
      {"ElementWiseSoftplus", validateElementWiseSoftplus},
      {"ElementWiseSquareRoot", validateElementWiseSquareRoot},
      {"ElementWiseSquaredDifference", validateElementWiseSquaredDifference},
      {"ElementWiseSubtract", validateElementWiseSubtract},
      {"ElementWiseUnary", validateElementWiseUnary},
      {"ElementWiseXor", validateElementWiseXor},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
