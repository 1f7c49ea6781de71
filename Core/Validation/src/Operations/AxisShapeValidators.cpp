/*
 * Validates four op types whose shape rules depend on an axis param or on a shape held by an
 * input, and lists them for the built-in validator map. Each validator first checks the op type.
 * It then works through inputs, params and outputs, each phase opened by beginPhase either
 * directly or through firstInput, singleInput or singleOutput. The step helpers read the phase
 * kind and operand index from the shared validation context when they write messages, so that
 * order matters. The first failed check returns kValidationFailed after logging its reason; only a
 * config that passes every check returns kValidationPassed.
 */
#include "Core/Validation/src/Operations/AxisShapeValidators.hpp"

#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

// Every input must have in[0]'s rank and match in[0] in each dimension except the axis one, and
// the output must equal in[0] there too. The output's axis extent must be the sum of the inputs'
// axis extents. Example: inputs [2,3] and [2,5] with axis 1 need an output of [2,8].
Ume_ErrorHandle_t validateConcat(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Concat")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, Rule::atLeast(1));
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> first = tensorDimensions(*in0);
  const uint32_t rank = static_cast<uint32_t>(first.size());

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  const OptionalParam axisParam = optionalScalarParam(config, "axis", {U32});
  if (!axisParam.passed) return kValidationFailed;
  // The axis must name an existing dimension: for rank 3 only 0, 1 and 2 are admitted.
  if (axisParam.present() && !checkValue(scalarAsUnsigned(*axisParam.param), Rule::between(0, rank - 1))) {
    return kValidationFailed;
  }
  // Only "axis" is recognised, so any other param makes the found count fall short of numParams
  // and fails.
  if (!checkFoundParams(config, axisParam.present() ? 1 : 0)) return kValidationFailed;
  // With no axis param the last dimension is used: rank 3 gives axis 2.
  const uint32_t axis = axisParam.present() ? scalarAsUnsigned(*axisParam.param) : rank - 1;

  // The remaining inputs, numbered after in[0].
  beginPhase(kKindInput);
  getValidationContext().setIndex(0);
  // The sum in 64 bits: three extents of INT32_MAX wrapped it in 32.
  std::optional<int64_t> axisSum = first[axis];
  // Each later input is compared with in[0] rather than with the input before it, and its axis
  // extent is added to the running sum.
  for (uint32_t i = 1; i < numInputs(config); ++i) {
    const Ume_Tensor_t* in = nextInput(config, i);
    if (in == nullptr || !checkRank(*in, {rank})) return kValidationFailed;
    const std::vector<uint32_t> dims = tensorDimensions(*in);
    for (uint32_t d = 0; d < rank; ++d) {
      if (d == axis) {
        // The sum stays optional and is checked only once, by checkDimensionBound after the loop.
        axisSum = checkedAdd(axisSum, dims[d]);
      } else if (dims[d] != first[d]) {
        logValidationMessage(kLevelError, "Inputs %u and %u have mismatching dimension at index %u. %u != %u.\n", i - 1,
                             i, d, dims[d], first[d]);
        return kValidationFailed;
      }
    }
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The comparison below dereferences axisSum, so it runs only after checkDimensionBound has
  // accepted the sum.
  if (out0 == nullptr || !checkRank(*out0, {rank}) || !checkDimensionBound(axisSum, "axis", axis)) {
    return kValidationFailed;
  }
  const std::vector<uint32_t> out = tensorDimensions(*out0);
  for (uint32_t d = 0; d < rank; ++d) {
    if (d == axis) {
      // Example: axis extents 2, 3 and 4 require out[0] to have 9 at the axis.
      if (out[d] != *axisSum) {
        logValidationMessage(kLevelError, "Output 0 had incorrect value at axis dim %u. Expected %u got %u.\n", d,
                             static_cast<uint32_t>(*axisSum), out[d]);
        return kValidationFailed;
      }
    } else if (out[d] != first[d]) {
      logValidationMessage(kLevelError, "Tensor %u and %u have mismatching dimension at index %u. %u != %u.\n",
                           tensorId(*out0), tensorId(*in0), d, out[d], first[d]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

// in[0] is a rank-1 tensor whose single extent gives the output rank, and the "value" scalar gives
// the output datatype. Example: an in[0] of shape [3] with a float value requires a rank-3 float
// output.
Ume_ErrorHandle_t validateConstantOfShape(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ConstantOfShape")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {1}, {1});
  if (in0 == nullptr) return kValidationFailed;
  // A datatype other than U32 or I32 only logs a warning and does not fail.
  warnDatatype(*in0, {U32, I32});
  const uint32_t shapeLength = tensorDimensions(*in0)[0];

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* value = nextParam(config, "value", UME_PARAMTYPE_SCALAR);
  if (value == nullptr || !checkParamIsScalar(*value) || !checkFoundParams(config, 1)) return kValidationFailed;
  // The output datatype is compared against the value's scalar type, not against in[0]'s type.
  const uint32_t valueType = static_cast<uint32_t>(value->scalarParam.dataType);

  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkDatatype(*out0, {valueType}) && checkRank(*out0, {shapeLength}));
}

Ume_ErrorHandle_t validateCumulativeSum(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "CumulativeSum")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*in0);

  beginPhase(kKindParam);
  // "axis" is required, and "exclusive" and "reverse" are optional, so between one and three
  // params are allowed.
  if (!checkCount(config, {1, 2, 3})) return kValidationFailed;
  const Ume_Param_t* axis = nextScalarParam(config, "axis", {U32});
  if (axis == nullptr || !checkValue(scalarAsUnsigned(*axis), Rule::between(0, rank - 1))) return kValidationFailed;
  const OptionalParam exclusive = optionalScalarParam(config, "exclusive", {B8});
  if (!exclusive.passed) return kValidationFailed;
  const OptionalParam reverse = optionalScalarParam(config, "reverse", {B8});
  if (!reverse.passed) return kValidationFailed;
  // Example: axis plus reverse gives 2 found, so a config with a third, unknown param fails
  // because numParams is 3.
  if (!checkFoundParams(config, 1 + (exclusive.present() ? 1 : 0) + (reverse.present() ? 1 : 0))) {
    return kValidationFailed;
  }

  // NamedFirst::Output puts out[0] first in the same-datatype and same-shape messages.
  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Output));
}

