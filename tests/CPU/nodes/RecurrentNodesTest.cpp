// The recurrent node classes: the op configs and parameters they refuse at
// creation, and the tensor shapes their kernels refuse at prepare (shapes
// the op validator would already refuse; here the support check accepts
// everything, so the kernels' own checks are what stands between them and
// the data).
#include "CPU/nodes/RecurrentNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

using Dims = std::vector<uint32_t>;
using DimsList = std::vector<Dims>;

// Gru: T 2, B 3, I 4, H 5.
DimsList gruInputs() {
  // Index 0 is the sequence [T, B, I], 1 to 3 are input weights [H, I], 4 to 6 are recurrent
  // weights [H, H], 7 to 12 are six [H] biases, and 13 is the initial state [1, B, H]: 14 inputs
  // in all.
  return {{2, 3, 4}, {5, 4}, {5, 4}, {5, 4}, {5, 5}, {5, 5}, {5, 5}, {5}, {5}, {5}, {5}, {5}, {5}, {1, 3, 5}};
}
DimsList gruOutputs() { return {{2, 3, 5}, {1, 3, 5}}; }

// Lstm with the 12 leading inputs (CIFG, no peephole, no projection):
// T 2, B 3, I 4, cell 5.
DimsList lstmInputs() {
  // Index 0 is the sequence [T, B, I], 1 to 3 are input weights [cell, I], 4 to 6 are recurrent
  // weights [cell, cell], 7 to 9 are [cell] biases, and 10 and 11 are the output and cell states
  // [B, cell].
  return {{2, 3, 4}, {5, 4}, {5, 4}, {5, 4}, {5, 5}, {5, 5}, {5, 5}, {5}, {5}, {5}, {3, 5}, {3, 5}};
}
// The outputs are the sequence [T, B, cell], then the final output state and the final cell state.
DimsList lstmOutputs() { return {{2, 3, 5}, {3, 5}, {3, 5}}; }

