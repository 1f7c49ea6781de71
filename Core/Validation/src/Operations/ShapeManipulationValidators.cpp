/*
 * Validates eight op types that reshape, report or pad shapes, plus If, whose then_graph and
 * else_graph are string scalars. Each function checks one config's op type name, inputs, params
 * and outputs in order and returns kValidationFailed at the first failed check. Expected output
 * shapes are rebuilt from the input shape and param values: OneHot and Pack insert one dimension,
 * Pad adds pad amounts, Shape and NonZero relate the output to the input rank, and Reshape and
 * Squeeze require the same element count. Each validator counts the params it accepted and passes
 * that count to checkFoundParams. shapeManipulationValidators returns the eight as a table keyed
 * by op type name.
 */
#include "Core/Validation/src/Operations/ShapeManipulationValidators.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// Graph params are carried as string-typed scalars.
constexpr uint32_t kGraphDataType = UME_DATATYPE_STRING;

// Reshape and Squeeze keep every element: [2, 3, 4] holds 24 and may become [6, 4] but not [5, 4].
bool checkElementCounts(const Ume_Tensor_t& in0, const Ume_Tensor_t& out0) {
  const uint32_t inputCount = elementCount(in0);
  const uint32_t outputCount = elementCount(out0);
  if (inputCount == outputCount) return true;
  logValidationMessage(kLevelError, "Number of input elements %u does not match number of output elements %u.\n",
                       inputCount, outputCount);
  return false;
}

// in[0]'s dimensions with `inserted` at position `axis`.
std::vector<uint32_t> withInsertedDimension(const Ume_Tensor_t& in0, uint32_t axis, uint32_t inserted) {
  // Example: [2, 3] with axis 1 and inserted 5 gives [2, 5, 3], and an axis equal to the rank
  // appends. Callers bound axis by the input rank first, because insert needs a position within
  // the vector.
  std::vector<uint32_t> dims = tensorDimensions(in0);
  dims.insert(dims.begin() + axis, inserted);
  return dims;
}

}  // namespace

Ume_ErrorHandle_t validateIf(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "If")) return kValidationFailed;
  const Ume_Tensor_t* condition = firstInput(config, {1}, {0});
  if (condition == nullptr || !checkDatatype(*condition, {B8})) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  // A missing then_graph is reported by name here, before nextScalarParam checks its type.
  if (getParamByName(config, "then_graph") == nullptr) {
    logValidationMessage(kLevelError, "Missing mandatory parameter: %s", "then_graph");
    return kValidationFailed;
  }
  if (nextScalarParam(config, "then_graph", {kGraphDataType}) == nullptr) return kValidationFailed;
  const OptionalParam elseGraph = optionalScalarParam(config, "else_graph", {kGraphDataType});
  // found is 2 when else_graph is present and 1 otherwise, matching checkCount's one or two.
  if (!elseGraph.passed || !checkFoundParams(config, elseGraph.present() ? 2 : 1)) return kValidationFailed;

  beginPhase(kKindOutput);
  // If must declare no outputs.
  return toStatus(checkCount(config, {0}));
}

