// The conventions every CPU layer shares for quantized values and clamps:
// how a record reads, how its offset gives a zero point, which real range an activation
// clamps to, and how such a range lands on 8-bit values. The kernel
// adapter, the node classes, the choice between XNNPACK and kernel nodes
// and fusion all take them from here.
#pragma once

#include <cstdint>

#include "api/UmeOpConfig.h"
#include "common/QuantizationReading.hpp"

namespace ume::cpu {

class CpuTensor;

// The op config's scale-offset records hold the negated zero point
// (real = scale × (q + offset)). Negated in 64 bits, so that an offset of
// INT32_MIN has a zero point too.
constexpr int64_t zeroPointOfOffset(int32_t offset) { return -static_cast<int64_t>(offset); }

// The CPU backend's reading of a record: it computes with defined values
// only, so a record whose values are left to the implementation reads as
// no record; a per-axis record of one value throughout reads as per tensor,
// on every operand. A tensor record other than version 1 reads as none.
OperandQuantization cpuQuantization(const Ume_QuantizeParams_t& record);
OperandQuantization cpuQuantization(const Ume_Tensor_t& record);
OperandQuantization cpuQuantization(const CpuTensor& tensor);

// The one scale of a per-tensor reading; 0 for any other, as a record-less
// operand's scale.
float perTensorScale(const OperandQuantization& q);

// The real range an activation clamps to.
struct ClampRange {
  float lower = 0.0f;
  float upper = 0.0f;
  bool lowerGiven = false;  // a "min_value" parameter was read
  bool upperGiven = false;  // a "max_value" parameter was read
};

// "Relu" clamps to [0, +inf] and reads no parameter. "Relu6" starts from
// [0, 6], every other type from [0, largest float]; both then take the last
// scalar "min_value" and "max_value" parameters (as float) where given.
ClampRange activationClampRange(const char* typeName, const Ume_Param_t* params, uint32_t count);

// XNNPACK's 8-bit output bounds of the real range [lower, upper] on an
// output quantization: zero point + each bound ÷ scale, truncated toward
// zero and saturated to 0..255 (infinite bounds give the ends; NaN gives 0).
void truncatedByteBounds(float lower, float upper, uint8_t zeroPoint, float scale, uint8_t& low, uint8_t& high);

// Whether the kernels' 8-bit clamp of [lower, upper] (zero point + each
// bound ÷ scale, rounded; +inf upper is the top) lies at or beyond both
// ends of 0..255, so that it clamps nothing the output could hold. False
// for a scale that is not positive and for NaN bounds.
bool byteClampCoversRange(float lower, float upper, int32_t offset, float scale);

}  // namespace ume::cpu
