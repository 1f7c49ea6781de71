// An op config for node-class tests: float inputs and outputs of given
// dimensions, scalar parameters and uint32 tensor parameters
// (STATIC graph tensors), then the node built through createNode.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {

// Gathers an op config into an OpConfigBuilder, adding every tensor to the harness graph as it
// goes, then builds the node with create; the harness is held by reference and must outlive the
// config.
class NodeConfig {
public:
  // One float input and one float output, forwarded to the private constructor.
  NodeConfig(GraphHarness& harness, std::vector<uint32_t> in, std::vector<uint32_t> out)
      : NodeConfig(harness, std::vector<std::vector<uint32_t>>{std::move(in)},
                   std::vector<std::vector<uint32_t>>{std::move(out)}) {}

  // Several float inputs and outputs, of the dimensions given in order.
  static NodeConfig withTensors(GraphHarness& harness, const std::vector<std::vector<uint32_t>>& inputs,
                                const std::vector<std::vector<uint32_t>>& outputs) {
    return NodeConfig(harness, inputs, outputs);
  }

  // bits goes into uint32Value whatever dataType says; name is kept as a pointer, so its string
  // must outlive the build.
  NodeConfig& scalar(const char* name, Ume_DataType_t dataType, uint32_t bits) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = name;
    param.scalarParam.dataType = dataType;
    param.scalarParam.uint32Value = bits;
    m_builder.params.push_back(param);
    return *this;
  }

  NodeConfig& tensor(const char* name, std::vector<uint32_t> values) {
    // A deque keeps earlier vectors in place as new ones are appended, so each STATIC tensor's
    // data pointer stays valid for later tensors.
    const std::vector<uint32_t>& kept = m_values.emplace_back(std::move(values));
    // The tensor is named after the param count so far, counting scalars too: a first param gives
    // "p0", a tensor after one scalar gives "p1".
    TensorSpec spec{std::string("p") + std::to_string(m_builder.params.size()),
                    UME_TENSOR_TYPE_STATIC,
                    UME_DATATYPE_UINT_32,
                    {static_cast<uint32_t>(kept.size())}};
    spec.data = const_cast<uint32_t*>(kept.data());
    // Size in bytes: three values give 12.
    spec.dataSize = static_cast<uint32_t>(kept.size() * sizeof(uint32_t));
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = name;
    // The tensor param refers to the STATIC tensor by the id the graph gave it.
    param.tensorParam = idRecord(m_harness.addTensor(spec));
    m_builder.params.push_back(param);
    return *this;
  }

  // type is set just before building, so one config can be built again under another op type.
  template <typename Node>
  util::Return<std::shared_ptr<IUmeNode>> create(const char* type) {
    m_builder.type = type;
    return createNode<Node>(m_builder.build(), m_harness.graphHandle);
  }

private:
  // Inputs are named in, in1, in2 and so on, and outputs out, out1 likewise, all NATIVE float
  // tensors.
  NodeConfig(GraphHarness& harness, const std::vector<std::vector<uint32_t>>& inputs,
             const std::vector<std::vector<uint32_t>>& outputs)
      : m_harness(harness) {
    m_builder.name = "node";
    for (size_t k = 0; k < inputs.size(); ++k) {
      const std::string name = k == 0 ? "in" : "in" + std::to_string(k);
      m_builder.inputs.push_back(
          idRecord(harness.addTensor({name, UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, inputs[k]})));
    }
    for (size_t k = 0; k < outputs.size(); ++k) {
      const std::string name = k == 0 ? "out" : "out" + std::to_string(k);
      m_builder.outputs.push_back(
          idRecord(harness.addTensor({name, UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, outputs[k]})));
    }
  }

  GraphHarness& m_harness;
  OpConfigBuilder m_builder;
  std::deque<std::vector<uint32_t>> m_values;
};

// The static_cast is unchecked: result.value must be non-null and point at a Node.
template <typename Node>
const auto& paramsOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<const Node&>(*result.value).getParams();
}

}  // namespace ume::cpu::test