Ume_ErrorHandle_t validateExpandDims(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ExpandDims")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> in = tensorDimensions(*in0);
  const uint32_t rank = static_cast<uint32_t>(in.size());

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* axisParam = nextScalarParam(config, "axis", {U32});
  // The range goes up to rank, not rank - 1, because the new dimension may be placed after the
  // last one.
  if (axisParam == nullptr || !checkValue(scalarAsUnsigned(*axisParam), Rule::between(0, rank)) ||
      !checkFoundParams(config, 1)) {
    return kValidationFailed;
  }
  const uint32_t axis = scalarAsUnsigned(*axisParam);

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0) || !checkRank(*out0, {rank + 1})) return kValidationFailed;
  const std::vector<uint32_t> out = tensorDimensions(*out0);
  // The output has rank + 1 dimensions, so the loop includes index rank.
  for (uint32_t i = 0; i <= rank; ++i) {
    // Example: in [4,5] with axis 1 expects [4,1,5]. Index 0 takes in[0]=4, index 1 is the new 1,
    // and index 2 takes in[1]=5.
    const uint32_t expected = i < axis ? in[i] : (i == axis ? 1u : in[i - 1]);
    if (out[i] != expected) {
      logValidationMessage(kLevelError, "Output 0 has incorrect dimension at index %u. Expected %u but got %u.\n", i,
                           expected, out[i]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

ValidatorTable axisShapeValidators() {
  // The array is static so it lasts for the whole program, and the table built from it keeps
  // pointing at valid entries.
  static const ValidatorEntry kEntries[] = {
      {"Concat", validateConcat},
      {"ConstantOfShape", validateConstantOfShape},
      {"CumulativeSum", validateCumulativeSum},
      {"ExpandDims", validateExpandDims},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
