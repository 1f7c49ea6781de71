// What the 2-D and 3-D pooling kernels share: their op data, its init and
// free, the output extent, the quantization checks of prepare and the
// rescaling of a quantized result into the output's quantization.
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct PoolingOpData {
  TfLitePaddingValues padding;
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t input_zero_point;
  int32_t output_zero_point;
  // The output is quantized differently from the input: pooled values are
  // rescaled (output_multiplier, output_shift, zero points).
  bool rescale;
};

namespace pooling {

// A cleared PoolingOpData (a kernel may read a field prepare did not fill).
// One output extent, (size + 2 x pad + offset + stride - filter) / stride,
// with stride - 1 more in the numerator when rounding up; in 64 bits, as a
// stride near INT32_MAX overflowed int.
inline int64_t OutputExtent(int size, int pad, int offset, int stride, int filter, bool roundUp) {
  const int64_t numerator = int64_t{size} + 2 * int64_t{pad} + offset + stride - filter;
  return (numerator + (roundUp ? int64_t{stride} - 1 : 0)) / stride;
}

void* Init(TfLiteContext* context, const char* buffer, size_t length);
void Free(TfLiteContext* context, void* buffer);

// Output 0 and input 0 of a pooling node; a failed fetch is returned as it is.
TfLiteStatus GetPoolingTensors(TfLiteContext* context, TfLiteNode* node, const TfLiteTensor** input,
                               TfLiteTensor** output);

// Checks that input and output carry a per-tensor affine quantization and
// fills the zero points, the rescale flag and its multiplier.
TfLiteStatus PrepareQuantization(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* output,
                                 PoolingOpData* data);

// Rescales `count` pooled values of the input's quantization in place into
// the output's, clamped to [activationMin, activationMax]; nothing when the
// op data says no rescale is needed.
void RescaleOutput(const PoolingOpData& data, uint8_t* values, int64_t count, int32_t activationMin,
                   int32_t activationMax);
void RescaleOutput(const PoolingOpData& data, int8_t* values, int64_t count, int32_t activationMin,
                   int32_t activationMax);
void RescaleOutput(const PoolingOpData& data, int16_t* values, int64_t count, int32_t activationMin,
                   int32_t activationMax);

}  // namespace pooling

}  // namespace tflite::ops::custom
