/*
 * Turns quantization records and activation parameters into the values CPU layers compute with:
 * records keep defined values only, activation types give a real clamp range, and real bounds map
 * onto 8-bit steps, truncated for XNNPACK and rounded for the kernels.
 */
#include "CPU/src/QuantizationConventions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/ScalarParam.hpp"

namespace ume::cpu {

namespace {

// A null name never matches.
bool sameName(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

OperandQuantization cpuQuantization(const Ume_QuantizeParams_t& record) {
  return readQuantization(record, RecordDefinitions::DefinedOnly);
}

OperandQuantization cpuQuantization(const Ume_Tensor_t& record) {
  return readQuantization(record, RecordDefinitions::DefinedOnly);
}

OperandQuantization cpuQuantization(const CpuTensor& tensor) { return cpuQuantization(tensor.getQuantizeParams()); }

float perTensorScale(const OperandQuantization& q) { return q.isPerTensor() ? q.scale : 0.0f; }

ClampRange activationClampRange(const char* typeName, const Ume_Param_t* params, uint32_t count) {
  ClampRange range;
  if (sameName(typeName, "Relu")) {
    range.upper = std::numeric_limits<float>::infinity();
    return range;
  }
  range.upper = sameName(typeName, "Relu6") ? 6.0f : std::numeric_limits<float>::max();
  // Later parameters overwrite earlier ones, so a repeated name leaves the last in force;
  // non-scalar params are skipped.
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
  // Example: real 1.0, scale 0.3, zero point 128: 3.33 steps truncate to 3, giving 131; an
  // infinite bound gives an infinite value that the clamp saturates to 0 or 255.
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
  // +inf skips rounding and so reaches the top for any zero point; lower 0, offset 0, scale 0.1
  // covers the range once upper is at least 25.5.
  const double upperQ = std::isinf(upper) && upper > 0 ? std::numeric_limits<double>::infinity()
                                                       : zeroPoint + std::round(static_cast<double>(upper) / scale);
  return lowerQ <= 0.0 && upperQ >= 255.0;
}

}  // namespace ume::cpu
