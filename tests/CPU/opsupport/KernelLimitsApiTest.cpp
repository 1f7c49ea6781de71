// The kernels' limits through the loaded library: a config that no
// execute could run is refused when the node is added, with the answer
// backendValidateOpConfig gives, and the configs next to it compute.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

TensorSpec typed(TensorSpec spec, Ume_DataType_t dataType) {
  spec.dataType = dataType;
  return spec;
}

TensorSpec tensorU32(std::string name, std::vector<uint32_t> dims, const std::vector<uint32_t>& values) {
  TensorSpec spec = typed(tensorI32(std::move(name), std::move(dims), {}), UME_DATATYPE_UINT_32);
  spec.data = toBytes(values);
  return spec;
}

TensorSpec staticI32(std::string name, std::vector<uint32_t> dims, const std::vector<int32_t>& values) {
  return tensorI32(std::move(name), std::move(dims), values).as(UME_TENSOR_TYPE_STATIC);
}

TensorSpec outputOfType(std::string name, Ume_DataType_t dataType, std::vector<uint32_t> dims) {
  return typed(outputF32(std::move(name), std::move(dims)), dataType);
}

// ConstantOfShape of `shape` into a float output of `dims`, value 1.5.
OpCase constantOfShape(std::vector<uint32_t> shape, std::vector<uint32_t> dims) {
  const uint32_t length = static_cast<uint32_t>(shape.size());
  return {"ConstantOfShape",
          {scalarF32("value", 1.5f)},
          {tensorU32("shape", {length}, shape).as(UME_TENSOR_TYPE_STATIC)},
          {outputF32("out", std::move(dims))}};
}

OpCase gather(const std::vector<int32_t>& indices) {
  return {"Gather",
          {scalarI32("axis", 0)},
          {tensorF32("data", {3, 2}, {0, 1, 2, 3, 4, 5}),
           staticI32("indices", {static_cast<uint32_t>(indices.size())}, indices)},
          {outputF32("out", {static_cast<uint32_t>(indices.size()), 2})}};
}

// GatherElements along axis 0 of data 0, 1, 2, ... of `dims`, by indices
// of the same shape that read the data reversed along that axis.
OpCase gatherElements(const std::vector<uint32_t>& dims, Ume_DataType_t indexType = UME_DATATYPE_INT_32) {
  size_t count = 1;
  for (uint32_t d : dims) count *= d;
  std::vector<float> data(count);
  std::vector<int32_t> indices(count);
  const size_t inner = count / dims[0];
  for (size_t i = 0; i < count; ++i) {
    data[i] = static_cast<float>(i);
    indices[i] = static_cast<int32_t>(dims[0] - 1 - i / inner);
  }
  return {"GatherElements",
          {scalarU32("axis", 0)},
          {tensorF32("data", dims, data), typed(tensorI32("indices", dims, indices), indexType)},
          {outputF32("out", dims)}};
}

std::vector<float> reversedRows(const std::vector<uint32_t>& dims) {
  size_t count = 1;
  for (uint32_t d : dims) count *= d;
  const size_t inner = count / dims[0];
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>((dims[0] - 1 - i / inner) * inner + i % inner);
  }
  return out;
}

const std::vector<int32_t> kNeuronInput{-5, 0, 3, 9};

// RELU_MIN_MAX (5) clamps to [0, 6].
OpCase neuronOnInt32(uint32_t operation) {
  std::vector<ParamSpec> params{scalarU32("operation", operation)};
  if (operation == 5) {
    params.push_back(scalarF32("min_value", 0.0f));
    params.push_back(scalarF32("max_value", 6.0f));
  }
  return {"ElementWiseNeuron",
          params,
          {tensorI32("in", {4}, kNeuronInput)},
          {outputOfType("out", UME_DATATYPE_INT_32, {4})}};
}