Ume_ErrorHandle_t validateNonZero(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "NonZero")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr || !checkNoParams(config)) return kValidationFailed;
  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output is two-dimensional with one column per input dimension: a 3-D input expects [n, 3],
  // and the row count n is not checked.
  if (out0 == nullptr || !checkRank(*out0, {2}) || !checkDatatype(*out0, {I32, U32})) return kValidationFailed;
  const uint32_t columns = tensorDimensions(*out0)[1];
  if (columns != tensorRank(*in0)) {
    logValidationMessage(kLevelError, "Incorrect output[0] dimension at idx 1. Expected %u but got %u.",
                         tensorRank(*in0), columns);
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateOneHot(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "OneHot")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  // The indices are U32 or I32, of rank 1 or more.
  if (in0 == nullptr || !checkDatatype(*in0, {U32, I32}) || !checkRank(*in0, Rule::atLeast(1))) {
    return kValidationFailed;
  }
  const uint32_t inputRank = tensorRank(*in0);

  // The output's rank bounds "axis", so the outputs come before the params.
  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output adds one dimension, the depth, so its rank is one more than the input's.
  if (out0 == nullptr || !checkRank(*out0, {inputRank + 1})) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3, 4})) return kValidationFailed;
  const Ume_Param_t* depth = nextScalarParam(config, "depth", {U32});
  if (depth == nullptr) return kValidationFailed;
  uint32_t found = 1;
  const OptionalParam axisParam = optionalScalarParam(config, "axis", {U32});
  if (!axisParam.passed) return kValidationFailed;
  // Without axis, the depth dimension goes last, at position inputRank.
  uint32_t axis = inputRank;
  if (axisParam.present()) {
    ++found;
    axis = scalarAsUnsigned(*axisParam.param);
    if (!checkValue(axis, Rule::between(0, inputRank))) return kValidationFailed;
  }
  // The expected output is the input shape with depth inserted at axis: input [4, 5], depth 10 and
  // axis 1 expect [4, 10, 5].
  if (!checkExpectedDimensions(*out0, withInsertedDimension(*in0, axis, scalarAsUnsigned(*depth)),
                               "Invalid output dimension at idx %u. Expected %u but got %u.\n")) {
    return kValidationFailed;
  }
  // on_value is looked up by name rather than by order; its scalar type must equal the output's
  // data type, and off_value must carry that same type.
  const Ume_Param_t* onValue = getParamByName(config, "on_value", UME_PARAMTYPE_SCALAR);
  if (onValue != nullptr) {
    ++found;
    nextOperand(*onValue);
    const uint32_t valueType = static_cast<uint32_t>(onValue->scalarParam.dataType);
    if (!checkParamIsScalar(*onValue) || !checkDatatype(tensorDataType(*out0), {valueType})) return kValidationFailed;
    // "off_value" counts only beside "on_value".
    const OptionalParam offValue = optionalScalarParam(config, "off_value", {valueType});
    if (!offValue.passed) return kValidationFailed;
    if (offValue.present()) ++found;
  }
  return toStatus(checkFoundParams(config, found));
}

