// The gru kernel on the fake context at the edges the API cannot reach:
// an input width of 0 (every gate from the state alone; the scratch areas
// must not overlap or run past the buffer) and a sequence of no steps (the
// final state is the initial one). Reference: the cell as plain loops.
#include "CPU/CpuCustomOp/Gru.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace ume::test {
namespace {

// One sequence gives the number of time steps, batch rows, input width and hidden width. Time or
// input may be 0 to reach the kernel's edges.
struct GruCase {
  const char* label;
  int time, batch, input, hidden;
};

// Fills count values with scale * sin(phase + 0.7k), so each tensor gets its own values from its
// phase. For k = 0, phase 0.1 and scale 1 this gives about 0.0998.
std::vector<float> spread(size_t count, float scale, float phase) {
  std::vector<float> values(count);
  for (size_t k = 0; k < count; ++k) values[k] = scale * std::sin(phase + 0.7f * static_cast<float>(k));
  return values;
}

// Sizes are asserted first so the loop never reads past the shorter vector. Each element may
// differ by 2e-5 plus 1e-4 of the expected value's magnitude.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* label) {
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k], expected[k], 2e-5f + 1e-4f * std::fabs(expected[k])) << label << " element " << k;
  }
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// weights[0..2] input weights, [3..5] recurrent, [6..8] input biases,
// [9..11] recurrent biases, gates in the order update, reset, candidate.
void reference(const GruCase& c, const std::vector<float>& x, const std::vector<std::vector<float>>& w,
               std::vector<float> h, std::vector<float>& out, std::vector<float>& final) {
  // A time of 0 skips the loop, leaving out empty and final equal to the initial state.
  const int H = c.hidden, I = c.input;
  for (int t = 0; t < c.time; ++t) {
    std::vector<float> next(h.size());
    for (int b = 0; b < c.batch; ++b) {
      // x is laid out [time][batch][input]. With an input width of 0 this pointer is never read,
      // because affine's loop then runs zero times.
      const float* xb = x.data() + (t * c.batch + b) * I;
      const float* hb = h.data() + b * H;
      // Multiplies row j of a row-major [rows][width] weight matrix by v. A width of 0 gives 0,
      // leaving the gate only its biases and its recurrent term.
      auto affine = [](const float* v, int width, const std::vector<float>& weights, int j) {
        float sum = 0;
        for (int k = 0; k < width; ++k) sum += weights[j * width + k] * v[k];
        return sum;
      };
      // The reset gate is computed for every unit before the candidate, because the candidate's
      // recurrent term reads r * h across all H units.
      std::vector<float> r(H);
      for (int j = 0; j < H; ++j) {
        r[j] = sigmoid(affine(xb, I, w[1], j) + w[7][j] + affine(hb, H, w[4], j) + w[10][j]);
      }
      std::vector<float> rh(H);
      for (int j = 0; j < H; ++j) rh[j] = r[j] * hb[j];
      for (int j = 0; j < H; ++j) {
        const float z = sigmoid(affine(xb, I, w[0], j) + w[6][j] + affine(hb, H, w[3], j) + w[9][j]);
        const float n = std::tanh(affine(xb, I, w[2], j) + w[8][j] + affine(rh.data(), H, w[5], j) + w[11][j]);
        next[b * H + j] = z * hb[j] + (1 - z) * n;
      }
    }
    // The new state replaces h only after every row is done. Appending each step's state gives out
    // the layout [time][batch][hidden].
    h = next;
    out.insert(out.end(), h.begin(), h.end());
  }
  final = h;
}

