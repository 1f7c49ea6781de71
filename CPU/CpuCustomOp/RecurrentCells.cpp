#include "CPU/CpuCustomOp/RecurrentCells.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CPU/CpuCustomOp/Sgemm.hpp"

namespace tflite::ops::custom {

namespace {

using ArrayMap = Eigen::Map<Eigen::ArrayXf>;

// Eigen's vectorised logistic and tanh approximations for float.
void applyActivation(TfLiteFusedActivation activation, float* values, int64_t count) {
  ArrayMap x(values, static_cast<Eigen::Index>(count));
  switch (activation) {
    case kTfLiteActRelu: x = x.max(0.0f); break;
    case kTfLiteActReluN1To1: x = x.max(-1.0f).min(1.0f); break;
    case kTfLiteActRelu6: x = x.max(0.0f).min(6.0f); break;
    case kTfLiteActTanh: x = x.tanh(); break;
    case kTfLiteActSigmoid: x = x.logistic(); break;
    default: break;
  }
}

void clip(float* values, int64_t count, float limit) {
  if (limit <= 0.0f) return;
  for (int64_t k = 0; k < count; ++k) values[k] = std::min(limit, std::max(-limit, values[k]));
}

// C (M x N, ldc) = A (M x K, lda) * B (K x N, ldb), or += with accumulate;
// every element sums its products in k order.
void multiply(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
              int32_t ldc, bool accumulate) {
  if (M == 0 || N == 0) return;
  if (K == 0) {
    if (!accumulate) {
      for (int32_t i = 0; i < M; ++i) std::fill_n(C + static_cast<int64_t>(i) * ldc, N, 0.0f);
    }
    return;
  }
  sgemmBlocked(M, N, K, A, lda, B, ldb, C, accumulate ? 1.0f : 0.0f, ldc);
}

// A step's product has one row per batch row, too few for the blocked
// multiply (it packs all of B for them). Each column block of C instead
// takes B's rows one after another, scaled by every batch row's
// coefficient: B is read once per step, the block of C stays in cache, and
// every element still sums its products in k order. Steps run on the
// caller's thread: a fork and join per step costs more than a step's
// product is worth at the batch sizes recurrent graphs run.
constexpr int32_t kStepColumns = 256;

void stepColumns(int32_t M, int32_t column, int32_t width, int32_t K, const float* A, int32_t lda, const float* B,
                 int32_t ldb, float* C, int32_t ldc, bool accumulate) {
  if (!accumulate) {
    for (int32_t i = 0; i < M; ++i) std::fill_n(C + static_cast<int64_t>(i) * ldc + column, width, 0.0f);
  }
  for (int32_t k = 0; k < K; ++k) {
    const float* bRow = B + static_cast<int64_t>(k) * ldb + column;
    for (int32_t i = 0; i < M; ++i) {
      const float a = A[static_cast<int64_t>(i) * lda + k];
      float* cRow = C + static_cast<int64_t>(i) * ldc + column;
      for (int32_t j = 0; j < width; ++j) cRow[j] += a * bRow[j];
    }
  }
}

void stepProduct(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
                 int32_t ldc, bool accumulate) {
  for (int32_t column = 0; column < N; column += kStepColumns) {
    stepColumns(M, column, std::min(kStepColumns, N - column), K, A, lda, B, ldb, C, ldc, accumulate);
  }
}

// dst[k][column + j] = src[j][k] for the rows x cols matrix src: a weight
// matrix with one row per unit becomes the right-hand operand of x * W^T.
void transposeInto(float* dst, int64_t ldDst, int64_t column, const float* src, int32_t rows, int32_t cols) {
  for (int32_t j = 0; j < rows; ++j) {
    const float* row = src + static_cast<int64_t>(j) * cols;
    for (int32_t k = 0; k < cols; ++k) dst[k * ldDst + column + j] = row[k];
  }
}

bool allZero(const float* values, int64_t count) {
  for (int64_t k = 0; k < count; ++k) {
    if (values[k] != 0.0f) return false;
  }
  return true;
}

// Subtracts the row's mean and scales by 1 / sqrt(variance + 1e-8).
void normalizeRow(float* row, int32_t count) {
  if (count == 0) return;
  float sum = 0.0f;
  for (int32_t k = 0; k < count; ++k) sum += row[k];
  const float mean = sum / static_cast<float>(count);
  float squares = 0.0f;
  for (int32_t k = 0; k < count; ++k) squares += (row[k] - mean) * (row[k] - mean);
  const float scale = 1.0f / std::sqrt(squares / static_cast<float>(count) + 1e-8f);
  for (int32_t k = 0; k < count; ++k) row[k] = (row[k] - mean) * scale;
}

// Where the LSTM's buffers lie in its scratch. The gates present sit side
// by side in one row of `width` values per batch row (input, forget, cell,
// output; no input gate with CIFG).
struct LstmLayout {
  int32_t gates;
  int64_t width;
  int32_t slot[kLstmGates];  // -1 for an absent gate
  size_t inputWeights, recurrentWeights, inputProducts, stepGates, hidden, projection, total;

