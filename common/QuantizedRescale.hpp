// The real multipliers the quantized kernels turn into fixed-point form,
// computed once here so that validation refuses exactly what a kernel's
// prepare could not express.
#pragma once

#include <algorithm>
#include <cmath>

namespace ume {

// The fixed-point form with a non-positive shift holds a multiplier only
// strictly between 0 and 1.
inline bool belowOneMultiplier(double real) { return real > 0.0 && real < 1.0; }

// Quantized add and subtract: both inputs, shifted left by `leftShift`
// (20 for 8-bit data, 15 for int16), are brought to twice the larger input
// scale, and the sum back to the output scale.
struct AddSubMultipliers {
  double input1;
  double input2;
  double output;

  bool representable() const {
    return belowOneMultiplier(input1) && belowOneMultiplier(input2) && belowOneMultiplier(output);
  }
};

inline AddSubMultipliers addSubMultipliers(float scale1, float scale2, float outputScale, int leftShift) {
  // Twice the larger scale in single precision, then widened.
  const double twiceMax = static_cast<double>(2 * std::max(scale1, scale2));
  return {scale1 / twiceMax, scale2 / twiceMax,
          twiceMax / static_cast<double>(static_cast<float>(1 << leftShift) * outputScale)};
}

// The left shift of the 8-bit add and subtract.
constexpr int kEightBitAddSubLeftShift = 20;

// 8-bit hard swish: the input is brought to a 128 times finer scale, then
// rescaled to the output's scale and to the relu-ish factor's 3 / 32768, each
// ratio formed in single precision. The output's ratio must be below 1 (a
// float below 1 never rounds up to 1 in fixed point); the relu-ish one may
// saturate but not overflow a float, which would turn it to 0.
struct HardSwishMultipliers {
  float output;
  float reluish;

  bool representable() const { return output < 1.0f && std::isfinite(reluish); }
};

inline HardSwishMultipliers hardSwishMultipliers(float inputScale, float outputScale) {
  const float finerInputScale = (1.0f / 128.0f) * inputScale;
  return {finerInputScale / outputScale, finerInputScale / (3.0f / 32768.0f)};
}

}  // namespace ume
