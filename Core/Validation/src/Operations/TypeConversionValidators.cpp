/*
 * Validates the Cast, Convert and Dequantize op configs; each checks its op type, then its input,
 * params and output, and stops at the first failed step. None of them compares the input and
 * output data types, and all require matching shapes. Convert's two optional flags go through
 * checkDynamicDataFlag, which requires the tensor to be app-writable when a flag is true.
 * typeConversionValidators hands the name-to-validator table to makeValidatorTable.
 */
#include "Core/Validation/src/Operations/TypeConversionValidators.hpp"

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// Tensor types the application writes, which dynamic data requires.
bool isAppWritable(const Ume_Tensor_t& tensor) {
  // Non-version-1 tensors never count as app-writable.
  return tensor.version == UME_TENSOR_VERSION_1 &&
         (tensor.v1.type == UME_TENSOR_TYPE_APP_WRITE || tensor.v1.type == UME_TENSOR_TYPE_APP_READWRITE);
}

uint32_t tensorType(const Ume_Tensor_t& tensor) {
  // For a non-version-1 tensor the refusal message prints kUnreadableDataType.
  return tensor.version == UME_TENSOR_VERSION_1 ? static_cast<uint32_t>(tensor.v1.type) : kUnreadableDataType;
}

// An optional dynamic-data flag: when true, `tensor` must be app-writable.
bool checkDynamicDataFlag(const Ume_OpConfig_t& config, const char* name, const Ume_Tensor_t& tensor,
                          const char* refusalFormat, uint32_t* found) {
  const OptionalParam flag = optionalScalarParam(config, name, {B8});
  // A malformed flag fails, and an absent one passes without being counted.
  if (!flag.passed) return false;
  if (!flag.present()) return true;
  ++*found;
  // A false flag accepts any tensor type.
  if (scalarAsBool(*flag.param) && !isAppWritable(tensor)) {
    logValidationMessage(kLevelError, refusalFormat, tensorType(tensor));
    return false;
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateCast(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Cast")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  // Cast takes no params, and its output need only match the input's shape; the element types are
  // not compared.
  if (in0 == nullptr || !checkNoParams(config)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkSameShape(*in0, *out0));
}

Ume_ErrorHandle_t validateConvert(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Convert")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;

  // The output comes before the params: their rules need its tensor type.
  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkSameShape(*out0, *in0)) return kValidationFailed;

  beginPhase(kKindParam);
  // Zero, one or both of the dynamic flags may be given.
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  uint32_t found = 0;
  // The || short-circuits: a refused input flag stops before the output flag is read and counted.
  if (!checkDynamicDataFlag(config, "dynamic_input_data", *in0,
                            "Dynamic input data was true but in[0] was not APP_WRITE or APP_READWRITE. Got 0x%x.",
                            &found) ||
      !checkDynamicDataFlag(config, "dynamic_output_data", *out0,
                            "Dynamic output data was true but out[0] was not APP_WRITE or APP_READWRITE. Got 0x%x.",
                            &found)) {
    return kValidationFailed;
  }
  return toStatus(checkFoundParams(config, found));
}

Ume_ErrorHandle_t validateDequantize(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Dequantize")) return kValidationFailed;

  // Dequantize checks its input step by step rather than through singleInput, adding the
  // fixed-point data type and a rank of at least one.
  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr || !checkDatatype(*in0, kFixedPointDataTypes) || !checkRank(*in0, Rule::atLeast(1)) ||
      !checkNoParams(config)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  // A non-float output draws only a warning; the shape alone decides the result.
  warnDatatype(*out0, {UME_DATATYPE_FLOAT_32});
  return toStatus(checkSameShape(*in0, *out0));
}

ValidatorTable typeConversionValidators() {
  static const ValidatorEntry kEntries[] = {
      {"Cast", validateCast},
      {"Convert", validateConvert},
      {"Dequantize", validateDequantize},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
