// Base of the nodes that run one XNNPACK operator on the graph's thread
// pool: implements the node interface once and runs the shared execute
// framing around each class's setup call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <xnnpack.h>

#include "CPU/src/DataAllocator.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuTensor;

class XnnPackNode : public IUmeNode {
public:
  XnnPackNode() = default;
  // Deletes the operator and the op-config arrays: the graph has stopped
  // executing the node once its last reference goes.
  ~XnnPackNode() override;
  XnnPackNode(const XnnPackNode&) = delete;
  XnnPackNode& operator=(const XnnPackNode&) = delete;

  Ume_ErrorHandle_t setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) override;
  Ume_ErrorHandle_t prepare() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t execute() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t release() override { return UME_SUCCESS; }
  std::string getName() override { return m_opConfig.name; }
  std::string getTypeName() override { return m_opConfig.typeName; }
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override { return UME_SUCCESS; }
  NodeOpConfig* getOpConfig() override { return &m_opConfig; }
  Ume_DataType_t getInputDataType() override;
  void setId(uint64_t id) override { m_id = id; }
  uint64_t getId() override { return m_id; }
  void addConsumer(std::shared_ptr<IUmeNode> consumer) override { m_consumers.push_back(std::move(consumer)); }
  std::string getPackageName() override { return m_opConfig.packageName; }
  std::vector<std::shared_ptr<IUmeNode>>& getConsumers() override { return m_consumers; }

  void setGraphHandle(Ume_GraphHandle_t graph) { m_graphHandle = graph; }
  Ume_GraphHandle_t getGraphHandle() const { return m_graphHandle; }
  Ume_ErrorHandle_t checkRequiredParams() const;
  xnn_operator_t getOperator() const { return m_xnnOperator; }

protected:
  // The operator's setup on the bound tensors; the node supplies the shape
  // values and data pointers, the base the graph's thread pool.
  using SetupFunction = std::function<xnn_status(pthreadpool_t threadPool)>;

  Ume_ErrorHandle_t addInputTensor(std::shared_ptr<CpuTensor> tensor);
  Ume_ErrorHandle_t addOutputTensor(std::shared_ptr<CpuTensor> tensor);
  Ume_ErrorHandle_t acquireOutputMemory();
  Ume_ErrorHandle_t releaseInputs();
  // The id of an op-config tensor record (0 when it is not version 1).
  static uint32_t recordId(const Ume_Tensor_t& record);
  // 4003 (logged) unless the selector type is float32 or unsigned 8-bit.
  static Ume_ErrorHandle_t checkSelectorType(Ume_DataType_t dataType);
  // 6000 (logged) unless XNNPACK reported success.
  static Ume_ErrorHandle_t checkXnnStatus(xnn_status status);
  // The execute framing: output memory, setup and run on the graph's thread
  // pool, per-node callback, inputs released. Never throws.
  Ume_ErrorHandle_t runOperator(Ume_DataType_t selectorType, const SetupFunction& setup);

  NodeOpConfig m_opConfig;
  Ume_GraphHandle_t m_graphHandle = 0;
  xnn_operator_t m_xnnOperator = nullptr;
  MallocDataAllocator m_allocator;
  uint64_t m_id = 0;
  std::vector<std::shared_ptr<IUmeNode>> m_consumers;
  std::map<std::string, bool> m_requiredParams;
  std::vector<std::shared_ptr<CpuTensor>> m_inputTensors;
  std::vector<std::shared_ptr<CpuTensor>> m_outputTensors;
  std::unordered_map<std::shared_ptr<CpuTensor>, uint32_t> m_inputTensorIds;
  std::unordered_map<std::shared_ptr<CpuTensor>, uint32_t> m_outputTensorIds;

private:
  Ume_ErrorHandle_t runOperatorSteps(Ume_DataType_t selectorType, const SetupFunction& setup);
};

}  // namespace ume::cpu