// Dequantize of uint32 fixed-point data [2, 2]; per axis along 1 when
// `perAxis`, else one scale of 0.5 and zero point 4.
OpCase dequantizeUint32(bool perAxis) {
  TensorSpec in = typed(tensorI32("in", {2, 2}, {}), UME_DATATYPE_UFIXED_POINT_32);
  in.data = toBytes(std::vector<uint32_t>{10, 4000000000u, 4, 7});
  if (perAxis) {
    in.quantizedPerAxis(1, {0.5f, 0.25f}, {-4, 0});
  } else {
    in.quantized(0.5f, -4);
  }
  return {"Dequantize", {}, {in}, {outputF32("out", {2, 2})}};
}

// The op beside a Relu of its own application input, so that a graph
// whose op reads STATIC tensors only still has an input to execute with.
GraphCase withSideInput(const OpCase& op) {
  GraphCase g = op.toGraph();
  g.tensors.push_back(tensorF32("side_in", {2}, {-1.0f, 1.0f}));
  g.tensors.push_back(outputF32("side_out", {2}));
  g.nodes.push_back({"side", "Relu", {}, {"side_in"}, {"side_out"}});
  return g;
}

// int32 [2] divided by a STATIC divisor.
OpCase divideInt32(const std::vector<int32_t>& divisor) {
  return {"ElementWiseDivide",
          {},
          {tensorI32("a", {2}, {9, -8}), staticI32("b", {2}, divisor)},
          {outputOfType("out", UME_DATATYPE_INT_32, {2})}};
}

// uint8 [2] (scale 0.5, zero point 128) divided by a STATIC divisor of
// the same record: stored 0 is the real value -64.
OpCase divideUint8(const std::vector<uint8_t>& divisor) {
  return {
      "ElementWiseDivide",
      {},
      {tensorU8("a", {2}, {160, 96}, 0.5f, -128), tensorU8("b", {2}, divisor, 0.5f, -128).as(UME_TENSOR_TYPE_STATIC)},
      {outputU8("out", {2}, 0.5f, -128)}};
}

// ScatterElements of updates (9, 8) into data [1, 4] at STATIC indices
// (1, 3) along `axis`.
OpCase scatterElements(uint32_t axis) {
  return {"ScatterElements",
          {scalarU32("axis", axis)},
          {tensorF32("data", {1, 4}, {1, 2, 3, 4}), staticI32("indices", {1, 2}, {1, 3}),
           tensorF32("updates", {1, 2}, {9, 8})},
          {outputF32("out", {1, 4})}};
}

struct LimitCase {
  const char* label;
  OpCase op;
  // The output of every execute, as float or int32 bytes; none: the
  // config is refused when the node is added.
  std::optional<std::vector<uint8_t>> output;
};

