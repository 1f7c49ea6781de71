#include "Core/Validation/src/Operations/OpConfigCommonChecks.hpp"

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/CheckedArithmetic.hpp"
#include "common/RecordFields.hpp"

namespace ume::core {

namespace {

Ume_ErrorHandle_t refuse() { return kValidationFailed; }

// Inputs or outputs, skipping tensors of type NULL (absent optional operands).
bool tensorsPassCommon(const Ume_Tensor_t* tensors, uint32_t count, const char* failureFormat) {
  for (uint32_t i = 0; i < count; ++i) {
    const Ume_Tensor_t& tensor = tensors[i];
    if (isNullTensor(tensor)) continue;
    if (validateTensorCommon(tensor) != kValidationPassed) {
      logValidationMessage(kLevelError, failureFormat, tensorId(tensor));
      return false;
    }
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateTensorCommon(const Ume_Tensor_t& tensor) {
  if (!isTensorV1(tensor)) return kValidationPassed;
  const Ume_TensorV1_t& t = tensor.v1;
  if (t.rank != 0 && t.dimensions == nullptr) {
    logValidationMessage(kLevelError, "Tensor of id %u has NULL dimensions.\n", t.id);
    return refuse();
  }
  if (t.rank == 0 && t.dimensions != nullptr) {
    logValidationMessage(kLevelError, "Tensor of id %u has rank 0 and must have NULL dimensions.\n", t.id);
    return refuse();
  }
  // Kernels hold a dimension as an int: one past INT32_MAX cannot be
  // computed (it turned negative in their shapes, and wrapped the shape
  // arithmetic of validators that formed it in 32 bits).
  for (uint32_t k = 0; k < t.rank; ++k) {
    if (t.dimensions[k] > kMaxDimension) {
      logValidationMessage(kLevelError, "Tensor of id %u has dimension %u of %u, larger than %lld.\n", t.id, k,
                           t.dimensions[k], static_cast<long long>(kMaxDimension));
      return refuse();
    }
  }
  if (const char* problem = perAxisProblem(t)) {
    logValidationMessage(kLevelError, "Tensor of id %u: %s.\n", t.id, problem);
    return refuse();
  }
  if (const char* problem = quantizationScaleProblem(t)) {
    logValidationMessage(kLevelError, "Tensor of id %u: %s.\n", t.id, problem);
    return refuse();
  }
  if (const char* problem = quantizationOffsetProblem(t)) {
    logValidationMessage(kLevelError, "Tensor of id %u: %s.\n", t.id, problem);
    return refuse();
  }
  if (const std::optional<OffsetOutsideRange> wide = eightBitOffsetOutsideRange(t)) {
    logValidationMessage(kLevelError, "Tensor of id %u: quantization offset %d puts the zero point outside [%d, %d].\n",
                         t.id, wide->offset, wide->range.low, wide->range.high);
    return refuse();
  }
  if (fieldWord(t.dataType) == UME_DATATYPE_STRING) {
    // The text has no placeholder for the id (it prints "&u" as it stands).
    logValidationMessage(kLevelError, "Tensor of id &u has invalid datatype: UME_DATATYPE_STRING.\n");
    return refuse();
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateOpConfigCommon(const Ume_OpConfig_t& config) {
  // Before anything reads an enum field as its enum.
  if (const char* field = unknownOpConfigField(config)) {
    logValidationMessage(kLevelError, "Op config has an undefined value in field %s.\n", field);
    return refuse();
  }
  if (!isVersion1(config) || config.v1.name == nullptr) {
    logValidationMessage(kLevelError, "Op config missing name.\n");
    return refuse();
  }
  const Ume_OpConfigV1_t& op = config.v1;
  if (op.packageName == nullptr) {
    logValidationMessage(kLevelError, "Op config %s missing package name.\n", op.name);
    return refuse();
  }
  if (op.typeName == nullptr) {
    logValidationMessage(kLevelError, "Op config %s missing opType.\n", op.name);
    return refuse();
  }
  // Counts that promise records behind a null array would be read blindly
  // further on: such a config is refused here, before anything reads it.
  if ((op.numOfInputs != 0 && op.inputTensors == nullptr) || (op.numOfOutputs != 0 && op.outputTensors == nullptr)) {
    return refuse();
  }
  if (!tensorsPassCommon(op.inputTensors, op.numOfInputs, "Input tensor %u failed common validation.\n")) {
    return refuse();
  }
  if (!tensorsPassCommon(op.outputTensors, op.numOfOutputs, "Output tensor %u failed common validation.\n")) {
    return refuse();
  }
  for (uint32_t k = 0; k < op.numOfParams; ++k) {
    if (op.params == nullptr) {
      logValidationMessage(kLevelError, "Null param passed at index %u.\n", k);
      return refuse();
    }
    const Ume_Param_t& param = op.params[k];
    if (param.name == nullptr) {
      logValidationMessage(kLevelError, "Param at index %u missing name.\n", k);
      return refuse();
    }
    if (fieldWord(param.paramType) != UME_PARAMTYPE_TENSOR) continue;
    if (validateTensorCommon(param.tensorParam) != kValidationPassed) {
      logValidationMessage(kLevelError, "Tensor param %u failed common validation.\n", tensorId(param.tensorParam));
      return refuse();
    }
    if (getTensorClientBufData(param.tensorParam) == nullptr) {
      logValidationMessage(kLevelError, "NULL buffer provided to param %s.\n", param.name);
      return refuse();
    }
  }
  return kValidationPassed;
}

}  // namespace ume::core
