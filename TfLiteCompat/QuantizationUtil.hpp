// Turning a real rescale factor into a Q31 multiplier and a power-of-two
// exponent, as the quantized kernels compute them at prepare.
#pragma once

#include <cstdint>

namespace tflite {

// multiplier = quantizedMultiplier * 2^(shift - 31), quantizedMultiplier in
// [2^30, 2^31) and shift in [-31, 30]. Factors too small for that range give
// 0 with shift 0; larger ones saturate at the top of the range. A factor that
// is zero, negative, infinite or NaN has no such form and also gives 0 with
// shift 0, so a caller never rescales by garbage.
void QuantizeMultiplier(double doubleMultiplier, int32_t* quantizedMultiplier, int* shift);

// For factors strictly between 0 and 1 (leftShift <= 0). Other factors give
// 0 with leftShift 0.
void QuantizeMultiplierSmallerThanOneExp(double doubleMultiplier, int32_t* quantizedMultiplier, int* leftShift);

// For factors above 1 (leftShift >= 0). Other factors give 0 with leftShift 0.
void QuantizeMultiplierGreaterThanOne(double doubleMultiplier, int32_t* quantizedMultiplier, int* leftShift);

// True when x is within 1e-3 of a power of two; log2Result gets the rounded
// base-2 logarithm. A value that is not positive and finite gives false
// and 0.
bool CheckedLog2(float x, int* log2Result);

}  // namespace tflite
