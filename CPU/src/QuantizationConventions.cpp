#include "CPU/src/QuantizationConventions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "CPU/src/ScalarParam.hpp"

namespace ume::cpu {

namespace {

bool sameName(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

Ume_QuantizeParams_t perTensorWhereOneValue(const Ume_QuantizeParams_t& q) {
  if (q.encodingDefinition != UME_DEFINITION_DEFINED) return q;
  Ume_QuantizeParams_t perTensor{};
  perTensor.encodingDefinition = UME_DEFINITION_DEFINED;
  if (q.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    const Ume_AxisScaleOffset_t& axis = q.axisScaleOffsetEncoding;
    if (axis.scaleOffset == nullptr || axis.numScaleOffsets == 0) return q;
    const Ume_ScaleOffset_t first = axis.scaleOffset[0];
    for (uint32_t i = 1; i < axis.numScaleOffsets; ++i) {
      if (axis.scaleOffset[i].scale != first.scale || axis.scaleOffset[i].offset != first.offset) return q;
    }
    perTensor.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    perTensor.scaleOffsetEncoding = first;
    return perTensor;
  }
  if (q.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
    const Ume_BwAxisScaleOffset_t& axis = q.bwAxisScaleOffsetEncoding;
    if (axis.scales == nullptr || axis.offsets == nullptr || axis.numElements == 0) return q;
    for (uint32_t i = 1; i < axis.numElements; ++i) {
      if (axis.scales[i] != axis.scales[0] || axis.offsets[i] != axis.offsets[0]) return q;
    }
    perTensor.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    perTensor.bwScaleOffsetEncoding = {axis.bitwidth, axis.scales[0], axis.offsets[0]};
    return perTensor;
  }
  return q;
}

ClampRange activationClampRange(const char* typeName, const Ume_Param_t* params, uint32_t count) {
  ClampRange range;
  if (sameName(typeName, "Relu")) {
    range.upper = std::numeric_limits<float>::infinity();
    return range;
  }
  range.upper = sameName(typeName, "Relu6") ? 6.0f : std::numeric_limits<float>::max();
  for (uint32_t i = 0; params != nullptr && i < count; ++i) {
    const Ume_Param_t& param = params[i];
    if (param.paramType != UME_PARAMTYPE_SCALAR) continue;
    const bool lower = sameName(param.name, "min_value");
    if (!lower && !sameName(param.name, "max_value")) continue;
    const float value = getScalarParam<float>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
    (lower ? range.lower : range.upper) = value;
    (lower ? range.lowerGiven : range.upperGiven) = true;
  }
  return range;
}

void truncatedByteBounds(float lower, float upper, uint8_t zeroPoint, float scale, uint8_t& low, uint8_t& high) {
  auto bound = [&](float real) -> uint8_t {
    if (std::isnan(real)) return 0;
    // Steps of the scale in float32, as the bounds and scales are given.
    const double steps = std::trunc(static_cast<double>(real / scale));
    const double value = zeroPoint + steps;  // infinite steps saturate below
    return static_cast<uint8_t>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 255.0));
  };
  low = bound(lower);
  high = bound(upper);
}

bool byteClampCoversRange(float lower, float upper, int32_t offset, float scale) {
  if (!(scale > 0.0f) || std::isnan(lower) || std::isnan(upper)) return false;
  const double zeroPoint = static_cast<double>(zeroPointOfOffset(offset));
  const double lowerQ = zeroPoint + std::round(static_cast<double>(lower) / scale);
  const double upperQ = std::isinf(upper) && upper > 0 ? std::numeric_limits<double>::infinity()
                                                       : zeroPoint + std::round(static_cast<double>(upper) / scale);
  return lowerQ <= 0.0 && upperQ >= 255.0;
}

}  // namespace ume::cpu
