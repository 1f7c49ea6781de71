#include "CPU/CpuCustomOp/DequantizeUint8.hpp"

#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace tflite::ops::custom {

namespace {

typedef int32_t Int4 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));

// The difference in 64 bits: a zero point near INT32_MIN would overflow
// int32. For every other zero point the value is the same as the lanes'.
inline float dequantizeOne(uint8_t q, int32_t zeroPoint, float scale) {
  return static_cast<float>(static_cast<int64_t>(q) - zeroPoint) * scale;
}

// Whether q - zeroPoint fits int32 for every byte q, as the lanes need.
inline bool lanesHoldTheDifference(int32_t zeroPoint) { return zeroPoint >= 255 - std::numeric_limits<int32_t>::max(); }

// Four elements in vector lanes: the same int32 difference, conversion and
// single float multiply as dequantizeOne.
inline void dequantizeFour(const uint8_t* in, float* out, Int4 zeroPoint, Float4 scale) {
  const Int4 q = {in[0], in[1], in[2], in[3]};
  const Float4 values = __builtin_convertvector(q - zeroPoint, Float4) * scale;
  std::memcpy(out, &values, sizeof values);
}

bool overlaps(const uint8_t* input, int64_t count, const float* output) {
  const auto inBegin = reinterpret_cast<uintptr_t>(input);
  const auto inEnd = inBegin + static_cast<uintptr_t>(count);
  const auto outBegin = reinterpret_cast<uintptr_t>(output);
  const auto outEnd = outBegin + static_cast<uintptr_t>(count) * sizeof(float);
  return inBegin < outEnd && outBegin < inEnd;
}

}  // namespace

void dequantizeUint8ToFloat(const uint8_t* input, int64_t count, float* output, int32_t zeroPoint, float scale) {
  if (count <= 0) return;
  // The selected variant's loop reads whole vectors before writing, which
  // is only safe when the buffers are apart; overlapping buffers take four
  // elements at a time, each four read before they are written.
  if (!overlaps(input, count, output)) {
    quantizedHotLoops().dequantizeU8(count, input, -int64_t{zeroPoint}, scale, false, output);
    return;
  }
  int64_t i = 0;
  if (!lanesHoldTheDifference(zeroPoint)) {
    for (; i < count; ++i) output[i] = dequantizeOne(input[i], zeroPoint, scale);
    return;
  }
  const Int4 zeroPoints = {zeroPoint, zeroPoint, zeroPoint, zeroPoint};
  const Float4 scales = {scale, scale, scale, scale};
  for (; i + 4 <= count; i += 4) {
    float block[4];
    dequantizeFour(input + i, block, zeroPoints, scales);
    std::memcpy(output + i, block, sizeof block);
  }
  for (; i < count; ++i) output[i] = dequantizeOne(input[i], zeroPoint, scale);
}

}  // namespace tflite::ops::custom