TEST(KernelLimitsApi, ConfigsNoExecuteCouldRunAreRefusedWhenAdded) {
  const auto floats = [](const std::vector<float>& v) { return std::optional<std::vector<uint8_t>>(toBytes(v)); };
  const auto ints = [](const std::vector<int32_t>& v) { return std::optional<std::vector<uint8_t>>(toBytes(v)); };
  const std::nullopt_t refused = std::nullopt;
  const std::vector<LimitCase> cases = {
      {"ConstantOfShape, STATIC shape (2, 3) into [2, 4]", constantOfShape({2, 3}, {2, 4}), refused},
      {"ConstantOfShape, STATIC shape (4, 2) into [2, 4]", constantOfShape({4, 2}, {2, 4}), refused},
      {"ConstantOfShape, STATIC shape (2, 4) into [2, 4]", constantOfShape({2, 4}, {2, 4}),
       floats(std::vector<float>(8, 1.5f))},
      {"Gather, STATIC index -1", gather({-1}), refused},
      {"Gather, STATIC indices (2, -3)", gather({2, -3}), refused},
      {"Gather, STATIC indices (2, 0)", gather({2, 0}), floats({4, 5, 0, 1})},
      {"GatherElements, rank 1", gatherElements({3}), refused},
      {"GatherElements, rank 5", gatherElements({2, 1, 1, 2, 2}), refused},
      {"GatherElements, uint32 indices", gatherElements({2, 3}, UME_DATATYPE_UINT_32), refused},
      {"GatherElements, rank 2", gatherElements({2, 3}), floats(reversedRows({2, 3}))},
      {"GatherElements, rank 4", gatherElements({2, 1, 2, 2}), floats(reversedRows({2, 1, 2, 2}))},
      {"ElementWiseNeuron int32, ELU", neuronOnInt32(0), refused},
      {"ElementWiseNeuron int32, GELU", neuronOnInt32(1), refused},
      {"ElementWiseNeuron int32, HARD_SIGMOID", neuronOnInt32(2), refused},
      {"ElementWiseNeuron int32, HARD_SWISH", neuronOnInt32(3), refused},
      {"ElementWiseNeuron int32, RELU", neuronOnInt32(4), refused},
      {"ElementWiseNeuron int32, SIGMOID", neuronOnInt32(6), refused},
      {"ElementWiseNeuron int32, SOFTPLUS", neuronOnInt32(7), refused},
      {"ElementWiseNeuron int32, TANH", neuronOnInt32(8), refused},
      {"ElementWiseNeuron int32, RELU_MIN_MAX", neuronOnInt32(5), ints({0, 0, 3, 6})},
      {"Divide int32, STATIC divisor (2, 0)", divideInt32({2, 0}), refused},
      {"Divide int32, STATIC divisor (2, -4)", divideInt32({2, -4}), ints({4, 2})},
      {"Divide uint8, STATIC divisor of stored 0", divideUint8({0, 136}), refused},
      // 16 / 4 and -16 / 4 at scale 0.5 around 128.
      {"Divide uint8, STATIC divisor 4", divideUint8({136, 136}), std::optional(std::vector<uint8_t>{136, 120})},
      {"ScatterElements, STATIC indices (1, 3) along an axis of 1", scatterElements(0), refused},
      {"ScatterElements, STATIC indices (1, 3) along an axis of 4", scatterElements(1), floats({1, 9, 3, 8})},
      {"Dequantize uint32, record along axis 1", dequantizeUint32(true), refused},
      // (q - 4) * 0.5 in double, then float.
      {"Dequantize uint32, one scale", dequantizeUint32(false), floats({3.0f, 1999999998.0f, 0.0f, 1.5f})},
  };
  RunOptions options;
  options.validateNodes = true;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runGraph(withSideInput(c.op), options);
    ASSERT_FALSE(r.validations.empty()) << r.describe();
    EXPECT_EQ(r.validations[0].first, "op");
    EXPECT_EQ(r.validations[0].second, r.status("graphAddNode op")) << "the two paths disagree";
    if (!c.output) {
      EXPECT_EQ(r.status("graphAddNode op"), UME_BACKEND_ERROR_NOT_SUPPORTED) << r.describe();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.describe();
    ASSERT_EQ(r.outputs.size(), 2u);
    for (const std::vector<std::vector<uint8_t>>& run : r.outputs) EXPECT_EQ(run[0], *c.output);
  }
}

// Values that arrive with each execute stay the execute's to refuse, on
// every execute alike.
TEST(KernelLimitsApi, ApplicationIndicesAreStillCheckedWhenTheyArrive) {
  OpCase op = gather({-1});
  op.inputs[1].type = UME_TENSOR_TYPE_APP_WRITE;
  const RunResult r = runOp(op);
  EXPECT_EQ(r.status("graphAddNode op"), UME_SUCCESS) << r.describe();
  EXPECT_EQ(r.status("graphFinalize"), UME_SUCCESS) << r.describe();
  EXPECT_NE(r.status("graphExecute 1"), UME_SUCCESS) << r.describe();
}

}  // namespace
}  // namespace ume::test
