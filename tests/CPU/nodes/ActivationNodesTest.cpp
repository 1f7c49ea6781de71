// The activation node classes: the blocks configure fills and the kernel it
// binds (the core's accept-all support check stands in for validation, so
// op configs the validators would refuse reach configure here).
#include "CPU/nodes/ActivationNodes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CPU/CpuCustomOp/Elu.hpp"
#include "CPU/CpuCustomOp/Gelu.hpp"
#include "CPU/CpuCustomOp/HardSigmoid.hpp"
#include "CPU/CpuCustomOp/Relu.hpp"
#include "CPU/CpuCustomOp/Sigmoid.hpp"
#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/OpTypeRegistry.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"
#include "TfLiteCompat/BuiltinActivations.hpp"

namespace ume::cpu::test {
namespace {

namespace custom = tflite::ops::custom;

// Takes the value as raw bits, so a negative int32 such as -5 goes in through
// static_cast<uint32_t> and must be read back as signed according to the INT_32 type tag.
Ume_Param_t scalar(const char* name, Ume_DataType_t type, uint32_t bits) { return scalarBitsParam(name, type, bits); }

// Holds a graph with one float32 input and one float32 output of the same dims, plus a builder
// that already names them. Tests change params or inputs on the builder before calling create.
struct UnaryConfig {
  GraphHarness harness;
  OpConfigBuilder builder;
  explicit UnaryConfig(std::vector<uint32_t> dims) {
    builder.name = "op";
    builder.inputs.push_back(idRecord(harness.addTensor({"in", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, dims})));
    builder.outputs.push_back(
        idRecord(harness.addTensor({"out", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, dims})));
  }
  // Sets the op type, then builds from the builder as it stands at that moment. Any edits to
  // params or inputs must therefore come before this call.
  template <typename Node>
  NodeResult create(const char* type) {
    builder.type = type;
    return createNode<Node>(builder.build(), harness.graphHandle);
  }
};

// Casts the created node to the concrete type the caller names. Every use follows an ASSERT that
// the status is UME_SUCCESS, so result.value holds a node.
template <typename Node>
const auto& paramsOf(const NodeResult& result) {
  return static_cast<const Node&>(*result.value).getParams();
}

// A negative axis is counted from the end using the rank, which is 4 here. So -1 gives 3 and -4
// gives 0, while -5 gives -1. With no params, axis defaults to the last dimension and beta to 1.0.
TEST(ActivationNodes, SoftmaxAxisCountsNegativeValuesFromTheEnd) {
  struct AxisCase {
    const char* label;
    std::vector<Ume_Param_t> params;
    int32_t axis;
    double beta;
  };
  // The int32 beta of 2 must come out as the double 2.0. The float -1.0 case checks that the sign
  // survives when the axis arrives as a float.
  const AxisCase cases[] = {
      {"default: the last of four", {}, 3, 1.0},
      {"uint32 1", {scalar("axis", UME_DATATYPE_UINT_32, 1)}, 1, 1.0},
      {"int32 -1", {scalar("axis", UME_DATATYPE_INT_32, static_cast<uint32_t>(-1))}, 3, 1.0},
      // Read unsigned, -1.0 used to become axis 0.
      {"float -1.0", {floatParam("axis", -1.0f)}, 3, 1.0},
      {"int32 -4 is axis 0", {scalar("axis", UME_DATATYPE_INT_32, static_cast<uint32_t>(-4))}, 0, 1.0},
      // Below -rank: handed on, and the kernel refuses it at prepare.
      {"int32 -5 stays negative", {scalar("axis", UME_DATATYPE_INT_32, static_cast<uint32_t>(-5))}, -1, 1.0},
      {"beta int32 2", {scalar("beta", UME_DATATYPE_INT_32, 2)}, 3, 2.0},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.label);
    UnaryConfig config({1, 2, 3, 4});
    config.builder.params = c.params;
    const NodeResult result = config.create<UmeNode_TfSoftmax>("Softmax");
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfSoftmax>(result).axis, c.axis);
    EXPECT_EQ(paramsOf<UmeNode_TfSoftmax>(result).beta, c.beta);
  }
}

