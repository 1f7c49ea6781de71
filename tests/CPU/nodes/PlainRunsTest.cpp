// The plain runs nodes describe: on a finalized graph, each function over
// buffers holding the node's inputs gives the bytes the node's execute gave;
// nodes whose run the function could not give exactly describe none.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/LayoutNodes.hpp"
#include "CPU/nodes/XnnPackActivationNodes.hpp"
#include "CPU/nodes/XnnPackElementWiseNodes.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/PlainRun.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeConfig.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// One tensor of a case. In build, the name "out" makes the graph's readable result, non-empty
// bytes make an input the app writes, and any other operand stays a native tensor. A scale of 0
// means unquantized.
struct Operand {
  std::string name;
  Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32;
  std::vector<uint32_t> dims;
  std::vector<uint8_t> bytes;  // empty for an output
  // Scale-offset quantization when scale is not 0.
  float scale = 0.0f;
  int32_t offset = 0;
};

using Join = std::shared_ptr<IUmeNode> (*)(GraphHarness&, OpConfigBuilder&, uint64_t, Ume_ErrorHandle_t*);

// One node of the node class `join` makes, with an activation's clamp fused
// as fusion folds it in when `fused`.
struct Step {
  // Creates the node from the harness, the filled builder, a node id and a status handle it sets.
  Join join;
  std::string type;
  std::vector<std::pair<const char*, float>> floatParams;
  std::vector<std::pair<const char*, uint32_t>> u32Params;
  std::vector<std::string> inputs;
  std::string output;
  // When set, fuseActivation(fusedLower, fusedUpper) runs on the created node before the graph is
  // finalized, as fusion would fold in a clamp.
  bool fused = false;
  float fusedLower = 0.0f;
  float fusedUpper = 0.0f;
};

struct PlainCase {
  const char* label;
  std::vector<Operand> operands;  // in creation order; "out" is the graph's result
  std::vector<Step> steps;
  // The value describePlainRun must return for this case's node.
  bool describes;
};

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  // The copy is skipped for no values, since data() of an empty vector may be null.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

size_t byteCount(const Operand& operand) {
  // Four bytes per element for float and one for any other type (only the 8-bit type is used
  // here); for example float {4, 8} is 4 * 32 = 128 bytes.
  size_t count = operand.dataType == UME_DATATYPE_FLOAT_32 ? sizeof(float) : 1;
  for (uint32_t d : operand.dims) count *= d;
  return count;
}

// A float of every kind a clamp or sum treats apart, then a ramp.
std::vector<float> awkwardFloats(size_t count, float step) {
  // FLT_MIN / 8 lies below the smallest normal float, so it is a denormal.
  const float denormal = FLT_MIN / 8;
  std::vector<float> values = {NAN,       -NAN,    INFINITY, -INFINITY, 0.0f,    -0.0f,    denormal,
                               -denormal, FLT_MIN, FLT_MAX,  -FLT_MAX,  3e38f,   -3e38f,   6.0f,
                               -1.0f,     1.0f,    0.5f,     -0.5f,     FLT_MIN, -FLT_MIN, 7.25f};
  // The list holds 21 special values; the ramp fills indices from 21 on with -9 + step * i, so
  // with step 0.625 it starts at 4.125. resize also cuts the specials short for tensors under 21
  // elements.
  for (size_t i = values.size(); i < count; ++i) values.push_back(-9.0f + step * static_cast<float>(i));
  values.resize(count);
  return values;
}

Operand floats(const char* name, std::vector<uint32_t> dims, float step) {
  size_t count = 1;
  for (uint32_t d : dims) count *= d;
  return {name, UME_DATATYPE_FLOAT_32, dims, bytesOf(awkwardFloats(count, step))};
}

Operand floatOutput(const char* name, std::vector<uint32_t> dims) { return {name, UME_DATATYPE_FLOAT_32, dims, {}}; }

Operand bytes(const char* name, std::vector<uint32_t> dims, float scale, int32_t offset) {
  size_t count = 1;
  for (uint32_t d : dims) count *= d;
  std::vector<uint8_t> values(count);
  // The cast keeps the low byte of i * 37 + 11, giving 11, 48, 85 and so on, wrapping past 255.
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint8_t>(i * 37 + 11);
  return {name, UME_DATATYPE_UFIXED_POINT_8, dims, values, scale, offset};
}

