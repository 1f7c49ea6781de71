/*
 * Runs a float32 LSTM over one or more time steps, with optional CIFG (no input gate), peephole,
 * projection and per-gate layer-norm operands. The output and cell states are read and overwritten
 * in place. fetch collects every input and output by slot and derives the time, batch, input, cell
 * and output counts. checkOperands then validates shapes, types, and which optional operands must
 * appear together. Prepare runs both, records layer norm, resizes the output and sizes the
 * scratch; Eval repeats them on the current tensors, gathers per-gate pointers, and calls runLstm.
 */
#include "CPU/CpuCustomOp/Lstm.hpp"

#include <cstdint>

#include "CPU/CpuCustomOp/RecurrentCells.hpp"
#include "CPU/CpuCustomOp/RecurrentChecks.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/lstm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace lstm {

namespace {

// Input slots.
constexpr int kInput = 0;
// Slots 1-4, 5-8, 9-11, 12-15 and 20-23 list the input, forget, cell and output gates in that
// order, with no peephole slot for the cell gate. Eval's per-gate tables rely on this order.
constexpr int kInputToInputWeights = 1;
constexpr int kInputToForgetWeights = 2;
constexpr int kInputToCellWeights = 3;
constexpr int kInputToOutputWeights = 4;
constexpr int kRecurrentToInputWeights = 5;
constexpr int kRecurrentToForgetWeights = 6;
constexpr int kRecurrentToCellWeights = 7;
constexpr int kRecurrentToOutputWeights = 8;
constexpr int kCellToInputWeights = 9;
constexpr int kCellToForgetWeights = 10;
constexpr int kCellToOutputWeights = 11;
constexpr int kInputGateBias = 12;
constexpr int kForgetGateBias = 13;
constexpr int kCellGateBias = 14;
constexpr int kOutputGateBias = 15;
constexpr int kProjectionWeights = 16;
constexpr int kProjectionBias = 17;
constexpr int kOutputState = 18;
constexpr int kCellState = 19;
constexpr int kInputLayerNorm = 20;
constexpr int kForgetLayerNorm = 21;
constexpr int kCellLayerNorm = 22;
constexpr int kOutputLayerNorm = 23;

// A node has either all 24 input slots or only the first 20, without layer-norm coefficients. It
// has 1 output, or 1 plus 5 gate outputs.
constexpr int kFullInputs = 24;
constexpr int kInputsWithoutLayerNorm = 20;
constexpr int kGateOutputs = 5;

// scratchIndex comes from Init and names the scratch tensor that Prepare sizes and Eval reads.
struct OpData {
  int32_t scratchIndex = -1;
  int32_t kernelType = 0;  // always the full kernel
  bool layerNorm = false;  // set by prepare
};

// Every operand of one run, fetched and sized once.
struct Operands {
  // Indexed by input slot; absent optional inputs and slots past the node's input count stay null.
  const TfLiteTensor* in[kFullInputs] = {};
  TfLiteTensor* outputState = nullptr;
  TfLiteTensor* cellState = nullptr;
  TfLiteTensor* output = nullptr;
  TfLiteTensor* gates[kGateOutputs] = {};
  LstmShape shape{};
  // True when the input-to-input weights are absent, meaning there is no input gate.
  bool cifg = false;
};

// Null-tolerant accessors, so absent optional operands reach runLstm as null pointers.
const float* floats(const TfLiteTensor* tensor) {
  return tensor == nullptr ? nullptr : static_cast<const float*>(tensor->data.data);
}
float* floats(TfLiteTensor* tensor) { return tensor == nullptr ? nullptr : static_cast<float*>(tensor->data.data); }

// Counts, operands and sizes: T, B and I come from the input as the
// evaluation reads it (rank 3 is time-major), n_cell and n_output from the
// output weights.
TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, Operands& op) {
  const int outputs = NumOutputs(node);
  if (outputs != 1 && outputs != 1 + kGateOutputs) {
    TF_LITE_KERNEL_LOG(context, "The LSTM Full kernel expects 1 or 6 outputs. Got %d inputs", outputs);
    return kTfLiteError;
  }
  const int inputs = NumInputs(node);
  if (inputs != kInputsWithoutLayerNorm && inputs != kFullInputs) {
    TF_LITE_KERNEL_LOG(context, "The LSTM Full kernel expects 20 or 24 inputs. Got %d inputs", inputs);
    return kTfLiteError;
  }
  // Every slot is first fetched as optional. The required ones are then fetched again with
  // GetInputSafe, which fails the call if any is missing.
  for (int slot = 0; slot < kFullInputs; ++slot) {
    op.in[slot] = slot < inputs ? GetOptionalInputTensor(context, node, slot) : nullptr;
  }
  for (int slot : {kInput, kInputToForgetWeights, kInputToCellWeights, kInputToOutputWeights, kRecurrentToForgetWeights,
                   kRecurrentToCellWeights, kRecurrentToOutputWeights, kForgetGateBias, kCellGateBias, kOutputGateBias,
                   kOutputState, kCellState}) {
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, slot, &op.in[slot]));
  }
  // The states are read and overwritten in place: the node binds its own
  // copies there, never a tensor of the application's.
  op.outputState = const_cast<TfLiteTensor*>(op.in[kOutputState]);
  op.cellState = const_cast<TfLiteTensor*>(op.in[kCellState]);
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &op.output));
  if (outputs > 1) {
    for (int k = 0; k < kGateOutputs; ++k) TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 1 + k, &op.gates[k]));
  }

  const TfLiteTensor* input = op.in[kInput];
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  const int rank = NumDimensions(input);
  TF_LITE_ENSURE(context, rank == 2 || rank == 3);
  LstmShape& s = op.shape;
  // Rank 3 is [time, batch, input]; rank 2 is [batch, input] with a single step.
  s.time = rank == 3 ? input->dims->data[0] : 1;
  s.batch = input->dims->data[rank - 2];
  s.input = input->dims->data[rank - 1];

  const TfLiteTensor* input_to_output_weights = op.in[kInputToOutputWeights];
  TF_LITE_ENSURE_EQ(context, input_to_output_weights->dims->size, 2);
  TF_LITE_ENSURE_EQ(context, input_to_output_weights->dims->data[1], s.input);
  // n_cell and n_output come from the output-gate weights, [n_cell, n_input] and [n_cell,
  // n_output]; every other operand is checked against them.
  s.cell = input_to_output_weights->dims->data[0];
  const TfLiteTensor* recurrent_to_output_weights = op.in[kRecurrentToOutputWeights];
  TF_LITE_ENSURE_EQ(context, recurrent_to_output_weights->dims->size, 2);
  TF_LITE_ENSURE_EQ(context, recurrent_to_output_weights->dims->data[0], s.cell);
  s.output = recurrent_to_output_weights->dims->data[1];
  op.cifg = op.in[kInputToInputWeights] == nullptr;
  return kTfLiteOk;
}

