/*
 * Checks that the per-axis zero points of 8-bit weights all equal the one value the kernel takes,
 * refusing the node otherwise. perAxisZeroPoints gathers one zero point per entry from either axis
 * encoding. checkWeightZeroPoints compares each entry with the taken value and, at the first
 * mismatch, logs it through the owning graph and returns an error.
 */
#include "CPU/nodes/WeightZeroPoints.hpp"

#include <cstdint>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {

bool isDefined(const Ume_QuantizeParams_t& q) { return q.encodingDefinition == UME_DEFINITION_DEFINED; }

// The zero points of a per-axis quantization; empty for any other.
std::vector<int64_t> perAxisZeroPoints(const Ume_QuantizeParams_t& q) {
  std::vector<int64_t> zeroPoints;
  // Undefined parameters and per-tensor encodings give an empty list, which the check passes.
  if (!isDefined(q)) return zeroPoints;
  if (q.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    const Ume_AxisScaleOffset_t& axis = q.axisScaleOffsetEncoding;
    // A null entry array reads as no entries rather than failing.
    for (uint32_t i = 0; axis.scaleOffset != nullptr && i < axis.numScaleOffsets; ++i) {
      zeroPoints.push_back(zeroPointOfOffset(axis.scaleOffset[i].offset));
    }
  } else if (q.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
    const Ume_BwAxisScaleOffset_t& axis = q.bwAxisScaleOffsetEncoding;
    for (uint32_t i = 0; axis.offsets != nullptr && i < axis.numElements; ++i) {
      zeroPoints.push_back(zeroPointOfOffset(axis.offsets[i]));
    }
  }
  return zeroPoints;
}

}  // namespace

Ume_ErrorHandle_t checkWeightZeroPoints(Ume_GraphHandle_t graph, const std::string& opType, const std::string& nodeName,
                                        const CpuTensor& weights, ZeroPointsTaken taken) {
  const Ume_DataType_t type = weights.getDataType();
  if (type != UME_DATATYPE_UFIXED_POINT_8 && type != UME_DATATYPE_SFIXED_POINT_8) return UME_SUCCESS;
  const std::vector<int64_t> zeroPoints = perAxisZeroPoints(weights.getQuantizeParams());
  // Weights without per-axis zero points are left to the per-tensor path.
  if (zeroPoints.empty()) return UME_SUCCESS;
  // For per-axis zero points {3, 3}, OnePerTensor takes 3 and passes, while OneUnsigned on signed
  // weights takes 0 and fails at index 0.
  const int64_t taken0 =
      taken == ZeroPointsTaken::OneUnsigned && type == UME_DATATYPE_SFIXED_POINT_8 ? 0 : zeroPoints[0];
  for (size_t i = 0; i < zeroPoints.size(); ++i) {
    if (zeroPoints[i] == taken0) continue;
    // The error is returned even when the graph cannot be found to log it.
    if (std::shared_ptr<CpuGraph> owner = lookupGraph(graph)) {
      log::logMessage(owner->logHandle(), UME_LOG_LEVEL_ERROR,
                      "%s '%s': weights '%s' have zero point %lld at index %zu of their axis, where the kernel takes "
                      "%lld for every channel",
                      opType.c_str(), nodeName.c_str(), weights.getName() != nullptr ? weights.getName() : "",
                      static_cast<long long>(zeroPoints[i]), i, static_cast<long long>(taken0));
    }
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  return UME_SUCCESS;
}

}  // namespace ume::cpu
