// The real multipliers the quantized kernels turn into fixed-point form,
// computed once here so that validation refuses exactly what a kernel's
// prepare could not express.
#pragma once

#include <algorithm>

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

}  // namespace ume