Ume_ErrorHandle_t validatePack(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Pack")) return kValidationFailed;
  // in0 sets the rank every other input must share; only ranks are compared, not dimensions or
  // data types.
  const Ume_Tensor_t* in0 = firstInput(config, Rule::atLeast(1));
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*in0);
  for (uint32_t i = 1; i < numInputs(config); ++i) {
    const Ume_Tensor_t* input = nextInput(config, i);
    if (input == nullptr || !checkRank(*input, {rank})) return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* axisParam = nextScalarParam(config, "axis", {U32});
  if (axisParam == nullptr) return kValidationFailed;
  const uint32_t axis = scalarAsUnsigned(*axisParam);
  if (!checkValue(axis, Rule::between(0, rank)) || !checkFoundParams(config, 1)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output stacks the inputs along axis, so the input count is inserted there: three [2, 4]
  // inputs with axis 0 expect [3, 2, 4].
  return toStatus(out0 != nullptr && checkSameDatatype(*in0, *out0) && checkRank(*out0, {rank + 1}) &&
                  checkExpectedDimensions(*out0, withInsertedDimension(*in0, axis, numInputs(config)),
                                          "Incorrect out[0] dimension at index %u. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validatePad(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Pad")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const uint32_t rank = static_cast<uint32_t>(d0.size());

  beginPhase(kKindParam);
  // scheme and pad_amount are mandatory and pad_constant_value is optional, so there are two or
  // three params.
  if (!checkCount(config, {2, 3})) return kValidationFailed;
  const Ume_Param_t* scheme = nextScalarParam(config, "scheme", {U32});
  if (scheme == nullptr || !checkValue(scalarAsUnsigned(*scheme), {0, 1, 2, 3})) return kValidationFailed;
  const Ume_Tensor_t* padTensor = nextTensorParam(config, "pad_amount");
  if (padTensor == nullptr || !checkDatatype(*padTensor, {U32}) || !checkRank(*padTensor, {2})) {
    return kValidationFailed;
  }
  // pad_amount holds two amounts per input dimension, so its shape must be [rank, 2].
  const std::vector<uint32_t> padShape = tensorDimensions(*padTensor);
  if (padShape[0] != rank) {
    logValidationMessage(kLevelError, "Pad amount has incorrect dimensions at index 0. Got %u but expected %u.\n",
                         padShape[0], rank);
    return kValidationFailed;
  }
  if (padShape[1] != 2) {
    logValidationMessage(kLevelError, "Pad amount has incorrect dimensions at index 1. Got %u but expected 2.\n",
                         padShape[1]);
    return kValidationFailed;
  }
  // pads[2i] and pads[2i + 1] are the two amounts for dimension i.
  std::vector<uint32_t> pads(2 * static_cast<size_t>(rank));
  if (!readParamWords(*padTensor, 2 * rank, pads.data())) return kValidationFailed;
  uint32_t found = 2;
  // pad_constant_value may be a scalar of any data type; it is looked up by name and counted only
  // when present.
  const Ume_Param_t* constant = getParamByName(config, "pad_constant_value", UME_PARAMTYPE_SCALAR);
  if (constant != nullptr) {
    ++found;
    nextOperand(*constant);
    if (!checkParamIsScalar(*constant)) return kValidationFailed;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0) || !checkSameRank(*in0, *out0)) return kValidationFailed;
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  for (uint32_t i = 0; i < rank; ++i) {
    // In 64 bits: pads near UINT32_MAX would wrap to a small extent.
    const std::optional<int64_t> padded = checkedAdd(checkedAdd(pads[2 * i], pads[2 * i + 1]), d0[i]);
    if (!checkDimensionBound(padded, "pad_amount", i)) return kValidationFailed;
    const auto expected = static_cast<uint32_t>(*padded);
    if (dOut[i] != expected) {
      logValidationMessage(kLevelError, "Output[0] has incorrect dimensions at index %u. Got %u but expected %u.\n", i,
                           dOut[i], expected);
      return kValidationFailed;
    }
  }
  // Edge padding repeats the border elements of each dimension: an empty
  // dimension has none to repeat.
  constexpr uint32_t kEdgeScheme = 3;
  if (scalarAsUnsigned(*scheme) == kEdgeScheme) {
    for (uint32_t i = 0; i < rank; ++i) {
      // A pad of 0 on both sides leaves an empty dimension empty, so it is allowed.
      if (d0[i] == 0 && (pads[2 * i] != 0 || pads[2 * i + 1] != 0)) {
        logValidationMessage(kLevelError, "Edge padding has no element to repeat in empty dimension %u.\n", i);
        return kValidationFailed;
      }
    }
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateReshape(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Reshape")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  // Reshape takes no params; only an output rank of at least 1 and the element count are checked,
  // not the data type.
  if (in0 == nullptr || !checkNoParams(config)) return kValidationFailed;
  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkRank(*out0, Rule::atLeast(1)) && checkElementCounts(*in0, *out0));
}

Ume_ErrorHandle_t validateShape(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Shape")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  // start defaults to 0 and end to the input rank, so without params the output lists every
  // dimension.
  const uint32_t rank = tensorRank(*in0);

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  uint32_t found = 0;
  uint32_t start = 0;
  const OptionalParam startParam = optionalScalarParam(config, "start", {U32});
  if (!startParam.passed) return kValidationFailed;
  if (startParam.present()) {
    ++found;
    start = scalarAsUnsigned(*startParam.param);
    // start must be below the rank; end, read after it, must be above start and at most the rank.
    if (!checkValue(start < rank, static_cast<int32_t>(start))) return kValidationFailed;
  }
  uint32_t end = rank;
  const OptionalParam endParam = optionalScalarParam(config, "end", {U32});
  if (!endParam.passed) return kValidationFailed;
  if (endParam.present()) {
    ++found;
    end = scalarAsUnsigned(*endParam.param);
    if (!checkValue(end <= rank && end > start, static_cast<int32_t>(end))) return kValidationFailed;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {1})) return kValidationFailed;
  const uint32_t length = tensorDimensions(*out0)[0];
  // The output length is end - start: rank 4 with start 1 and no end expects [3]. Because end is
  // always above start here, the subtraction cannot wrap.
  if (length != end - start) {
    logValidationMessage(kLevelError, "Incorrect output shape at idx 0. Expected %u but got %u", end - start, length);
    return kValidationFailed;
  }
  return toStatus(checkDatatype(*out0, {U32}));
}

Ume_ErrorHandle_t validateSqueeze(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Squeeze")) return kValidationFailed;
  // Squeeze needs an input of rank 2 or more and takes no params.
  const Ume_Tensor_t* in0 = firstInput(config, {1}, Rule::atLeast(2));
  if (in0 == nullptr || !checkNoParams(config) || !checkFoundParams(config, 0)) return kValidationFailed;
  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output may have any rank up to the input's, with the same data type and element count: [1,
  // 3, 1, 4] may become [3, 4].
  return toStatus(out0 != nullptr && checkSameDatatype(*in0, *out0) &&
                  checkRank(*out0, Rule::between(0, tensorRank(*in0))) && checkElementCounts(*in0, *out0));
}

ValidatorTable shapeManipulationValidators() {
  // Static storage keeps these entries alive after the call that builds the table from them
  // returns.
  static constexpr ValidatorEntry kEntries[] = {
      {"If", validateIf},   {"NonZero", validateNonZero}, {"OneHot", validateOneHot}, {"Pack", validatePack},
      {"Pad", validatePad}, {"Reshape", validateReshape}, {"Shape", validateShape},   {"Squeeze", validateSqueeze},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
