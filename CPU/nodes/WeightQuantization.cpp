/*
 * Checks that 8-bit fixed-point weights carry a quantization the kernel can take. Per-axis scales
 * and zero points must either lie along the kernel's channel axis or hold one value throughout.
 * Where the kernel takes one zero point for every channel, all of them must equal that value. Each
 * refusal is logged on the graph's log with the op type, node name and weights name, and returns
 * invalid argument.
 */
#include "CPU/nodes/WeightQuantization.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {

// The values of a per-axis quantization; none for any other, and none for
// one of a single value throughout, which reads as per tensor.
struct PerAxisValues {
  int32_t axis = 0;
  std::vector<float> scales;
  std::vector<int64_t> zeroPoints;
};

PerAxisValues perAxisValues(const OperandQuantization& q) {
  PerAxisValues values;
  if (!q.isPerAxis()) return values;
  values.axis = q.axis;
  values.scales = q.scales;
  // Offsets are turned into zero points here, so the checks below compare zero points rather than
  // offsets.
  for (int32_t offset : q.offsets) values.zeroPoints.push_back(zeroPointOfOffset(offset));
  return values;
}

// Logs "<op type> '<node>': weights '<weights>' <the rest>" on the graph's
// log and gives the refusal's status.
Ume_ErrorHandle_t refuse(Ume_GraphHandle_t graph, const std::string& opType, const std::string& nodeName,
                         const CpuTensor& weights, const char* format, ...) UME_PRINTF_FORMAT(5, 6);

Ume_ErrorHandle_t refuse(Ume_GraphHandle_t graph, const std::string& opType, const std::string& nodeName,
                         const CpuTensor& weights, const char* format, ...) {
  if (std::shared_ptr<CpuGraph> owner = lookupGraph(graph)) {
    char rest[256];
    va_list args;
    va_start(args, format);
    // The detail is cut to 255 characters; when the handle finds no graph nothing is logged, yet
    // the refusal status is still returned.
    std::vsnprintf(rest, sizeof(rest), format, args);
    va_end(args);
    log::logMessage(owner->logHandle(), UME_LOG_LEVEL_ERROR, "%s '%s': weights '%s' %s", opType.c_str(),
                    nodeName.c_str(), weights.getName() != nullptr ? weights.getName() : "", rest);
  }
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

}  // namespace

Ume_ErrorHandle_t checkWeightQuantization(Ume_GraphHandle_t graph, const std::string& opType,
                                          const std::string& nodeName, const CpuTensor& weights, int32_t channelAxis,
                                          ZeroPointsTaken zeroPoints) {
  const Ume_DataType_t type = weights.getDataType();
  // Other data types, and weights without per-axis values, pass unchecked.
  if (type != UME_DATATYPE_UFIXED_POINT_8 && type != UME_DATATYPE_SFIXED_POINT_8) return UME_SUCCESS;
  const PerAxisValues values = perAxisValues(cpuQuantization(weights));
  if (values.scales.empty()) return UME_SUCCESS;
  const bool alongChannels = values.axis == channelAxis;
  for (size_t i = 0; i < values.scales.size(); ++i) {
    // Each scale is compared with the first; a differing scale is refused unless the quantization
    // axis is the channel axis.
    if (values.scales[i] == values.scales[0] || alongChannels) continue;
    // kOneScale marks a kernel that takes one scale for every channel, so this message names no
    // channel axis.
    if (channelAxis == kOneScale) {
      return refuse(graph, opType, nodeName, weights,
                    "have scale %g at index %zu of their axis, where the kernel takes %g for every channel",
                    static_cast<double>(values.scales[i]), i, static_cast<double>(values.scales[0]));
    }
    return refuse(graph, opType, nodeName, weights,
                  "have scale %g at index %zu of their axis %d, where the kernel takes one scale per output channel, "
                  "along axis %d",
                  static_cast<double>(values.scales[i]), i, values.axis, channelAxis);
  }
  if (zeroPoints == ZeroPointsTaken::PerChannel) {
    for (size_t i = 0; i < values.zeroPoints.size(); ++i) {
      // Per-channel zero points pass when they lie along the channel axis or are all equal.
      if (values.zeroPoints[i] == values.zeroPoints[0] || alongChannels) continue;
      return refuse(graph, opType, nodeName, weights,
                    "have zero point %lld at index %zu of their axis %d, where the kernel takes one zero point per "
                    "output channel, along axis %d",
                    static_cast<long long>(values.zeroPoints[i]), i, values.axis, channelAxis);
    }
    return UME_SUCCESS;
  }
  // A kernel taking one unsigned zero point expects 0 for signed weights; otherwise the first zero
  // point is the one taken. Example: signed weights with zero points {3, 3} under OneUnsigned are
  // refused at index 0, though they equal each other.
  const int64_t taken =
      zeroPoints == ZeroPointsTaken::OneUnsigned && type == UME_DATATYPE_SFIXED_POINT_8 ? 0 : values.zeroPoints[0];
  for (size_t i = 0; i < values.zeroPoints.size(); ++i) {
    if (values.zeroPoints[i] == taken) continue;
    return refuse(graph, opType, nodeName, weights,
                  "have zero point %lld at index %zu of their axis, where the kernel takes %lld for every channel",
                  static_cast<long long>(values.zeroPoints[i]), i, static_cast<long long>(taken));
  }
  return UME_SUCCESS;
}

}  // namespace ume::cpu
