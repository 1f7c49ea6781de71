// Long short-term memory cell over a float32 input, one step for a rank-2
// input [batch, input] and one step per time block for a time-major rank-3
// input [time, batch, input], in the 24-input layout (20 inputs: without the
// layer-norm coefficients). Inputs 18 and 19 are the output and cell
// states: read as the initial state and overwritten with the final one, so
// the caller binds buffers of its own there. Output 0 holds every step's
// output rows ([batch, output] or [time, batch, output]); with six outputs,
// outputs 1 to 5 receive the last step's input gate, forget gate,
// o ⊙ act(c), output gate and output gate again ([batch, cell] values each).
//
// The parameter block is TfLiteLSTMParams; asymmetric_quantize_inputs
// carries the direction in time (true: forward, false: last step first).
#pragma once

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_LSTM();

}  // namespace tflite::ops::custom