// Shapes and types of every operand; only float32 runs.
TfLiteStatus checkOperands(TfLiteContext* context, const TfLiteLSTMParams* params, const Operands& op) {
  // Both clip values must be non-negative.
  TF_LITE_ENSURE(context, params->cell_clip >= 0);
  TF_LITE_ENSURE(context, params->proj_clip >= 0);
  const LstmShape& s = op.shape;
  const Extent n_cell{s.cell, "n_cell"};
  const Extent n_input{s.input, "n_input"};
  const Extent n_output{s.output, "n_output"};

  const TfLiteTensor* input_to_output_weights = op.in[kInputToOutputWeights];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, input_to_output_weights, n_cell, n_input);
  const TfLiteTensor* input_to_forget_weights = op.in[kInputToForgetWeights];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, input_to_forget_weights, n_cell, n_input);
  if (const TfLiteTensor* input_to_input_weights = op.in[kInputToInputWeights]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, input_to_input_weights, n_cell, n_input);
  }
  const TfLiteTensor* input_to_cell_weights = op.in[kInputToCellWeights];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, input_to_cell_weights, n_cell, n_input);
  if (const TfLiteTensor* projection_weights = op.in[kProjectionWeights]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, projection_weights, n_output, n_cell);
  } else {
    // Without projection the cell output becomes the output state, so the two sizes must match.
    TF_LITE_ENSURE_EQ(context, s.output, s.cell);
  }
  if (const TfLiteTensor* recurrent_to_input_weights = op.in[kRecurrentToInputWeights]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, recurrent_to_input_weights, n_cell, n_output);
  }
  const TfLiteTensor* recurrent_to_forget_weights = op.in[kRecurrentToForgetWeights];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, recurrent_to_forget_weights, n_cell, n_output);
  const TfLiteTensor* recurrent_to_cell_weights = op.in[kRecurrentToCellWeights];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, recurrent_to_cell_weights, n_cell, n_output);
  const TfLiteTensor* recurrent_to_output_weights = op.in[kRecurrentToOutputWeights];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, recurrent_to_output_weights, n_cell, n_output);

  // The input-to-input and recurrent-to-input weights are both present or both absent.
  const bool cifg_weights_all_or_none =
      (op.in[kInputToInputWeights] == nullptr) == (op.in[kRecurrentToInputWeights] == nullptr);
  TF_LITE_ENSURE(context, cifg_weights_all_or_none == true);

  if (const TfLiteTensor* cell_to_input_weights = op.in[kCellToInputWeights]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, cell_to_input_weights, n_cell);
  }
  if (const TfLiteTensor* cell_to_forget_weights = op.in[kCellToForgetWeights]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, cell_to_forget_weights, n_cell);
  }
  if (const TfLiteTensor* cell_to_output_weights = op.in[kCellToOutputWeights]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, cell_to_output_weights, n_cell);
  }
  // Peepholes are either all absent, or forget and output are present together with input, except
  // under CIFG where input is not required.
  const bool anyPeephole = op.in[kCellToInputWeights] != nullptr || op.in[kCellToForgetWeights] != nullptr ||
                           op.in[kCellToOutputWeights] != nullptr;
  const bool peephole_weights_all_or_none =
      !anyPeephole || (op.in[kCellToForgetWeights] != nullptr && op.in[kCellToOutputWeights] != nullptr &&
                       (op.in[kCellToInputWeights] != nullptr || op.cifg));
  TF_LITE_ENSURE(context, peephole_weights_all_or_none == true);

  const TfLiteTensor* input_gate_bias = op.in[kInputGateBias];
  // Under CIFG the input gate bias must be absent too.
  if (op.cifg) {
    TF_LITE_ENSURE(context, input_gate_bias == nullptr);
  } else {
    // Read by every step of the input gate: it must be there.
    TF_LITE_ENSURE(context, input_gate_bias != nullptr);
    RECURRENT_ENSURE_FLOAT_TENSOR(context, input_gate_bias, n_cell);
  }
  const TfLiteTensor* forget_gate_bias = op.in[kForgetGateBias];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, forget_gate_bias, n_cell);
  const TfLiteTensor* cell_gate_bias = op.in[kCellGateBias];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, cell_gate_bias, n_cell);
  const TfLiteTensor* output_gate_bias = op.in[kOutputGateBias];
  RECURRENT_ENSURE_FLOAT_TENSOR(context, output_gate_bias, n_cell);
  if (const TfLiteTensor* projection_bias = op.in[kProjectionBias]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, projection_bias, n_output);
  }
  // A projection bias requires projection weights.
  const bool projection_tensors_consistent = op.in[kProjectionWeights] != nullptr || op.in[kProjectionBias] == nullptr;
  TF_LITE_ENSURE(context, projection_tensors_consistent == true);

  // A coefficient tensor is used by its gate whenever it is present, so
  // each present one is checked, with or without the layer-norm flag.
  if (const TfLiteTensor* input_layer_norm_coefficients = op.in[kInputLayerNorm]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, input_layer_norm_coefficients, n_cell);
  }
  if (const TfLiteTensor* forget_layer_norm_coefficients = op.in[kForgetLayerNorm]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, forget_layer_norm_coefficients, n_cell);
  }
  if (const TfLiteTensor* cell_layer_norm_coefficients = op.in[kCellLayerNorm]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, cell_layer_norm_coefficients, n_cell);
  }
  if (const TfLiteTensor* output_layer_norm_coefficients = op.in[kOutputLayerNorm]) {
    RECURRENT_ENSURE_FLOAT_TENSOR(context, output_layer_norm_coefficients, n_cell);
  }
  // Forget coefficients turn layer norm on. Cell and output coefficients are then required, and
  // input ones exactly when there is an input gate.
  if (op.in[kForgetLayerNorm] != nullptr) {
    if (op.cifg) {
      TF_LITE_ENSURE(context, op.in[kInputLayerNorm] == nullptr);
    } else {
      TF_LITE_ENSURE(context, op.in[kInputLayerNorm] != nullptr);
    }
    TF_LITE_ENSURE(context, op.in[kCellLayerNorm] != nullptr);
    TF_LITE_ENSURE(context, op.in[kOutputLayerNorm] != nullptr);
  }

  // The states hold one row per batch row; element counts, whatever the shape.
  const TfLiteTensor* output_state = op.outputState;
  const TfLiteTensor* cell_state = op.cellState;
  TF_LITE_ENSURE_TYPES_EQ(context, output_state->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, cell_state->type, kTfLiteFloat32);
  const int64_t n_batch = s.batch;
  // Example: batch 2, n_output 8, n_cell 16 need 16 output-state and 32 cell-state elements.
  TF_LITE_ENSURE_EQ(context, NumElements(output_state), n_batch * s.output);
  TF_LITE_ENSURE_EQ(context, NumElements(cell_state), n_batch * s.cell);

  // Every step writes its rows at its own time position.
  const TfLiteTensor* output = op.output;
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  // Example: 5 steps, batch 2, n_output 8 need 80 output elements. Each bound gate output needs
  // batch * n_cell.
  TF_LITE_ENSURE_EQ(context, NumElements(output), int64_t{s.time} * n_batch * s.output);
  for (const TfLiteTensor* gate_output : op.gates) {
    if (gate_output == nullptr) continue;
    TF_LITE_ENSURE_TYPES_EQ(context, gate_output->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, NumElements(gate_output), n_batch * s.cell);
  }
  return kTfLiteOk;
}

