// A quantized bias as the 32-bit accumulator values of its operation, on
// the scale input scale × weight scale. The result is the node's own copy:
// the graph's bias tensor is never rewritten.
#pragma once

#include <cstdint>
#include <vector>

#include "api/UmeError.h"
#include "api/UmeTensor.h"

namespace ume::cpu {

class CpuTensor;

// The weight scales of a weight record: one for a scale-offset encoding or
// an axis encoding of one value throughout, one per index of the axis for
// any other axis encoding, none for any other encoding.
std::vector<float> weightScales(const Ume_TensorV1_t& weights);

// Reads the bias's elements (8-bit unsigned for 0x108 and 0x408, 32-bit
// signed for 0x032 and 0x332) with the bias's own scale and offset and
// writes out[i] = trunc(float(q[i] + offset) × scale ÷ (inputScale ×
// weightScale[i])), saturated to int32 (NaN gives 0). `weightScales` holds
// one scale for the whole kernel or one per bias element (per-channel
// weights). UME_GRAPH_ERROR_INVALID_ARGUMENT, with `out` untouched, for
// another bias type, a bias without data, or another count of scales.
Ume_ErrorHandle_t requantizeBias(const CpuTensor& bias, float inputScale, const std::vector<float>& weightScales,
                                 std::vector<int32_t>& out);

// The first `count` accumulator values of the bias of an 8-bit product with
// one weight scale: an 8-bit bias, or a 32-bit fixed-point one whose record
// carries a scale (recordScale), through requantizeBias; a 32-bit integer
// one as it is. UME_GRAPH_ERROR_INVALID_ARGUMENT, with `out` untouched, for
// a bias of another type or with fewer elements.
Ume_ErrorHandle_t accumulatorBias(const CpuTensor& bias, float recordScale, float inputScale, float weightScale,
                                  uint32_t count, std::vector<int32_t>& out);

}  // namespace ume::cpu
