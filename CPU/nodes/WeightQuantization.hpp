// The per-axis quantization of 8-bit weights as the integer kernels take
// it: scales one per output channel along the weights' channel axis (or one
// for the whole tensor), zero points one for the whole tensor (or one per
// output channel). A node refuses per-axis values its kernel cannot take
// when it is added, naming the value, rather than computing them as others.
#pragma once

#include <cstdint>
#include <string>

#include "api/UmeCommon.h"
#include "api/UmeError.h"

namespace ume::cpu {

class CpuTensor;

enum class ZeroPointsTaken {
  OnePerTensor,  // per-axis zero points all equal
  // Per-axis zero points all equal, and 0 for signed weights (whose kernel
  // form takes no zero point; per tensor they are read as unsigned bytes).
  OneUnsigned,
  PerChannel,  // one per output channel, along the channel axis
};

// The channel axis of a kernel that takes one scale for every channel.
constexpr int32_t kOneScale = -1;

// UME_SUCCESS, or UME_GRAPH_ERROR_INVALID_ARGUMENT after logging the first
// per-axis value of 8-bit `weights` that the kernel does not take: a scale
// (or, taken per channel, a zero point) that differs along another axis
// than `channelAxis` (kOneScale: along any axis), or a zero point that
// differs where the kernel takes one. A per-axis record of one value
// throughout reads as per tensor (cpuQuantization), along any axis.
Ume_ErrorHandle_t checkWeightQuantization(Ume_GraphHandle_t graph, const std::string& opType,
                                          const std::string& nodeName, const CpuTensor& weights, int32_t channelAxis,
                                          ZeroPointsTaken zeroPoints);

}  // namespace ume::cpu