// Each code from 0 to 8 must map to a record with that code. The registration is compared by
// pointer identity, along with its default alpha, beta, threshold and whether it needs bounds.
TEST(ActivationNodes, NeuronOperationTable) {
  struct Row {
    uint32_t code;
    TfLiteRegistration* registration;
    float alpha, beta, threshold;
    bool requiresBounds;
  };
  const Row rows[] = {
      {0, custom::Register_ELU_NEURON(), 1.0f, 0.0f, 0.0f, false},
      {1, custom::Register_GELU(), 0.0f, 0.0f, 0.0f, false},
      {2, custom::Register_HARD_SIGMOID(), 0.2f, 0.5f, 0.0f, false},
      {3, tflite::ops::builtin::Register_HARD_SWISH(), 0.0f, 0.0f, 0.0f, false},
      {4, custom::Register_RELU(), 0.0f, 0.0f, 0.0f, false},
      {5, custom::Register_RELU_MIN_MAX_NEURON(), 0.0f, 0.0f, 0.0f, true},
      {6, custom::Register_SIGMOID(), 0.0f, 0.0f, 0.0f, false},
      {7, custom::Register_SOFTPLUS_NEURON(), 0.0f, 1.0f, -1.0f, false},
      {8, tflite::ops::builtin::Register_TANH(), 0.0f, 0.0f, 0.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // A null record here would make the dereferences below invalid, so ASSERT stops this row.
    const NeuronOperation* operation = neuronOperation(row.code);
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(operation->code, row.code);
    EXPECT_EQ(operation->registration(), row.registration);
    EXPECT_EQ(operation->alpha, row.alpha);
    EXPECT_EQ(operation->beta, row.beta);
    EXPECT_EQ(operation->threshold, row.threshold);
    EXPECT_EQ(operation->requiresBounds, row.requiresBounds);

    // The node binds the row's record with its defaults.
    UnaryConfig config({4});
    // Only "operation" is given, so alpha, beta and threshold on the node must equal the row's
    // defaults. For example, code 2 should get 0.2 and 0.5.
    config.builder.params = {scalar("operation", UME_DATATYPE_UINT_32, row.code)};
    // The bounded row, code 5, is refused unless both min_value and max_value are present;
    // NeuronRefusals shows the case with only min_value.
    if (row.requiresBounds) {
      config.builder.params.push_back(floatParam("min_value", -1.0f));
      config.builder.params.push_back(floatParam("max_value", 1.0f));
    }
    const NodeResult result = config.create<UmeNode_TfElementWiseNeuron>("ElementWiseNeuron");
    ASSERT_EQ(result.status, UME_SUCCESS);
    auto& node = static_cast<UmeNode_TfElementWiseNeuron&>(*result.value);
    EXPECT_EQ(node.getAdapter()->registration, row.registration);
    EXPECT_EQ(node.getParams().operation, row.code);
    EXPECT_EQ(node.getParams().alpha, row.alpha);
    EXPECT_EQ(node.getParams().beta, row.beta);
    EXPECT_EQ(node.getParams().threshold, row.threshold);
  }
  // Nine rows fill codes 0 to 8, so 9 is the first code with no record.
  EXPECT_EQ(neuronOperation(9), nullptr);
}

// Params are matched by name rather than by position. An explicit alpha of 0.25 replaces code 2's
// default of 0.2, while beta keeps that code's default of 0.5.
TEST(ActivationNodes, NeuronFindsItsOperationByName) {
  UnaryConfig config({4});
  // "alpha" first: its value 0.25 is not the operation code.
  config.builder.params = {floatParam("alpha", 0.25f), scalar("operation", UME_DATATYPE_UINT_32, 2)};
  const NodeResult result = config.create<UmeNode_TfElementWiseNeuron>("ElementWiseNeuron");
  ASSERT_EQ(result.status, UME_SUCCESS);
  auto& node = static_cast<UmeNode_TfElementWiseNeuron&>(*result.value);
  EXPECT_EQ(node.getAdapter()->registration, custom::Register_HARD_SIGMOID());
  EXPECT_EQ(node.getParams().alpha, 0.25f);
  EXPECT_EQ(node.getParams().beta, 0.5f);
}

TEST(ActivationNodes, NeuronRefusals) {
  struct Refusal {
    const char* label;
    std::vector<Ume_Param_t> params;
    Ume_ErrorHandle_t status;
  };
  // An unknown code yields INVALID_NAME. A missing operation, a missing max_value for the clamp,
  // or an unrecognised parameter name each yield INVALID_ARGUMENT.
  const Refusal cases[] = {
      {"code 9", {scalar("operation", UME_DATATYPE_UINT_32, 9)}, UME_GRAPH_ERROR_INVALID_NAME},
      {"no operation", {floatParam("alpha", 1.0f)}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"clamp without max_value",
       {scalar("operation", UME_DATATYPE_UINT_32, 5), floatParam("min_value", 0.0f)},
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"unknown parameter",
       {scalar("operation", UME_DATATYPE_UINT_32, 1), floatParam("gamma", 1.0f)},
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    UnaryConfig config({4});
    config.builder.params = c.params;
    EXPECT_EQ(config.create<UmeNode_TfElementWiseNeuron>("ElementWiseNeuron").status, c.status);
  }
}

// A second input fails creation for every one-input body.
TEST(ActivationNodes, CountChecksOfTheBodies) {
  // Each case is a plain function pointer, and the captureless lambdas below convert to it. This
  // lets one loop drive node types that differ.
  struct CountCase {
    const char* label;
    NodeResult (*create)(UnaryConfig&);
  };
  const CountCase cases[] = {
      {"Relu", [](UnaryConfig& c) { return c.create<UmeNode_TfRelu>("Relu"); }},
      {"Sigmoid", [](UnaryConfig& c) { return c.create<UmeNode_TfSigmoid>("Sigmoid"); }},
      {"Tanh", [](UnaryConfig& c) { return c.create<UmeNode_TfTanh>("Tanh"); }},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.label);
    UnaryConfig config({4});
    // Adds the same input record a second time, so the extra input refers to a real tensor and
    // only the input count is wrong.
    config.builder.inputs.push_back(config.builder.inputs[0]);
    EXPECT_EQ(c.create(config).status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
}

}  // namespace
}  // namespace ume::cpu::test