  LstmLayout(const LstmShape& s, bool cifg, bool hasProjection) {
    gates = cifg ? kLstmGates - 1 : kLstmGates;
    int32_t next = 0;
    for (int32_t g = 0; g < kLstmGates; ++g) slot[g] = (cifg && g == kLstmInputGate) ? -1 : next++;
    width = static_cast<int64_t>(gates) * s.cell;
    const auto w = static_cast<size_t>(width);
    inputWeights = 0;
    recurrentWeights = inputWeights + static_cast<size_t>(s.input) * w;
    inputProducts = recurrentWeights + static_cast<size_t>(s.output) * w;
    stepGates = inputProducts + static_cast<size_t>(s.time) * static_cast<size_t>(s.batch) * w;
    hidden = stepGates + static_cast<size_t>(s.batch) * w;
    projection = hidden + static_cast<size_t>(s.batch) * static_cast<size_t>(s.cell);
    total = projection + (hasProjection ? static_cast<size_t>(s.cell) * static_cast<size_t>(s.output) : 0);
  }
  int64_t column(int32_t gate) const { return static_cast<int64_t>(slot[gate]) * (width / std::max(gates, 1)); }
};

// Finishes one gate's pre-activations in place: bias (or layer
// normalisation, then coefficients and bias), peephole, activation.
void finishGate(const LstmShape& s, const LstmLayout& layout, const LstmWeights& w, int32_t gate, float* gatesRow0,
                const float* cellState, TfLiteFusedActivation activation) {
  const float* bias = w.bias[gate];
  const float* peephole = gate == kLstmCellGate ? nullptr : w.peephole[gate];
  const float* norm = w.layerNorm[gate];
  for (int32_t b = 0; b < s.batch; ++b) {
    float* row = gatesRow0 + b * layout.width + layout.column(gate);
    const float* c = cellState + static_cast<int64_t>(b) * s.cell;
    if (peephole != nullptr) {
      for (int32_t k = 0; k < s.cell; ++k) row[k] += peephole[k] * c[k];
    }
    if (norm != nullptr) {
      normalizeRow(row, s.cell);
      for (int32_t k = 0; k < s.cell; ++k) row[k] = row[k] * norm[k] + bias[k];
    } else {
      for (int32_t k = 0; k < s.cell; ++k) row[k] += bias[k];
    }
    applyActivation(activation, row, s.cell);
  }
}

void copyGateRows(const LstmShape& s, const LstmLayout& layout, const float* gates, int32_t gate, float* target) {
  if (target == nullptr || layout.slot[gate] < 0) return;
  for (int32_t b = 0; b < s.batch; ++b) {
    std::memcpy(target + static_cast<int64_t>(b) * s.cell, gates + b * layout.width + layout.column(gate),
                sizeof(float) * static_cast<size_t>(s.cell));
  }
}

}  // namespace

size_t lstmScratchFloats(const LstmShape& shape, bool cifg, bool projection) {
  return LstmLayout(shape, cifg, projection).total;
}

void runLstm(const LstmShape& s, const LstmWeights& w, const LstmOptions& options, const LstmBuffers& buffers) {
  const bool cifg = w.cifg();
  const LstmLayout layout(s, cifg, w.projection != nullptr);
  float* scratch = buffers.scratch;
  float* wxT = scratch + layout.inputWeights;
  float* rhT = scratch + layout.recurrentWeights;
  float* xg = scratch + layout.inputProducts;
  float* gates = scratch + layout.stepGates;
  float* hidden = scratch + layout.hidden;
  float* projT = scratch + layout.projection;
  const auto width = static_cast<int32_t>(layout.width);

  for (int32_t g = 0; g < kLstmGates; ++g) {
    if (layout.slot[g] < 0) continue;
    transposeInto(wxT, width, layout.column(g), w.inputWeights[g], s.cell, s.input);
    transposeInto(rhT, width, layout.column(g), w.recurrentWeights[g], s.cell, s.output);
  }
  if (w.projection != nullptr) transposeInto(projT, s.output, 0, w.projection, s.output, s.cell);
  multiply(s.time * s.batch, width, s.input, buffers.input, s.input, wxT, width, xg, width, false);

  float* h = buffers.outputState;
  float* c = buffers.cellState;
  const int64_t stepInputs = static_cast<int64_t>(s.batch) * s.input;
  const int64_t stepGates = static_cast<int64_t>(s.batch) * width;
  const int64_t stepOutputs = static_cast<int64_t>(s.batch) * s.output;
  const int64_t cells = static_cast<int64_t>(s.batch) * s.cell;
  for (int32_t step = 0; step < s.time; ++step) {
    const int32_t t = options.forward ? step : s.time - 1 - step;
    // Recurrent products from the state before the step.
    stepProduct(s.batch, width, s.output, h, s.output, rhT, width, gates, width, false);
    // A step whose input is all zero adds no input products, so that
    // non-finite input weights cannot reach its gates.
    if (!allZero(buffers.input + t * stepInputs, stepInputs)) {
      const float* products = xg + t * stepGates;
      for (int64_t k = 0; k < stepGates; ++k) gates[k] += products[k];
    }
    if (!cifg) finishGate(s, layout, w, kLstmInputGate, gates, c, kTfLiteActSigmoid);
    finishGate(s, layout, w, kLstmForgetGate, gates, c, kTfLiteActSigmoid);
    finishGate(s, layout, w, kLstmCellGate, gates, c, options.activation);

    for (int32_t b = 0; b < s.batch; ++b) {
      float* f = gates + b * layout.width + layout.column(kLstmForgetGate);
      const float* g = gates + b * layout.width + layout.column(kLstmCellGate);
      const float* i = cifg ? nullptr : gates + b * layout.width + layout.column(kLstmInputGate);
      float* cb = c + static_cast<int64_t>(b) * s.cell;
      for (int32_t k = 0; k < s.cell; ++k) {
        cb[k] *= f[k];
        if (cifg) f[k] = 1.0f - f[k];
        cb[k] += g[k] * (cifg ? f[k] : i[k]);
      }
    }
    clip(c, cells, options.cellClip);
    finishGate(s, layout, w, kLstmOutputGate, gates, c, kTfLiteActSigmoid);

    std::memcpy(hidden, c, sizeof(float) * static_cast<size_t>(cells));
    applyActivation(options.activation, hidden, cells);
    for (int32_t b = 0; b < s.batch; ++b) {
      const float* o = gates + b * layout.width + layout.column(kLstmOutputGate);
      float* hb = hidden + static_cast<int64_t>(b) * s.cell;
      for (int32_t k = 0; k < s.cell; ++k) hb[k] *= o[k];
    }

    if (w.projection != nullptr) {
      for (int32_t b = 0; b < s.batch; ++b) {
        float* hb = h + static_cast<int64_t>(b) * s.output;
        if (w.projectionBias != nullptr) {
          std::memcpy(hb, w.projectionBias, sizeof(float) * static_cast<size_t>(s.output));
        } else {
          std::fill_n(hb, s.output, 0.0f);
        }
      }
      stepProduct(s.batch, s.output, s.cell, hidden, s.cell, projT, s.output, h, s.output, true);
      clip(h, stepOutputs, options.projectionClip);
    } else {
      std::memcpy(h, hidden, sizeof(float) * static_cast<size_t>(cells));
    }
    std::memcpy(buffers.output + t * stepOutputs, h, sizeof(float) * static_cast<size_t>(stepOutputs));
  }

  if (s.time == 0) return;
  copyGateRows(s, layout, gates, kLstmInputGate, buffers.gateOutputs[0]);
  copyGateRows(s, layout, gates, kLstmForgetGate, buffers.gateOutputs[1]);
  if (buffers.gateOutputs[2] != nullptr) {
    std::memcpy(buffers.gateOutputs[2], hidden, sizeof(float) * static_cast<size_t>(cells));
  }
  copyGateRows(s, layout, gates, kLstmOutputGate, buffers.gateOutputs[3]);
  copyGateRows(s, layout, gates, kLstmOutputGate, buffers.gateOutputs[4]);
}

namespace {

// The GRU's buffers in its scratch: transposed weights of the three gates
// side by side, every step's input products, one step's recurrent products
// and the reset-gated state.
struct GruLayout {
  int64_t width;
  size_t inputWeights, recurrentWeights, inputProducts, stepGates, resetState, total;