TEST(RecurrentNodes, GruParameters) {
  struct Case {
    const char* label;
    const char* name;
    uint32_t value;
    Ume_ErrorHandle_t status;
  };
  const Case cases[] = {
      {"forward", "direction", 0, UME_SUCCESS},
      {"reverse is not run forward", "direction", 1, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"reset after the product", "linear_before_reset", 0, UME_SUCCESS},
      {"reset before the product is not run as after", "linear_before_reset", 1, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"unknown name", "time_major", 1, UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  // A fresh harness per case keeps each configuration's tensors apart.
  for (const Case& c : cases) {
    GraphHarness harness;
    const auto result = NodeConfig::withTensors(harness, gruInputs(), gruOutputs())
                            .scalar(c.name, UME_DATATYPE_UINT_32, c.value)
                            .create<UmeNode_TfGru>("Gru");
    EXPECT_EQ(result.status, c.status) << c.label;
    if (result.status == UME_SUCCESS && std::string(c.name) == "direction") {
      // A direction value of 0 in the config is expected to be stored as 1 in the params.
      EXPECT_EQ(paramsOf<UmeNode_TfGru>(result).direction, 1u) << c.label;
    }
  }
}

TEST(RecurrentNodes, GruTensorCounts) {
  // resize both pads with [5] tensors and truncates, so the tests check one input too few (13) and
  // one too many (15) around the accepted 14.
  for (size_t inputs : {13u, 15u}) {
    GraphHarness harness;
    DimsList in = gruInputs();
    in.resize(inputs, {5});
    EXPECT_EQ(NodeConfig::withTensors(harness, in, gruOutputs()).create<UmeNode_TfGru>("Gru").status,
              UME_GRAPH_ERROR_INVALID_ARGUMENT)
        << inputs << " inputs";
  }
}

TEST(RecurrentNodes, GruPrepareChecksEveryWeight) {
  struct Case {
    const char* label;
    size_t input;
    Dims dims;
    Ume_ErrorHandle_t status;
  };
  const Case cases[] = {
      {"well formed", 0, {2, 3, 4}, UME_SUCCESS},
      {"candidate input weights too narrow", 3, {5, 3}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"reset recurrent weights too short", 5, {4, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"recurrent bias too short", 12, {4}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"state of another batch", 13, {1, 2, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    GraphHarness harness;
    DimsList in = gruInputs();
    in[c.input] = c.dims;
    const auto result = NodeConfig::withTensors(harness, in, gruOutputs()).create<UmeNode_TfGru>("Gru");
    ASSERT_EQ(result.status, UME_SUCCESS) << c.label;
    // Creation accepts the bad shapes; only prepare compares each weight against T 2, B 3, I 4, H
    // 5, for example [5, 3] against the [5, 4] the input width needs.
    EXPECT_EQ(result.value->prepare(), c.status) << c.label;
  }
}

TEST(RecurrentNodes, LstmParameters) {
  // cell_clip_threshold arrives as an int32 3 and is expected as the float 3.0;
  // output_clip_threshold ends up in proj_clip; and the activation is tanh even though no
  // activation parameter is given.
  GraphHarness harness;
  const auto result = NodeConfig::withTensors(harness, lstmInputs(), lstmOutputs())
                          .scalar("direction", UME_DATATYPE_UINT_32, 1)
                          .scalar("cell_clip_threshold", UME_DATATYPE_INT_32, 3)
                          .f32("output_clip_threshold", 0.5f)
                          .scalar("input_gate_qscale", UME_DATATYPE_FLOAT_32, 0)
                          .create<UmeNode_TfLstm>("Lstm");
  ASSERT_EQ(result.status, UME_SUCCESS);
  const TfLiteLSTMParams& params = paramsOf<UmeNode_TfLstm>(result);
  EXPECT_FALSE(params.asymmetric_quantize_inputs);  // backward
  EXPECT_EQ(params.cell_clip, 3.0f);
  EXPECT_EQ(params.proj_clip, 0.5f);
  EXPECT_EQ(params.activation, kTfLiteActTanh);

  // time_major is refused as a named scalar; the time-major flag can only come as an input tensor,
  // as in withFlag below.
  GraphHarness other;
  EXPECT_EQ(NodeConfig::withTensors(other, lstmInputs(), lstmOutputs())
                .scalar("time_major", UME_DATATYPE_BOOL_8, 1)
                .create<UmeNode_TfLstm>("Lstm")
                .status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

// Creation refusals: too few tensors, state outputs that cannot take the
// state's bytes, a time-major flag that is not a constant.
TEST(RecurrentNodes, LstmRefusedAtCreation) {
  struct Case {
    const char* label;
    DimsList inputs;
    DimsList outputs;
    Ume_ErrorHandle_t status;
  };
  // Padding with [5] tensors to 25 inputs puts a one-element tensor at index 24, the time-major
  // flag slot, given here as a plain tensor rather than a constant.
  DimsList withFlag = lstmInputs();
  withFlag.resize(25, {5});
  withFlag[24] = {1};
  // Dropping the last entry removes the cell state input, which leaves 11 inputs.
  DimsList eleven = lstmInputs();
  eleven.pop_back();
  const Case cases[] = {
      {"11 inputs", eleven, lstmOutputs(), UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"2 outputs", lstmInputs(), {{2, 3, 5}, {3, 5}}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"final output state larger than the state",
       lstmInputs(),
       {{2, 3, 5}, {3, 5}, {4, 5}},
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"final cell state smaller than the state",
       lstmInputs(),
       {{2, 3, 5}, {2, 5}, {3, 5}},
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"time-major flag computed at run time", withFlag, lstmOutputs(), UME_COMMON_ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    GraphHarness harness;
    EXPECT_EQ(NodeConfig::withTensors(harness, c.inputs, c.outputs).create<UmeNode_TfLstm>("Lstm").status, c.status)
        << c.label;
  }
}

// Prepare derives T, B and I from the input as the evaluation reads it and
// holds every operand to them.
TEST(RecurrentNodes, LstmPrepareChecksShapes) {
  struct Case {
    const char* label;
    size_t input;
    Dims inputDims;
    size_t output;
    Dims outputDims;
    Ume_ErrorHandle_t status;
  };
  const Case cases[] = {
      {"sequence", 0, {2, 3, 4}, 0, {2, 3, 5}, UME_SUCCESS},
      {"single step", 0, {3, 4}, 0, {3, 5}, UME_SUCCESS},
      {"rank 4", 0, {1, 2, 3, 4}, 0, {1, 2, 3, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"input wider than the weights", 0, {2, 3, 6}, 0, {2, 3, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"batch-major reading of the states", 0, {3, 2, 4}, 0, {3, 2, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"output of one step for a sequence", 0, {2, 3, 4}, 0, {3, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"output one step short", 0, {2, 3, 4}, 0, {1, 3, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"cell weights of another width", 2, {5, 3}, 0, {2, 3, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"forget bias too long", 7, {6}, 0, {2, 3, 5}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  // Each case replaces one input and one output, so the sequence cases keep the output's T in step
  // with the input's T.
  for (const Case& c : cases) {
    GraphHarness harness;
    DimsList in = lstmInputs();
    DimsList out = lstmOutputs();
    in[c.input] = c.inputDims;
    out[c.output] = c.outputDims;
    const auto result = NodeConfig::withTensors(harness, in, out).create<UmeNode_TfLstm>("Lstm");
    ASSERT_EQ(result.status, UME_SUCCESS) << c.label;
    EXPECT_EQ(result.value->prepare(), c.status) << c.label;
  }
}

// Gate outputs receive [batch, cell] values each.
TEST(RecurrentNodes, LstmPrepareChecksGateOutputs) {
  // Padding the outputs to 8 adds five [3, 5] gate outputs; only the last one varies, and [3, 4]
  // is one column narrower than the cell.
  for (const auto& [dims, status] : std::vector<std::pair<Dims, Ume_ErrorHandle_t>>{
           {{3, 5}, UME_SUCCESS}, {{3, 4}, UME_GRAPH_ERROR_INVALID_ARGUMENT}}) {
    GraphHarness harness;
    DimsList out = lstmOutputs();
    out.resize(8, {3, 5});
    out[7] = dims;
    const auto result = NodeConfig::withTensors(harness, lstmInputs(), out).create<UmeNode_TfLstm>("Lstm");
    ASSERT_EQ(result.status, UME_SUCCESS);
    // dims[1] in the failure message is the gate output width being tried.
    EXPECT_EQ(result.value->prepare(), status) << dims[1];
  }
}

}  // namespace
}  // namespace ume::cpu::test
