/*
 * Checks the shared body of Argmax and Argmin. It reads the input's rank, then the params in
 * order: axis, then the optional keep_dims. It then compares the output's dimensions against ones
 * derived from the input's by expectedDimensions.
 */
#include "Core/Validation/src/Operations/ArgmaxOrArgminValidator.hpp"

#include <cstring>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"

namespace ume::core {

namespace {

// A null type name counts as neither type.
bool isArgExtremumType(const char* typeName) {
  return typeName != nullptr && (std::strcmp(typeName, "Argmax") == 0 || std::strcmp(typeName, "Argmin") == 0);
}

std::vector<uint32_t> expectedDimensions(const std::vector<uint32_t>& inDims, uint32_t axis, bool keepDims) {
  // For input [2, 3, 4] with axis 1, the result is [2, 4], or [2, 1, 4] when kept. A rank-1 input
  // gives [1] whether or not keep_dims is set.
  if (inDims.size() == 1) return {1};
  std::vector<uint32_t> expected;
  for (uint32_t d = 0; d < inDims.size(); ++d) {
    if (d != axis) {
      expected.push_back(inDims[d]);
    } else if (keepDims) {
      expected.push_back(1);
    }
  }
  return expected;
}

}  // namespace

Ume_ErrorHandle_t validateArgmaxOrArgmin(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* input = singleInput(config);
  if (input == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*input);

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  // The op type is checked inside the param phase, after the count.
  if (!isArgExtremumType(opTypeName(config))) return kValidationFailed;
  const Ume_Param_t* axisParam = nextScalarParam(config, "axis", {UME_DATATYPE_UINT_32});
  if (axisParam == nullptr) return kValidationFailed;
  const uint32_t axis = scalarAsUnsigned(*axisParam);
  if (!checkValue(axis, Rule::between(0, rank - 1))) return kValidationFailed;
  const OptionalParam keepDimsParam = optionalScalarParam(config, "keep_dims", {UME_DATATYPE_BOOL_8});
  if (!keepDimsParam.passed) return kValidationFailed;
  // An absent keep_dims means the axis is dropped.
  const bool keepDims = keepDimsParam.present() && scalarAsBool(*keepDimsParam.param);
  if (!checkFoundParams(config, keepDimsParam.present() ? 2 : 1)) return kValidationFailed;

  const Ume_Tensor_t* output = singleOutput(config);
  if (output == nullptr) return kValidationFailed;
  // Only warns on another datatype; it never fails the op.
  warnDatatype(*output, {UME_DATATYPE_INT_32, UME_DATATYPE_UINT_32});
  const std::vector<uint32_t> expected = expectedDimensions(tensorDimensions(*input), axis, keepDims);
  const std::vector<uint32_t> actual = tensorDimensions(*output);
  if (actual != expected) {
    logValidationMessage(kLevelError, "Incorrect output[0] dimensions. Expected %s but got %s.\n",
                         dimensionsToString(expected).c_str(), dimensionsToString(actual).c_str());
    return kValidationFailed;
  }
  return kValidationPassed;
}

}  // namespace ume::core
