// Gated recurrent unit over a time-major float32 sequence: input 0
// [time, batch, input]; inputs 1 to 3 the input weights [hidden, input] and
// 4 to 6 the recurrent weights [hidden, hidden] of the update, reset and
// candidate gates; 7 to 9 their input biases and 10 to 12 their recurrent
// biases [hidden]; 13 the initial state [1, batch, hidden], only read.
// Output 0 is every step's hidden state [time, batch, hidden], output 1 the
// final one [1, batch, hidden]. The reset gate applies to the state before
// the candidate's recurrent product, and the sequence runs forward.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct GruParams {
  uint32_t direction;            // 1 for forward; the node refuses any other direction
  uint32_t linear_before_reset;  // 0; the node refuses any other value
};

TfLiteRegistration* Register_GRU();

}  // namespace tflite::ops::custom
