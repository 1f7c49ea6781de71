// The zero points of 8-bit weights as the integer kernels take them: one
// for the whole tensor. A node refuses weights whose per-axis zero points
// its kernel cannot take when it is added, naming the zero point, rather
// than computing them as another. (The 3-D kernel dequantizes each output
// channel with its own zero point and needs no such check.)
#pragma once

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
};

// UME_SUCCESS, or UME_GRAPH_ERROR_INVALID_ARGUMENT after logging the first
// per-axis zero point of 8-bit `weights` that the kernel does not take.
Ume_ErrorHandle_t checkWeightZeroPoints(Ume_GraphHandle_t graph, const std::string& opType, const std::string& nodeName,
                                        const CpuTensor& weights, ZeroPointsTaken taken);

}  // namespace ume::cpu
