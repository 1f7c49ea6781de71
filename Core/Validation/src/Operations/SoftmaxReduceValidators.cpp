/*
 * Checks op configs of the softmax and reduce families. Each validator reads its one input, then
 * its params in a param phase, then its one output, and returns as soon as a step fails. The
 * family bodies validateSoftmaxOrLogSoftmax and validateReduce hold the shared rules, and the
 * family-member macros give the per-type entry points. LogSoftmax runs the softmax body through
 * runFamilyMember and then adds its own step. readAxes and isAxis serve only the reduce body, and
 * softmaxReduceValidators hands the name-to-validator table to makeValidatorTable.
 */
#include "Core/Validation/src/Operations/SoftmaxReduceValidators.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// "axes": a rank-1 tensor of at most `rank` distinct values, each below
// `rank`. The values are read only through the bounded reader.
bool readAxes(const Ume_OpConfig_t& config, uint32_t rank, std::vector<uint32_t>* axes) {
  const Ume_Tensor_t* tensor = nextTensorParam(config, "axes");
  if (tensor == nullptr || !checkRank(*tensor, {1})) return false;
  const uint32_t count = tensorDimensions(*tensor)[0];
  // The count is compared with the rank before the data type is read, so an over-long list fails
  // with the dimension message. Distinct values below rank could not outnumber it anyway.
  if (count > rank) {
    logValidationMessage(
        kLevelError, "Incorrect axes dimension at index 0. Expected dimension to be <= %u but got %u. ", rank, count);
    return false;
  }
  if (!checkDatatype(*tensor, {U32})) return false;
  // Sizing the vector first gives readParamWords count slots to write into.
  axes->assign(count, 0);
  return readParamWords(*tensor, count, axes->data()) && checkDistinctAxes(*axes, rank);
}

bool isAxis(const std::vector<uint32_t>& axes, uint32_t d) {
  for (uint32_t axis : axes) {
    if (axis == d) return true;
  }
  return false;
}

}  // namespace

Ume_ErrorHandle_t validateSoftmaxOrLogSoftmax(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* input = singleInput(config);
  if (input == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  // found counts the params recognized here and is handed to checkFoundParams once both optional
  // params are read.
  uint32_t found = 0;
  const OptionalParam axis = optionalScalarParam(config, "axis", {U32});
  if (!axis.passed) return kValidationFailed;
  if (axis.present()) {
    // Axis must name a dimension: for a rank-4 input, 0 to 3 pass and 4 fails.
    if (!checkValue(scalarAsUnsigned(*axis.param), Rule::between(0, tensorRank(*input) - 1))) return kValidationFailed;
    ++found;
  }
  const OptionalParam beta = optionalScalarParam(config, "beta", {UME_DATATYPE_FLOAT_32});
  if (!beta.passed) return kValidationFailed;
  if (beta.present()) ++found;
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* output = singleOutput(config);
  return toStatus(output != nullptr && checkSameShape(*input, *output));
}

UME_FAMILY_MEMBER_VALIDATOR(Softmax, validateSoftmaxOrLogSoftmax)

Ume_ErrorHandle_t validateLogSoftmax(const Ume_OpConfig_t& config) {
  const Ume_ErrorHandle_t body = runFamilyMember(config, "LogSoftmax", validateSoftmaxOrLogSoftmax);
  if (body != kValidationPassed) return body;

  beginPhase(kKindParam);
  // A fresh param phase follows the body, whose own steps ended with the output; here at least one
  // param is required, where the body allowed none.
  if (!checkCount(config, Rule::atLeast(1))) return kValidationFailed;
  logValidationMessage(kLevelEntry, "Validating mandatory param axis present.\n");
  // The body already checked the value of a present "axis".
  return toStatus(nextParam(config, "axis", UME_PARAMTYPE_SCALAR) != nullptr);
}

Ume_ErrorHandle_t validateReduce(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* input = singleInput(config);
  if (input == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*input);

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  std::vector<uint32_t> axes;
  if (!readAxes(config, rank, &axes)) return kValidationFailed;
  bool keepDims = false;
  // found starts at 1 because readAxes has already accepted the mandatory "axes".
  uint32_t found = 1;
  // keep_dims is looked up only when there are two params; with one param, keepDims stays false.
  if (numParams(config) == 2) {
    const OptionalParam keepDimsParam = optionalScalarParam(config, "keep_dims", {UME_DATATYPE_BOOL_8});
    if (!keepDimsParam.passed) return kValidationFailed;
    if (keepDimsParam.present()) {
      keepDims = scalarAsBool(*keepDimsParam.param);
      ++found;
    }
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* output = singleOutput(config);
  if (output == nullptr || !checkSameDatatype(*input, *output)) return kValidationFailed;
  // readAxes keeps axes.size() at most rank, so this subtraction does not wrap.
  const uint32_t remaining = rank - static_cast<uint32_t>(axes.size());
  // Example: input [2,3,4] with axes {1} needs output rank 2 ([2,4]), or rank 3 ([2,1,4]) with
  // keep_dims true. Axes {0,1,2} without keep_dims leave 0 dimensions and ask for rank 1.
  const uint32_t expectedRank = keepDims ? rank : (remaining > 1 ? remaining : 1);
  if (!checkRank(*output, Rule::exactly(expectedRank))) return kValidationFailed;

  // With every dimension reduced away the single output size is not compared.
  const std::vector<uint32_t> inDims = tensorDimensions(*input);
  const std::vector<uint32_t> outDims = tensorDimensions(*output);
  uint32_t j = 0;
  // d walks the input and j walks the output. Without keep_dims, reduced axes are skipped, so j
  // advances only for kept dimensions, and j < outDims.size() stops the walk once the output is
  // matched.
  for (uint32_t d = 0; d < rank && j < outDims.size(); ++d) {
    uint32_t expected = inDims[d];
    if (isAxis(axes, d)) {
      if (!keepDims) continue;
      expected = 1;
    }
    if (outDims[j] != expected) {
      logValidationMessage(kLevelError, "Out[0] has incorrect dim at index %u. Got %u but expected %u.\n", j,
                           outDims[j], expected);
      return kValidationFailed;
    }
    ++j;
  }
  return kValidationPassed;
}

UME_FAMILY_MEMBER_VALIDATOR(ReduceMax, validateReduce)
UME_FAMILY_MEMBER_VALIDATOR(ReduceMean, validateReduce)
UME_FAMILY_MEMBER_VALIDATOR(ReduceMin, validateReduce)
UME_FAMILY_MEMBER_VALIDATOR(ReduceProd, validateReduce)
UME_FAMILY_MEMBER_VALIDATOR(ReduceSum, validateReduce)

ValidatorTable softmaxReduceValidators() {
  // Each op type name maps to its validator.
  static constexpr ValidatorEntry kEntries[] = {
      {"LogSoftmax", validateLogSoftmax}, {"ReduceMax", validateReduceMax},   {"ReduceMean", validateReduceMean},
      {"ReduceMin", validateReduceMin},   {"ReduceProd", validateReduceProd}, {"ReduceSum", validateReduceSum},
      {"Softmax", validateSoftmax},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