TEST(GruKernel, EdgesOfTheSequence) {
  const GruCase cases[] = {
      {"no input features", 3, 2, 0, 3},
      {"no steps", 0, 2, 2, 3},
      {"one feature, one row", 2, 1, 1, 4},
  };
  for (const GruCase& c : cases) {
    const int H = c.hidden, I = c.input;
    std::vector<float> x = spread(static_cast<size_t>(c.time * c.batch * I), 1.0f, 0.1f);
    std::vector<std::vector<float>> w;
    // The twelve weight vectors follow the order the reference reads them: three [H, I] input
    // matrices, three [H, H] recurrent matrices and six bias vectors, each with its own phase.
    for (int g = 0; g < 3; ++g) w.push_back(spread(static_cast<size_t>(H * I), 0.5f, 1.0f + g));
    for (int g = 0; g < 3; ++g) w.push_back(spread(static_cast<size_t>(H * H), 0.5f, 2.0f + g));
    for (int g = 0; g < 6; ++g) w.push_back(spread(static_cast<size_t>(H), 0.3f, 3.0f + g));
    std::vector<float> h0 = spread(static_cast<size_t>(c.batch * H), 0.5f, 5.0f);
    // Outputs start at -7 so any element the kernel leaves unwritten fails the comparison.
    std::vector<float> out(static_cast<size_t>(c.time * c.batch * H), -7.0f);
    std::vector<float> final(static_cast<size_t>(c.batch * H), -7.0f);

    tflite::ops::custom::GruParams params{1, 0};
    KernelRun run(tflite::ops::custom::Register_GRU(), &params);
    std::vector<int> inputs = {run.host.addFloatTensor({c.time, c.batch, I}, x.data())};
    for (int g = 0; g < 3; ++g) inputs.push_back(run.host.addFloatTensor({H, I}, w[g].data()));
    for (int g = 3; g < 6; ++g) inputs.push_back(run.host.addFloatTensor({H, H}, w[g].data()));
    for (int g = 6; g < 12; ++g) inputs.push_back(run.host.addFloatTensor({H}, w[g].data()));
    inputs.push_back(run.host.addFloatTensor({1, c.batch, H}, h0.data()));
    const int output = run.host.addFloatTensor({c.time, c.batch, H}, out.data());
    const int state = run.host.addFloatTensor({1, c.batch, H}, final.data());
    // The fourteen inputs follow the reference's layout: the sequence, then the twelve weight and
    // bias tensors, then the initial state.
    run.host.setInputs({inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5], inputs[6], inputs[7],
                        inputs[8], inputs[9], inputs[10], inputs[11], inputs[12], inputs[13]});
    run.host.setOutputs({output, state});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << c.label << ": " << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << c.label << ": " << run.lastMessage();

    std::vector<float> expectedOut, expectedFinal;
    // For "no steps" expectedFinal is h0, so the kernel must still write the initial state to its
    // final-state output.
    reference(c, x, w, h0, expectedOut, expectedFinal);
    expectNear(out, expectedOut, c.label);
    expectNear(final, expectedFinal, c.label);
  }
}

// Every tensor reads the same 16 floats. Only the shapes matter, because prepare must refuse
// before any value is used.
TEST(GruKernel, RefusesWeightsOfAnotherShape) {
  const int T = 1, B = 1, I = 2, H = 2;
  std::vector<float> values(16, 0.1f);
  tflite::ops::custom::GruParams params{1, 0};
  KernelRun run(tflite::ops::custom::Register_GRU(), &params);
  std::vector<int> inputs = {run.host.addFloatTensor({T, B, I}, values.data())};
  inputs.push_back(run.host.addFloatTensor({H, I}, values.data()));
  // This tensor has one column too many, and the refusal reports the width found against the input
  // width: 3 against 2.
  inputs.push_back(run.host.addFloatTensor({H, I + 1}, values.data()));  // reset-gate input weights
  inputs.push_back(run.host.addFloatTensor({H, I}, values.data()));
  for (int g = 0; g < 3; ++g) inputs.push_back(run.host.addFloatTensor({H, H}, values.data()));
  for (int g = 0; g < 6; ++g) inputs.push_back(run.host.addFloatTensor({H}, values.data()));
  inputs.push_back(run.host.addFloatTensor({1, B, H}, values.data()));
  std::vector<float> out(4), state(4);
  const int output = run.host.addFloatTensor({T, B, H}, out.data());
  const int final = run.host.addFloatTensor({1, B, H}, state.data());
  run.host.setInputs({inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5], inputs[6], inputs[7], inputs[8],
                      inputs[9], inputs[10], inputs[11], inputs[12], inputs[13]});
  run.host.setOutputs({output, final});
  EXPECT_EQ(run.prepare(), kTfLiteError);
  EXPECT_NE(run.lastMessage().find("input_weight->dims->data[1] != n_input (3 != 2)"), std::string::npos)
      << run.lastMessage();
}

}  // namespace
}  // namespace ume::test
