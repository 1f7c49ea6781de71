// Reference of the kernels' 8-bit rescaling into another quantization:
// with (M, s) from QuantizeMultiplier of in scale / out scale (single
// precision), v = out zero + ((2^(30 - s) + (x - in zero) * M) >> (31 - s)),
// 64-bit, clamped to 0..255.
#pragma once

#include <cstdint>
#include <vector>

namespace ume::test {

struct Quantization {
  float scale;
  int32_t zeroPoint;
};

// The values unchanged when the scales agree within a relative 1e-6 and the
// zero points are equal; rescaled otherwise.
std::vector<uint8_t> requantizeU8(std::vector<uint8_t> values, Quantization in, Quantization out);

}  // namespace ume::test
