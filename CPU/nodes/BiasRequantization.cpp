/*
 * Turns a quantized bias into the int32 values a quantized kernel adds to its accumulators, on the
 * scale inputScale × weight scale. weightScales supplies the scale list from a weight record.
 * requantizeBias dequantizes each bias element with the bias's own scale and offset, then divides
 * it by the shared or per-element accumulator scale. accumulatorBias chooses between that path and
 * a plain copy of an int32 bias, and cuts the result to the requested count.
 */
#include "CPU/nodes/BiasRequantization.hpp"

#include <cstring>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/SaturatingCast.hpp"

namespace ume::cpu {

std::vector<float> weightScales(const Ume_TensorV1_t& weights) {
  const OperandQuantization q = cpuQuantization(weights.quantizeParams);
  // A per-tensor record gives a one-element list, which requantizeBias then applies to every bias
  // element.
  if (q.isPerTensor()) return {q.scale};
  return q.scales;
}

Ume_ErrorHandle_t requantizeBias(const CpuTensor& bias, float inputScale, const std::vector<float>& scales,
                                 std::vector<int32_t>& out) {
  const Ume_DataType_t type = bias.getDataType();
  const bool eightBit = type == UME_DATATYPE_UINT_8 || type == UME_DATATYPE_UFIXED_POINT_8;
  const bool wide = type == UME_DATATYPE_INT_32 || type == UME_DATATYPE_SFIXED_POINT_32;
  const uint64_t n = bias.getElementCount();
  // The bytes the data must cover: 10 elements take 10 bytes as uint8 and 40 as int32.
  const uint64_t bytes = n * (eightBit ? 1 : 4);
  if ((!eightBit && !wide) || (n > 0 && (bias.getData() == nullptr || bias.getByteSize() < bytes))) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  if (scales.size() != 1 && scales.size() != n) return UME_GRAPH_ERROR_INVALID_ARGUMENT;

  // No record reads as scale 0, offset 0.
  const OperandQuantization reading = cpuQuantization(bias);
  const float ownScale = perTensorScale(reading);
  // A per-axis reading contributes no offset, only its scale.
  const int32_t ownOffset = reading.isPerTensor() ? reading.offset : 0;

  std::vector<int32_t> values(n);
  const auto* data = static_cast<const uint8_t*>(bias.getData());
  for (uint64_t i = 0; i < n; ++i) {
    int64_t q = 0;
    if (eightBit) {
      q = data[i];
    } else {
      int32_t word = 0;
      std::memcpy(&word, data + i * 4, 4);
      q = word;
    }
    // The sum in 64 bits: an int32 bias plus its offset may leave int32.
    const float real = static_cast<float>(q + ownOffset) * ownScale;
    // Example: input scale 0.5, weight scale 0.02, accumulator scale 0.01; q = 100, offset −128,
    // bias scale 0.1 gives real −2.8 and a value of −280.
    const float accumulatorScale = inputScale * scales[scales.size() == 1 ? 0 : i];
    values[i] = saturatingToInt32(static_cast<double>(real / accumulatorScale));
  }
  out = std::move(values);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t accumulatorBias(const CpuTensor& bias, float recordScale, float inputScale, float weightScale,
                                  uint32_t count, std::vector<int32_t>& out) {
  const Ume_DataType_t type = bias.getDataType();
  // A plain INT_32 bias, or a fixed-point one whose record has scale 0, is copied unchanged.
  const bool requantize = type == UME_DATATYPE_UFIXED_POINT_8 || type == UME_DATATYPE_UINT_8 ||
                          (type == UME_DATATYPE_SFIXED_POINT_32 && recordScale != 0.0f);
  std::vector<int32_t> values;
  if (requantize) {
    if (bias.getElementCount() < count || requantizeBias(bias, inputScale, {weightScale}, values) != UME_SUCCESS) {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    // Drops any elements past count.
    values.resize(count);
  } else {
    const bool holds =
        count == 0 || (bias.getData() != nullptr && bias.getByteSize() >= uint64_t{count} * sizeof(int32_t));
    if ((type != UME_DATATYPE_INT_32 && type != UME_DATATYPE_SFIXED_POINT_32) || !holds) {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    values.resize(count);
    if (count > 0) std::memcpy(values.data(), bias.getData(), count * sizeof(int32_t));
  }
  out = std::move(values);
  return UME_SUCCESS;
}

}  // namespace ume::cpu
