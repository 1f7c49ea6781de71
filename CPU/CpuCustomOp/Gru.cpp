/*
 * Runs a GRU layer over a whole [time, batch, input] float sequence. The fourteen inputs come in a
 * fixed order: the sequence at 0, input weights at 1-3, recurrent weights at 4-6, input biases at
 * 7-9, recurrent biases at 10-12 and the initial state at 13. Both Prepare and Eval call fetch to
 * collect and check them. Prepare shapes the sequence output and final state and sizes the scratch
 * tensor whose index Init registered. Eval gathers the raw pointers into GruWeights and GruBuffers
 * and hands them to runGru.
 */
#include "CPU/CpuCustomOp/Gru.hpp"

#include "CPU/CpuCustomOp/RecurrentCells.hpp"
#include "CPU/CpuCustomOp/RecurrentChecks.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/gru"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace gru {

namespace {

constexpr int kInputNum = 14;
constexpr int kOutputNum = 2;
constexpr int kInitialState = 13;

// Index of this node's scratch tensor, registered once in Init.
struct OpData {
  int32_t scratchIndex = -1;
};

// Operand pointers in the node's input order, together with the sizes read from them.
struct Operands {
  const TfLiteTensor* in[kInputNum] = {};
  TfLiteTensor* output = nullptr;
  TfLiteTensor* finalState = nullptr;
  GruShape shape{};
};

const float* floats(const TfLiteTensor* tensor) { return static_cast<const float*>(tensor->data.data); }
float* floats(TfLiteTensor* tensor) { return static_cast<float*>(tensor->data.data); }

// Counts, operands, sizes and every operand's shape and type: the weights
// are read with the sizes the input and the state give.
TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, Operands& op) {
  TF_LITE_ENSURE_EQ(context, node->inputs->size, kInputNum);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, kOutputNum);
  for (int k = 0; k < kInputNum; ++k) TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, k, &op.in[k]));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &op.output));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 1, &op.finalState));

  const TfLiteTensor* input = op.in[0];
  TF_LITE_ENSURE_EQ(context, input->dims->size, 3);
  const TfLiteTensor* input_state = op.in[kInitialState];
  TF_LITE_ENSURE_EQ(context, input_state->dims->size, 3);
  GruShape& s = op.shape;
  // Sizes come from the input [time, batch, input] and the state's last dimension. For example,
  // input [10, 4, 32] with state [1, 4, 64] gives hidden 64.
  s.time = input->dims->data[0];
  s.batch = input->dims->data[1];
  s.input = input->dims->data[2];
  s.hidden = input_state->dims->data[2];

  // Each extent pairs an expected size with its name.
  const Extent one{1, "1"};
  const Extent n_time{s.time, "n_time"};
  const Extent n_batch{s.batch, "n_batch"};
  const Extent n_input{s.input, "n_input"};
  const Extent n_hidden{s.hidden, "n_hidden"};
  RECURRENT_ENSURE_FLOAT_TENSOR(context, input, n_time, n_batch, n_input);
  RECURRENT_ENSURE_FLOAT_TENSOR(context, input_state, one, n_batch, n_hidden);
  // Gates follow the input numbering: weight k of each kind pairs with bias k, and the recurrent
  // biases start at input 10.
  const TfLiteTensor* input_weights[kGruGates] = {op.in[1], op.in[2], op.in[3]};
  const TfLiteTensor* recurrent_weights[kGruGates] = {op.in[4], op.in[5], op.in[6]};
  const TfLiteTensor* biases[2 * kGruGates] = {op.in[7], op.in[8], op.in[9], op.in[10], op.in[11], op.in[12]};
  for (const TfLiteTensor* input_weight : input_weights) {
    // Input weights must be [hidden, input], recurrent weights [hidden, hidden] and every bias
    // [hidden].
    RECURRENT_ENSURE_FLOAT_TENSOR(context, input_weight, n_hidden, n_input);
  }
  for (const TfLiteTensor* recurrent_weight : recurrent_weights) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, recurrent_weight, n_hidden, n_hidden);
  }
  for (const TfLiteTensor* bias : biases) RECURRENT_ENSURE_FLOAT_TENSOR(context, bias, n_hidden);
  return kTfLiteOk;
}

// Builds a fresh 3-D shape, and ResizeTensor takes ownership of it.
TfLiteIntArray* dims3(int d0, int d1, int d2) {
  TfLiteIntArray* dims = TfLiteIntArrayCreate(3);
  dims->data[0] = d0;
  dims->data[1] = d1;
  dims->data[2] = d2;
  return dims;
}

}  // namespace

void* Init(TfLiteContext* context, const char* /*buffer*/, size_t /*length*/) {
  // The scratch index is fixed here, and Prepare only passes it to prepareScratch with the size
  // runGru needs.
  return new OpData{addScratchTensor(context)};
}

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  Operands op;
  TF_LITE_ENSURE_STATUS(fetch(context, node, op));
  const GruShape& s = op.shape;
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, op.output, dims3(s.time, s.batch, s.hidden)));
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, op.finalState, dims3(1, s.batch, s.hidden)));
  return prepareScratch(context, node, data->scratchIndex, gruScratchFloats(s));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  Operands op;
  // Eval fetches and checks the operands again instead of keeping the pointers from Prepare.
  TF_LITE_ENSURE_STATUS(fetch(context, node, op));
  const GruShape& s = op.shape;
  // The outputs must still have the shapes prepare gave them.
  RECURRENT_ENSURE_FLOAT_TENSOR(context, op.output, {s.time, "n_time"}, {s.batch, "n_batch"}, {s.hidden, "n_hidden"});
  RECURRENT_ENSURE_FLOAT_TENSOR(context, op.finalState, {1, "1"}, {s.batch, "n_batch"}, {s.hidden, "n_hidden"});
  TfLiteTensor* scratch = nullptr;
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, 0, &scratch));
  // The scratch must hold at least gruScratchFloats(s) values for the current sizes.
  TF_LITE_ENSURE(context, NumElements(scratch) >= static_cast<int64_t>(gruScratchFloats(s)));

  GruWeights w;
  // Gate g takes its input weights from input 1+g, recurrent weights from 4+g, input bias from 7+g
  // and recurrent bias from 10+g.
  for (int g = 0; g < kGruGates; ++g) {
    w.inputWeights[g] = floats(op.in[1 + g]);
    w.recurrentWeights[g] = floats(op.in[4 + g]);
    w.inputBias[g] = floats(op.in[7 + g]);
    w.recurrentBias[g] = floats(op.in[10 + g]);
  }
  GruBuffers buffers;
  buffers.input = floats(op.in[0]);
  buffers.initialState = floats(op.in[kInitialState]);
  buffers.output = floats(op.output);
  buffers.finalState = floats(op.finalState);
  buffers.scratch = floats(scratch);
  runGru(s, w, buffers);
  return kTfLiteOk;
}

}  // namespace gru

// Init and Free manage the per-node scratch index, and Prepare and Eval share fetch.
TfLiteRegistration* Register_GRU() {
  static TfLiteRegistration registration = {gru::Init, gru::Free, gru::Prepare, gru::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
