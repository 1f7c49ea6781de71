// An op config for node-class tests, over tensors made in a GraphHarness's
// graph: inputs and outputs (NATIVE float unless said otherwise), scalar
// parameters, and tensor parameters as STATIC graph tensors over storage the
// config keeps. Then the node is built through createNode, or constructed and
// configured to look at what it bound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {

class NodeConfig {
public:
  // No tensors yet: add them with input() and output().
  explicit NodeConfig(GraphHarness& harness);
  // One float input and one float output of the given dimensions.
  NodeConfig(GraphHarness& harness, std::vector<uint32_t> in, std::vector<uint32_t> out);
  // Several float inputs and outputs, of the dimensions given in order.
  static NodeConfig withTensors(GraphHarness& harness, const std::vector<std::vector<uint32_t>>& inputs,
                                const std::vector<std::vector<uint32_t>>& outputs);

  // Input and output records carry the tensor's whole description (type,
  // data type, dimensions) as an application gives it, instead of only its
  // id; set before the first input.
  NodeConfig& fullRecords() {
    m_fullRecords = true;
    return *this;
  }

  // A new graph tensor as the next input; `data` backs a STATIC one.
  NodeConfig& input(std::vector<uint32_t> dims, Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32,
                    Ume_TensorType_t type = UME_TENSOR_TYPE_NATIVE, std::vector<uint8_t> data = {});
  // Input `index` again as the next input.
  NodeConfig& repeatInput(size_t index);
  NodeConfig& output(std::vector<uint32_t> dims, Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32);

  // A scalar whose value is the low 32 bits `bits`.
  NodeConfig& scalar(const char* name, Ume_DataType_t dataType, uint32_t bits);
  NodeConfig& u32(const char* name, uint32_t value) { return scalar(name, UME_DATATYPE_UINT_32, value); }
  NodeConfig& i32(const char* name, int32_t value);
  NodeConfig& f32(const char* name, float value);

  // A uint32 tensor parameter: one-dimensional, or of the given dimensions.
  NodeConfig& tensor(const char* name, std::vector<uint32_t> values);
  NodeConfig& tensor(const char* name, std::vector<uint32_t> dims, std::vector<uint32_t> values);
  // A one-dimensional float32 tensor parameter.
  NodeConfig& floats(const char* name, std::vector<float> values);
  // A test's own group of parameters (a window, say), in the chain.
  template <typename AddParams>
  NodeConfig& with(AddParams&& add) {
    add(*this);
    return *this;
  }

  template <typename Node>
  util::Return<std::shared_ptr<IUmeNode>> create(const char* type) {
    m_builder.type = type;
    return createNode<Node>(m_builder.build(), m_harness.graphHandle);
  }

  // A node that went through construction, op-config copy and configure
  // (kept even when configure fails, to look at what it bound).
  template <typename Node>
  std::pair<Ume_ErrorHandle_t, std::shared_ptr<Node>> configure(const char* type) {
    m_builder.type = type;
    auto node = std::make_shared<Node>();
    const Ume_ErrorHandle_t copied = node->setOpConfig(m_builder.build(), m_harness.graphHandle);
    EXPECT_EQ(copied, UME_SUCCESS);
    node->setGraphHandle(m_harness.graphHandle);
    return {node->configure(), node};
  }

  // The graph tensor behind input `index`.
  std::shared_ptr<CpuTensor> graphTensor(size_t index) const;

private:
  // A graph tensor over `bytes` (kept) for STATIC ones; its id.
  uint32_t addTensor(std::string name, Ume_TensorType_t type, Ume_DataType_t dataType, std::vector<uint32_t> dims,
                     std::vector<uint8_t> bytes);
  Ume_Tensor_t recordOf(uint32_t id) const { return m_fullRecords ? m_harness.recordOf(id) : idRecord(id); }
  NodeConfig& tensorParam(const char* name, Ume_DataType_t dataType, std::vector<uint32_t> dims,
                          std::vector<uint8_t> bytes);

  GraphHarness& m_harness;
  OpConfigBuilder m_builder;
  std::deque<std::vector<uint8_t>> m_storage;
  bool m_fullRecords = false;
};

// The bits of a float, for scalars and uint32 tensors that carry one.
inline uint32_t floatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <typename Node>
const auto& paramsOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<const Node&>(*result.value).getParams();
}

}  // namespace ume::cpu::test