Operand byteOutput(const char* name, std::vector<uint32_t> dims, float scale, int32_t offset) {
  return {name, UME_DATATYPE_UFIXED_POINT_8, dims, {}, scale, offset};
}

// The case's graph: one node, built, finalized and executed.
class PlainRunGraph {
public:
  explicit PlainRunGraph(const PlainCase& c) : m_case(c) {}

  void build() {
    for (const Operand& operand : m_case.operands) {
      TensorSpec spec{operand.name, UME_TENSOR_TYPE_NATIVE, operand.dataType, operand.dims};
      if (operand.name == "out") {
        spec.type = UME_TENSOR_TYPE_APP_READ;
      } else if (!operand.bytes.empty()) {
        spec.type = UME_TENSOR_TYPE_APP_WRITE;
      }
      Ume_Tensor_t record = makeRecord(spec);
      // Scale-offset quantization is attached only when a scale is set, so float operands carry
      // none.
      if (operand.scale != 0.0f) {
        record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
        record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
        record.v1.quantizeParams.scaleOffsetEncoding = {operand.scale, operand.offset};
      }
      auto tensor = std::make_shared<CpuTensor>();
      // An ASSERT failure here leaves only build(); the test checks HasFatalFailure after calling
      // it.
      ASSERT_EQ(tensor->initGraphTensor(record, h.graph), UME_SUCCESS) << operand.name;
      ASSERT_EQ(h.graph->addTensor(record.v1.id, tensor), UME_SUCCESS) << operand.name;
      m_ids[operand.name] = record.v1.id;
      // The pointer refers into m_case, which must outlive this object.
      m_operands[operand.name] = &operand;
    }
    for (const Step& step : m_case.steps) {
      OpConfigBuilder builder;
      builder.name = step.type + " " + step.output;
      builder.type = step.type;
      for (const auto& [name, value] : step.floatParams)
        addScalar(builder, name, UME_DATATYPE_FLOAT_32, floatBits(value));
      for (const auto& [name, value] : step.u32Params) addScalar(builder, name, UME_DATATYPE_UINT_32, value);
      // A name listed twice binds the same tensor twice, as in the sum of a tensor with itself.
      for (const std::string& input : step.inputs) builder.inputs.push_back(h.recordOf(m_ids.at(input)));
      builder.outputs.push_back(h.recordOf(m_ids.at(step.output)));
      Ume_ErrorHandle_t status = UME_SUCCESS;
      // Node ids count up from 1 in step order.
      const std::shared_ptr<IUmeNode> node = step.join(h, builder, m_nextId++, &status);
      ASSERT_EQ(status, UME_SUCCESS) << builder.name;
      if (step.fused) {
        ASSERT_EQ(node->fuseActivation(step.fusedLower, step.fusedUpper), UME_SUCCESS);
      }
    }
    // Finalize runs once, after every node is created and fused.
    ASSERT_EQ(h.finalize(), UME_SUCCESS);
  }

  // The output bytes of one execute.
  std::vector<uint8_t> execute() {
    // Each input's bytes are copied so execution cannot alter the case. push_back may move the
    // inner vectors, but a moved vector keeps its heap buffer, so the data() pointers already
    // taken stay valid.
    std::vector<std::vector<uint8_t>> inputCopies;
    std::vector<Ume_Tensor_t> inputs;
    for (const Operand& operand : m_case.operands) {
      if (operand.bytes.empty()) continue;
      inputCopies.push_back(operand.bytes);
      inputs.push_back(idRecord(m_ids.at(operand.name), inputCopies.back().data(),
                                static_cast<uint32_t>(inputCopies.back().size())));
    }
    // 0xA5 fills the output first; runPlain fills with 0x5A, so any byte one path leaves unwritten
    // makes the comparison fail.
    std::vector<uint8_t> out(byteCount(*m_operands.at("out")), 0xA5);
    const std::vector<Ume_Tensor_t> outputs = {
        idRecord(m_ids.at("out"), out.data(), static_cast<uint32_t>(out.size()))};
    EXPECT_EQ(h.execute(inputs, outputs), UME_SUCCESS);
    return out;
  }

