/*
 * Implements NodeConfig's building steps: each input or output call creates a new graph tensor
 * through the harness and appends that tensor's record to the owned OpConfigBuilder, and
 * parameters are appended the same way. Tensor parameters become STATIC graph tensors whose bytes
 * are moved into m_storage, a deque, so buffers already handed out keep their address when more
 * are added. Whether a record is a bare id or a full description depends on m_fullRecords at the
 * time of each call, which is why fullRecords() must come first.
 */
#include "CPU/src/support/NodeConfig.hpp"

#include <cstring>

namespace ume::cpu::test {
namespace {

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
  // A raw byte copy of the elements; an empty vector gives an empty result and memcpy is skipped,
  // since data() may then be null.
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace

// Every config starts with node name "node"; the type is only set by create or configure.
NodeConfig::NodeConfig(GraphHarness& harness) : m_harness(harness) { m_builder.name = "node"; }

NodeConfig::NodeConfig(GraphHarness& harness, std::vector<uint32_t> in, std::vector<uint32_t> out)
    : NodeConfig(harness) {
  input(std::move(in)).output(std::move(out));
}

NodeConfig NodeConfig::withTensors(GraphHarness& harness, const std::vector<std::vector<uint32_t>>& inputs,
                                   const std::vector<std::vector<uint32_t>>& outputs) {
  NodeConfig config(harness);
  for (const std::vector<uint32_t>& dims : inputs) config.input(dims);
  for (const std::vector<uint32_t>& dims : outputs) config.output(dims);
  return config;
}

uint32_t NodeConfig::addTensor(std::string name, Ume_TensorType_t type, Ume_DataType_t dataType,
                               std::vector<uint32_t> dims, std::vector<uint8_t> bytes) {
  // Positional fields: name, tensor type, data type, dimensions; data stays null unless the tensor
  // is STATIC.
  TensorSpec spec{std::move(name), type, dataType, std::move(dims)};
  // Bytes given for a non-STATIC tensor are dropped.
  if (type == UME_TENSOR_TYPE_STATIC) {
    // emplace_back on a deque moves no existing element, so earlier STATIC tensors' data pointers
    // stay valid.
    std::vector<uint8_t>& kept = m_storage.emplace_back(std::move(bytes));
    spec.data = kept.data();
    spec.dataSize = static_cast<uint32_t>(kept.size());
  }
  // On failure this is UINT32_MAX, which callers still record as the tensor's id.
  return m_harness.addTensor(spec);
}

NodeConfig& NodeConfig::input(std::vector<uint32_t> dims, Ume_DataType_t dataType, Ume_TensorType_t type,
                              std::vector<uint8_t> data) {
  const size_t k = m_builder.inputs.size();
  // Names go "in", "in1", "in2", ...; the third input is "in2".
  const std::string name = k == 0 ? "in" : "in" + std::to_string(k);
  m_builder.inputs.push_back(recordOf(addTensor(name, type, dataType, std::move(dims), std::move(data))));
  return *this;
}

NodeConfig& NodeConfig::repeatInput(size_t index) {
  // at() throws for an index past the inputs so far; the copied record names the same tensor id.
  m_builder.inputs.push_back(m_builder.inputs.at(index));
  return *this;
}

NodeConfig& NodeConfig::output(std::vector<uint32_t> dims, Ume_DataType_t dataType) {
  const size_t k = m_builder.outputs.size();
  const std::string name = k == 0 ? "out" : "out" + std::to_string(k);
  // Outputs are always NATIVE and have no data.
  m_builder.outputs.push_back(recordOf(addTensor(name, UME_TENSOR_TYPE_NATIVE, dataType, std::move(dims), {})));
  return *this;
}

NodeConfig& NodeConfig::scalar(const char* name, Ume_DataType_t dataType, uint32_t bits) {
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_SCALAR;
  param.name = name;
  param.scalarParam.dataType = dataType;
  // The value is stored through uint32Value whatever the data type, e.g. i32(-1) stores
  // 0xFFFFFFFF.
  param.scalarParam.uint32Value = bits;
  m_builder.params.push_back(param);
  return *this;
}

NodeConfig& NodeConfig::i32(const char* name, int32_t value) {
  return scalar(name, UME_DATATYPE_INT_32, static_cast<uint32_t>(value));
}

NodeConfig& NodeConfig::f32(const char* name, float value) {
  // The float's bit pattern, e.g. 1.0f stores 0x3F800000.
  return scalar(name, UME_DATATYPE_FLOAT_32, floatBits(value));
}

NodeConfig& NodeConfig::tensorParam(const char* name, Ume_DataType_t dataType, std::vector<uint32_t> dims,
                                    std::vector<uint8_t> bytes) {
  // Named from the current parameter count: "p0" for the first parameter, "p2" for the third,
  // whatever kinds precede it.
  const std::string tensorName = "p" + std::to_string(m_builder.params.size());
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_TENSOR;
  param.name = name;
  // Always a bare id record, even with fullRecords set.
  param.tensorParam =
      idRecord(addTensor(tensorName, UME_TENSOR_TYPE_STATIC, dataType, std::move(dims), std::move(bytes)));
  m_builder.params.push_back(param);
  return *this;
}

NodeConfig& NodeConfig::tensor(const char* name, std::vector<uint32_t> values) {
  // One dimension, the number of values: three values give dims {3}.
  std::vector<uint32_t> dims{static_cast<uint32_t>(values.size())};
  return tensor(name, std::move(dims), std::move(values));
}

NodeConfig& NodeConfig::tensor(const char* name, std::vector<uint32_t> dims, std::vector<uint32_t> values) {
  return tensorParam(name, UME_DATATYPE_UINT_32, std::move(dims), bytesOf(values));
}

NodeConfig& NodeConfig::floats(const char* name, std::vector<float> values) {
  std::vector<uint32_t> dims{static_cast<uint32_t>(values.size())};
  return tensorParam(name, UME_DATATYPE_FLOAT_32, std::move(dims), bytesOf(values));
}

std::shared_ptr<CpuTensor> NodeConfig::graphTensor(size_t index) const {
  // Looks up the tensor behind input `index` by its record's id in the harness graph; out-of-range
  // indices throw.
  return getGraphTensor(m_harness.graphHandle, m_builder.inputs.at(index).v1.id);
}

}  // namespace ume::cpu::test
