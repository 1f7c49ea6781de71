// An op config for node-class tests: one float input and one float output
// of given dimensions, scalar parameters and uint32 tensor parameters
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

class NodeConfig {
public:
  NodeConfig(GraphHarness& harness, std::vector<uint32_t> in, std::vector<uint32_t> out) : m_harness(harness) {
    m_builder.name = "node";
    m_builder.inputs.push_back(idRecord(harness.addTensor({"in", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, in})));
    m_builder.outputs.push_back(
        idRecord(harness.addTensor({"out", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, out})));
  }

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
    const std::vector<uint32_t>& kept = m_values.emplace_back(std::move(values));
    TensorSpec spec{std::string("p") + std::to_string(m_builder.params.size()),
                    UME_TENSOR_TYPE_STATIC,
                    UME_DATATYPE_UINT_32,
                    {static_cast<uint32_t>(kept.size())}};
    spec.data = const_cast<uint32_t*>(kept.data());
    spec.dataSize = static_cast<uint32_t>(kept.size() * sizeof(uint32_t));
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = name;
    param.tensorParam = idRecord(m_harness.addTensor(spec));
    m_builder.params.push_back(param);
    return *this;
  }

  template <typename Node>
  util::Return<std::shared_ptr<IUmeNode>> create(const char* type) {
    m_builder.type = type;
    return createNode<Node>(m_builder.build(), m_harness.graphHandle);
  }

private:
  GraphHarness& m_harness;
  OpConfigBuilder m_builder;
  std::deque<std::vector<uint32_t>> m_values;
};

template <typename Node>
const auto& paramsOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<const Node&>(*result.value).getParams();
}

}  // namespace ume::cpu::test
