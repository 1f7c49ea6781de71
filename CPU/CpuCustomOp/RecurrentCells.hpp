// The float arithmetic of the LSTM and GRU cells over a time-major
// sequence, apart from the kernel interface: the lstm and gru kernels check
// their tensors and call these, the benchmarks call them directly.
//
// Both run every step's input products for the whole sequence as one matrix
// multiply (on the worker threads) before the first step, and each step's
// recurrent products on the caller's thread, on weights transposed into the
// scratch buffer; every product sums in k order, so results do not depend on
// the worker count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"

namespace tflite::ops::custom {

enum LstmGate : int32_t { kLstmInputGate = 0, kLstmForgetGate = 1, kLstmCellGate = 2, kLstmOutputGate = 3 };
constexpr int32_t kLstmGates = 4;
// Gate outputs after a run: input, forget, o ⊙ act(c), output, output.
constexpr int32_t kLstmGateOutputs = 5;

struct LstmShape {
  int32_t time;  // steps; 1 for a single-step input
  int32_t batch;
  int32_t input;   // width of a step's input row
  int32_t cell;    // cell units
  int32_t output;  // width of the output state (cell without projection)
};

// Row-major float operands; a null pointer is an absent operand. With CIFG
// (no input gate) inputWeights, recurrentWeights and bias of the input gate
// are null. peephole[kLstmCellGate] is never read.
struct LstmWeights {
  const float* inputWeights[kLstmGates] = {};      // [cell, input]
  const float* recurrentWeights[kLstmGates] = {};  // [cell, output]
  const float* peephole[kLstmGates] = {};          // [cell]
  const float* bias[kLstmGates] = {};              // [cell]
  const float* layerNorm[kLstmGates] = {};         // [cell]
  const float* projection = nullptr;               // [output, cell]
  const float* projectionBias = nullptr;           // [output]

  bool cifg() const { return inputWeights[kLstmInputGate] == nullptr; }
};

struct LstmOptions {
  TfLiteFusedActivation activation = kTfLiteActTanh;
  float cellClip = 0.0f;        // 0: no clipping
  float projectionClip = 0.0f;  // 0: no clipping
  bool forward = true;          // false walks the sequence from its last step
};

struct LstmBuffers {
  const float* input = nullptr;  // [time, batch, input]
  float* outputState = nullptr;  // [batch, output]: initial state in, final state out
  float* cellState = nullptr;    // [batch, cell]: likewise
  float* output = nullptr;       // [time, batch, output]
  // [batch, cell] each, written after the last step; null ones are skipped.
  float* gateOutputs[kLstmGateOutputs] = {};
  float* scratch = nullptr;  // lstmScratchFloats values
};

size_t lstmScratchFloats(const LstmShape& shape, bool cifg, bool projection);
void runLstm(const LstmShape& shape, const LstmWeights& weights, const LstmOptions& options,
             const LstmBuffers& buffers);

enum GruGate : int32_t { kGruUpdateGate = 0, kGruResetGate = 1, kGruCandidate = 2 };
constexpr int32_t kGruGates = 3;

struct GruShape {
  int32_t time;
  int32_t batch;
  int32_t input;
  int32_t hidden;
};

struct GruWeights {
  const float* inputWeights[kGruGates] = {};      // [hidden, input]
  const float* recurrentWeights[kGruGates] = {};  // [hidden, hidden]
  const float* inputBias[kGruGates] = {};         // [hidden]
  const float* recurrentBias[kGruGates] = {};     // [hidden]
};

struct GruBuffers {
  const float* input = nullptr;         // [time, batch, input]
  const float* initialState = nullptr;  // [batch, hidden], only read
  float* output = nullptr;              // [time, batch, hidden]
  float* finalState = nullptr;          // [batch, hidden]
  float* scratch = nullptr;             // gruScratchFloats values
};

size_t gruScratchFloats(const GruShape& shape);
void runGru(const GruShape& shape, const GruWeights& weights, const GruBuffers& buffers);

}  // namespace tflite::ops::custom