// Copies the node's parameter block field by field and clears asymmetric_quantize_inputs in the
// copy that checkOperands receives.
TfLiteLSTMParams kernelParams(const TfLiteNode* node) {
  const auto* block = static_cast<const TfLiteLSTMParams*>(node->builtin_data);
  TfLiteLSTMParams params{};
  params.activation = block->activation;
  params.cell_clip = block->cell_clip;
  params.proj_clip = block->proj_clip;
  params.kernel_type = block->kernel_type;
  params.asymmetric_quantize_inputs = false;
  return params;
}

}  // namespace

// The scratch tensor index is obtained once per node and kept in OpData.
void* Init(TfLiteContext* context, const char* /*buffer*/, size_t /*length*/) {
  return new OpData{addScratchTensor(context)};
}

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  Operands op;
  TF_LITE_ENSURE_STATUS(fetch(context, node, op));
  // Layer norm is keyed on the forget coefficients alone; checkOperands enforces the rest of the
  // set.
  data->layerNorm = op.in[kForgetLayerNorm] != nullptr;
  const TfLiteLSTMParams params = kernelParams(node);
  TF_LITE_ENSURE_STATUS(checkOperands(context, &params, op));

  const LstmShape& s = op.shape;
  // The output keeps the input's rank: [time, batch, n_output] or [batch, n_output].
  TfLiteIntArray* outputSize = TfLiteIntArrayCreate(NumDimensions(op.in[kInput]));
  int d = 0;
  if (outputSize->size == 3) outputSize->data[d++] = s.time;
  outputSize->data[d++] = s.batch;
  outputSize->data[d] = s.output;
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, op.output, outputSize));

  // The scratch tensor is sized from the shape and from whether CIFG and projection apply.
  return prepareScratch(context, node, data->scratchIndex,
                        lstmScratchFloats(s, op.cifg, op.in[kProjectionWeights] != nullptr));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteLSTMParams params = kernelParams(node);
  Operands op;
  TF_LITE_ENSURE_STATUS(fetch(context, node, op));
  // Only float weights run; other types fail before any buffer is touched.
  if (op.in[kInputToOutputWeights]->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Type %d is not currently supported.", op.in[kInputToOutputWeights]->type);
    return kTfLiteError;
  }
  // Prepare checked the operands; a scratch smaller than this run needs
  // means the shapes changed since.
  TfLiteTensor* scratch = nullptr;
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, 0, &scratch));
  const LstmShape& s = op.shape;
  TF_LITE_ENSURE(context, NumElements(scratch) >= static_cast<int64_t>(lstmScratchFloats(
                                                      s, op.cifg, op.in[kProjectionWeights] != nullptr)));
  // Checked again because Eval fetched the operands anew and the tensors may differ from those
  // Prepare saw.
  TF_LITE_ENSURE_STATUS(checkOperands(context, &params, op));

  LstmWeights w;
  const int gateInputs[kLstmGates] = {kInputToInputWeights, kInputToForgetWeights, kInputToCellWeights,
                                      kInputToOutputWeights};
  const int gateRecurrent[kLstmGates] = {kRecurrentToInputWeights, kRecurrentToForgetWeights, kRecurrentToCellWeights,
                                         kRecurrentToOutputWeights};
  // -1 marks the cell gate, which has no peephole weights.
  const int gatePeephole[kLstmGates] = {kCellToInputWeights, kCellToForgetWeights, -1, kCellToOutputWeights};
  const int gateBias[kLstmGates] = {kInputGateBias, kForgetGateBias, kCellGateBias, kOutputGateBias};
  const int gateNorm[kLstmGates] = {kInputLayerNorm, kForgetLayerNorm, kCellLayerNorm, kOutputLayerNorm};
  for (int g = 0; g < kLstmGates; ++g) {
    w.inputWeights[g] = floats(op.in[gateInputs[g]]);
    w.recurrentWeights[g] = floats(op.in[gateRecurrent[g]]);
    w.peephole[g] = gatePeephole[g] < 0 ? nullptr : floats(op.in[gatePeephole[g]]);
    w.bias[g] = floats(op.in[gateBias[g]]);
    // Under CIFG there is no input gate, so its coefficients are not passed on even if the slot
    // holds a tensor.
    w.layerNorm[g] = op.cifg && g == kLstmInputGate ? nullptr : floats(op.in[gateNorm[g]]);
  }
  w.projection = floats(op.in[kProjectionWeights]);
  w.projectionBias = floats(op.in[kProjectionBias]);

  LstmOptions options;
  options.activation = params.activation;
  options.cellClip = params.cell_clip;
  options.projectionClip = params.proj_clip;
  // Read from the node's own block, because kernelParams cleared asymmetric_quantize_inputs in its
  // copy.
  options.forward = static_cast<const TfLiteLSTMParams*>(node->builtin_data)->asymmetric_quantize_inputs;

  LstmBuffers buffers;
  buffers.input = floats(op.in[kInput]);
  buffers.outputState = floats(op.outputState);
  buffers.cellState = floats(op.cellState);
  buffers.output = floats(op.output);
  // Gate outputs stay null when the node has only one output.
  for (int k = 0; k < kGateOutputs; ++k) buffers.gateOutputs[k] = floats(op.gates[k]);
  // With CIFG there is no input gate: output 1 is left as it was.
  if (op.cifg) buffers.gateOutputs[0] = nullptr;
  buffers.scratch = floats(scratch);
  runLstm(s, w, options, buffers);
  return kTfLiteOk;
}

}  // namespace lstm

TfLiteRegistration* Register_LSTM() {
  // One record combining the file's Init, Free, Prepare and Eval.
  static TfLiteRegistration registration = {lstm::Init, lstm::Free, lstm::Prepare, lstm::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
