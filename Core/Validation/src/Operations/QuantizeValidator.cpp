/*
 * Checks a Quantize op: exactly one float-32 input and no params, then one output whose type is
 * fixed-point and whose shape is the input's. The table registers this check under the type name.
 */
#include "Core/Validation/src/Operations/QuantizeValidator.hpp"

#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

Ume_ErrorHandle_t validateQuantize(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Quantize")) return kValidationFailed;

  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextWarnedInput(config, 0, {UME_DATATYPE_FLOAT_32});
  if (in0 == nullptr || !checkNoParams(config)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output's data type must be one of the fixed-point types, and its shape must match the
  // float input.
  return toStatus(out0 != nullptr && checkDatatype(*out0, kFixedPointDataTypes) && checkSameShape(*out0, *in0));
}

ValidatorTable quantizeValidators() {
  static constexpr ValidatorEntry kEntries[] = {{"Quantize", validateQuantize}};
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
