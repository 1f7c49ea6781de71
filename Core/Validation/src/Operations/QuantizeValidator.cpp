#include "Core/Validation/src/Operations/QuantizeValidator.hpp"

#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

Ume_ErrorHandle_t validateQuantize(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Quantize")) return kValidationFailed;

  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr) return kValidationFailed;
  warnDatatype(*in0, {UME_DATATYPE_FLOAT_32});
  if (!checkRank(*in0, Rule::atLeast(1))) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {0})) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  const DataTypes fixedPoint = {UME_DATATYPE_SFIXED_POINT_4,  UME_DATATYPE_UFIXED_POINT_4,
                                UME_DATATYPE_SFIXED_POINT_8,  UME_DATATYPE_UFIXED_POINT_8,
                                UME_DATATYPE_UFIXED_POINT_16, UME_DATATYPE_SFIXED_POINT_16,
                                UME_DATATYPE_UFIXED_POINT_32, UME_DATATYPE_SFIXED_POINT_32};
  return toStatus(out0 != nullptr && checkDatatype(*out0, fixedPoint) && checkSameShape(*out0, *in0));
}

ValidatorTable quantizeValidators() {
  static constexpr ValidatorEntry kEntries[] = {{"Quantize", validateQuantize}};
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