  // The bytes the plain run writes into an output buffer of other bytes.
  std::vector<uint8_t> runPlain(const PlainRun& run) {
    std::vector<std::vector<uint8_t>> storage;
    // Reserving for the tensor count keeps storage from reallocating while buffers holds its
    // elements' pointers.
    storage.reserve(run.tensors.size());
    std::vector<void*> buffers;
    // The tensor count stands for "no output found".
    size_t outputIndex = run.tensors.size();
    for (size_t i = 0; i < run.tensors.size(); ++i) {
      const Operand* operand = operandOf(run.tensors[i]);
      EXPECT_NE(operand, nullptr) << "tensor " << i << " is none of the case's";
      if (operand == nullptr) return {};
      if (operand->name == "out") {
        // The output gets fresh filled bytes; each input gets its own copy of the operand's bytes,
        // even when it is listed twice.
        storage.emplace_back(byteCount(*operand), 0x5A);
        outputIndex = i;
      } else {
        storage.push_back(operand->bytes);
      }
      buffers.push_back(storage.back().data());
    }
    // With an empty tensor list, size() - 1 wraps to the largest size_t and never equals 0, so the
    // check fails and nothing runs.
    EXPECT_EQ(outputIndex, run.tensors.size() - 1) << "the output is listed last";
    if (outputIndex != run.tensors.size() - 1) return {};
    // The function gets the run's arguments and one buffer pointer per tensor, in run.tensors
    // order.
    run.function(run.arguments, buffers.data());
    return storage[outputIndex];
  }

  // Each case has one step, so the front node is the case's node.
  IUmeNode& node() { return *h.graph->m_nodes.front(); }

private:
  static void addScalar(OpConfigBuilder& builder, const char* name, Ume_DataType_t dataType, uint32_t bits) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = name;
    param.scalarParam.dataType = dataType;
    // The bits go into uint32Value whatever the data type says.
    param.scalarParam.uint32Value = bits;
    builder.params.push_back(param);
  }

  const Operand* operandOf(const CpuTensor* tensor) const {
    for (const auto& [name, id] : m_ids) {
      // A linear search by pointer identity against each registered id; a tensor of none of them
      // gives null.
      if (h.graph->getTensor(id).get() == tensor) return m_operands.at(name);
    }
    return nullptr;
  }

  GraphHarness h;
  const PlainCase& m_case;
  std::map<std::string, uint32_t> m_ids;
  std::map<std::string, const Operand*> m_operands;
  uint64_t m_nextId = 1;
};