  explicit GruLayout(const GruShape& s) {
    width = static_cast<int64_t>(kGruGates) * s.hidden;
    const auto w = static_cast<size_t>(width);
    const auto batch = static_cast<size_t>(s.batch);
    inputWeights = 0;
    recurrentWeights = inputWeights + static_cast<size_t>(s.input) * w;
    inputProducts = recurrentWeights + static_cast<size_t>(s.hidden) * w;
    stepGates = inputProducts + static_cast<size_t>(s.time) * batch * w;
    resetState = stepGates + batch * w;
    total = resetState + batch * static_cast<size_t>(s.hidden);
  }
};

}  // namespace

size_t gruScratchFloats(const GruShape& shape) { return GruLayout(shape).total; }

void runGru(const GruShape& s, const GruWeights& w, const GruBuffers& buffers) {
  const GruLayout layout(s);
  const auto width = static_cast<int32_t>(layout.width);
  const int32_t H = s.hidden;
  float* wxT = buffers.scratch + layout.inputWeights;
  float* rT = buffers.scratch + layout.recurrentWeights;
  float* xg = buffers.scratch + layout.inputProducts;
  float* gates = buffers.scratch + layout.stepGates;
  float* resetState = buffers.scratch + layout.resetState;

  for (int32_t g = 0; g < kGruGates; ++g) {
    transposeInto(wxT, width, static_cast<int64_t>(g) * H, w.inputWeights[g], H, s.input);
    transposeInto(rT, width, static_cast<int64_t>(g) * H, w.recurrentWeights[g], H, H);
  }
  multiply(s.time * s.batch, width, s.input, buffers.input, s.input, wxT, width, xg, width, false);

  const int64_t stepOutputs = static_cast<int64_t>(s.batch) * H;
  const float* h = buffers.initialState;
  for (int32_t t = 0; t < s.time; ++t) {
    const float* products = xg + static_cast<int64_t>(t) * s.batch * width;
    float* out = buffers.output + t * stepOutputs;
    // Update and reset gates: one product for both.
    stepProduct(s.batch, 2 * H, H, h, H, rT, width, gates, width, false);
    for (int32_t b = 0; b < s.batch; ++b) {
      float* row = gates + b * layout.width;
      const float* x = products + b * layout.width;
      for (int32_t g : {kGruUpdateGate, kGruResetGate}) {
        float* z = row + g * H;
        for (int32_t k = 0; k < H; ++k) z[k] = (x[g * H + k] + w.inputBias[g][k]) + (z[k] + w.recurrentBias[g][k]);
        applyActivation(kTfLiteActSigmoid, z, H);
      }
      const float* r = row + kGruResetGate * H;
      const float* hb = h + static_cast<int64_t>(b) * H;
      float* rh = resetState + static_cast<int64_t>(b) * H;
      for (int32_t k = 0; k < H; ++k) rh[k] = r[k] * hb[k];
    }
    // The candidate's recurrent product sees the reset-gated state.
    stepProduct(s.batch, H, H, resetState, H, rT + kGruCandidate * H, width, gates + kGruCandidate * H, width, false);
    for (int32_t b = 0; b < s.batch; ++b) {
      float* row = gates + b * layout.width;
      const float* x = products + b * layout.width + kGruCandidate * H;
      float* n = row + kGruCandidate * H;
      for (int32_t k = 0; k < H; ++k) {
        n[k] = (x[k] + w.inputBias[kGruCandidate][k]) + (n[k] + w.recurrentBias[kGruCandidate][k]);
      }
      applyActivation(kTfLiteActTanh, n, H);
      const float* z = row + kGruUpdateGate * H;
      const float* hb = h + static_cast<int64_t>(b) * H;
      float* ob = out + static_cast<int64_t>(b) * H;
      for (int32_t k = 0; k < H; ++k) ob[k] = z[k] * hb[k] + (1.0f - z[k]) * n[k];
    }
    h = out;
  }
  if (s.time == 0) {
    std::memcpy(buffers.finalState, buffers.initialState, sizeof(float) * static_cast<size_t>(stepOutputs));
  } else if (buffers.finalState != h) {
    std::memcpy(buffers.finalState, h, sizeof(float) * static_cast<size_t>(stepOutputs));
  }
}

}  // namespace tflite::ops::custom
