// What the conversion kernels share: IEEE half-precision conversions, the
// per-axis parameters of a tensor (checked against its shape before they
// are read), and rounding a real value into an integer range.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The exact float value of a half (signed zeros, subnormals, infinities
// and NaNs carried over).
float HalfToFloat(uint16_t half);
// Rounded to nearest, ties to even; magnitudes from 65520 become infinity,
// NaN the quiet NaN 0x7E00, the sign kept.
uint16_t FloatToHalf(float value);

// One scale and zero point per index along the quantized dimension.
struct PerAxisParams {
  const float* scales = nullptr;
  const int32_t* zeroPoints = nullptr;
  int64_t inner = 1;     // elements per index step (product of the later extents)
  int64_t channels = 1;  // extent of the quantized dimension
};

// True when the tensor carries an affine record with more than one scale.
bool HasPerAxisParams(const TfLiteTensor* tensor);

// The per-axis parameters of `quantized` laid over `shaped`'s dims. The
// quantized dimension must lie below the rank and both arrays must hold
// an entry for every index along it; otherwise the reason is reported for
// `op` and the status is kTfLiteError.
TfLiteStatus GetPerAxisParams(TfLiteContext* context, const char* op, const TfLiteTensor* quantized,
                              const TfLiteTensor* shaped, PerAxisParams* params);

// Channel of the element at flat offset i.
inline int64_t ChannelOf(const PerAxisParams& p, int64_t i) { return (i / p.inner) % p.channels; }

// Runs fn(T{}) for the 8- and 16-bit quantized types (uint8, int8, int16,
// uint16); false for any other type.
template <typename Fn>
bool ForQuantizedType(TfLiteType type, Fn fn) {
  switch (type) {
    case kTfLiteUInt8: fn(uint8_t{}); return true;
    case kTfLiteInt8: fn(int8_t{}); return true;
    case kTfLiteInt16: fn(int16_t{}); return true;
    case kTfLiteUInt16: fn(uint16_t{}); return true;
    default: return false;
  }
}

// A scaled real value into an integer range: rounded half away from zero
// and converted to int32 (NaN gives 0, the 32-bit range saturates), the
// zero point added, the sum clamped to [low, high].
int32_t QuantizeValue(double scaled, int32_t zeroPoint, int32_t low, int32_t high);

}  // namespace tflite::ops::custom
