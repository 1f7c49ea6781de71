// The first step of the kernels that serve uint8 tensors by computing in
// float: out[i] = float(in[i] - zeroPoint) * scale.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

// The difference is formed in int32, converted to float (nearest) and
// multiplied once in float; every element gets that value whichever loop
// computes it. count <= 0 writes nothing. out must hold count floats.
void dequantizeUint8ToFloat(const uint8_t* input, int64_t count, float* output, int32_t zeroPoint, float scale);

}  // namespace tflite::ops::custom