TEST(PlainRuns, EachFunctionGivesItsNodesExecuteBytes) {
  const float denormal = FLT_MIN / 8;
  const Join relu = joinNode<XnnPack_Relu>;
  const Join reluMinMax = joinNode<XnnPack_ReluMinMax>;
  const Join add = joinNode<XnnPack_ElementWiseAdd>;
  const Join concat = joinNode<UmeNode_TfConcat>;
  // Three cases expect no description: Relu past 4096 elements, where the pool may share the work;
  // 8-bit Relu; and Concat with an input whose scale differs from the output's. Relu at exactly
  // 4096 elements still describes one.
  const PlainCase cases[] = {
      {"Relu",
       {floats("in", {4, 8}, 0.625f), floatOutput("out", {4, 8})},
       {{relu, "Relu", {}, {}, {"in"}, "out"}},
       true},
      {"Relu6",
       {floats("in", {2, 16}, 0.5f), floatOutput("out", {2, 16})},
       {{reluMinMax, "Relu6", {}, {}, {"in"}, "out"}},
       true},
      {"ReluMinMax [-1, 1]",
       {floats("in", {32}, 0.25f), floatOutput("out", {32})},
       {{reluMinMax, "ReluMinMax", {{"min_value", -1.0f}, {"max_value", 1.0f}}, {}, {"in"}, "out"}},
       true},
      {"ReluMinMax with a denormal lower bound",
       {floats("in", {32}, 0.25f), floatOutput("out", {32})},
       {{reluMinMax, "ReluMinMax", {{"min_value", -denormal}, {"max_value", 3.0f}}, {}, {"in"}, "out"}},
       true},
      {"Relu over one tile exactly",
       {floats("in", {4096}, 0.01f), floatOutput("out", {4096})},
       {{relu, "Relu", {}, {}, {"in"}, "out"}},
       true},
      {"Relu past one tile: the pool may share it",
       {floats("in", {4097}, 0.01f), floatOutput("out", {4097})},
       {{relu, "Relu", {}, {}, {"in"}, "out"}},
       false},
      {"8-bit Relu stays on XNNPACK",
       {bytes("in", {16}, 0.1f, -128), byteOutput("out", {16}, 0.1f, -128)},
       {{relu, "Relu", {}, {}, {"in"}, "out"}},
       false},
      {"float sum",
       {floats("a", {3, 8}, 0.75f), floats("b", {3, 8}, -0.5f), floatOutput("out", {3, 8})},
       {{add, "ElementWiseAdd", {}, {}, {"a", "b"}, "out"}},
       true},
      {"float sum of one tensor with itself",
       {floats("a", {24}, 0.75f), floatOutput("out", {24})},
       {{add, "ElementWiseAdd", {}, {}, {"a", "a"}, "out"}},
       true},
      {"float sum with Relu fused",
       {floats("a", {3, 8}, 0.75f), floats("b", {3, 8}, -0.5f), floatOutput("out", {3, 8})},
       {{add, "ElementWiseAdd", {}, {}, {"a", "b"}, "out", true, 0.0f, INFINITY}},
       true},
      {"float sum with [-2, 5] fused",
       {floats("a", {40}, 0.75f), floats("b", {40}, -0.5f), floatOutput("out", {40})},
       {{add, "ElementWiseAdd", {}, {}, {"a", "b"}, "out", true, -2.0f, 5.0f}},
       true},
      {"Concat along a middle axis",
       {floats("a", {2, 2, 3}, 0.5f), floats("b", {2, 1, 3}, 0.25f), floats("c", {2, 3, 3}, -0.5f),
        floatOutput("out", {2, 6, 3})},
       {{concat, "Concat", {}, {{"axis", 1}}, {"a", "b", "c"}, "out"}},
       true},
      {"Concat along the first axis",
       {floats("a", {1, 4}, 0.5f), floats("b", {3, 4}, 0.25f), floatOutput("out", {4, 4})},
       {{concat, "Concat", {}, {{"axis", 0}}, {"a", "b"}, "out"}},
       true},
      {"Concat along the last axis, one input twice",
       {floats("a", {2, 3}, 0.5f), floatOutput("out", {2, 6})},
       {{concat, "Concat", {}, {}, {"a", "a"}, "out"}},
       true},
      {"8-bit Concat on the output's quantization",
       {bytes("a", {2, 5}, 0.1f, -128), bytes("b", {2, 3}, 0.1f, -128), byteOutput("out", {2, 8}, 0.1f, -128)},
       {{concat, "Concat", {}, {{"axis", 1}}, {"a", "b"}, "out"}},
       true},
      {"8-bit Concat requantizing an input",
       {bytes("a", {2, 5}, 0.1f, -128), bytes("b", {2, 3}, 0.2f, -128), byteOutput("out", {2, 8}, 0.1f, -128)},
       {{concat, "Concat", {}, {{"axis", 1}}, {"a", "b"}, "out"}},
       false},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.label);
    PlainRunGraph graph(c);
    graph.build();
    // build's ASSERT failures only return from build, so the whole test stops here instead of
    // running a half-built graph.
    if (HasFatalFailure()) return;
    // The node executes before it describes its plain run, so the description comes from a graph
    // that has already run.
    const std::vector<uint8_t> executed = graph.execute();
    PlainRun run;
    // The description must be given or withheld exactly as the case says. A withheld one is not
    // run.
    ASSERT_EQ(graph.node().describePlainRun(run), c.describes);
    if (!c.describes) continue;
    ASSERT_NE(run.function, nullptr);
    // Bytes are compared, not floats, so NaN signs, negative zero and denormals must match
    // exactly.
    EXPECT_EQ(graph.runPlain(run), executed);
    // The node's own execute again, after the plain run: one answer.
    EXPECT_EQ(graph.execute(), executed);
  }
}

}  // namespace
}  // namespace ume::cpu::test
