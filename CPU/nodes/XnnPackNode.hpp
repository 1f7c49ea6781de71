// Base of the nodes that run one XNNPACK operator on the graph's thread
// pool: runs the shared execute framing around each class's setup call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <xnnpack.h>

#include "CPU/src/NodeCommon.hpp"
#include "api/UmeOpConfig.h"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

class CpuTensor;

class XnnPackNode : public NodeCommon {
public:
  XnnPackNode() = default;
  // Deletes the operator: the graph has stopped executing the node once its
  // last reference goes.
  ~XnnPackNode() override;

  Ume_ErrorHandle_t prepare() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t execute() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t release() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override { return UME_SUCCESS; }

  xnn_operator_t getOperator() const { return m_xnnOperator; }

protected:
  // The operator's setup on the bound tensors; the node supplies the shape
  // values and data pointers, the base the graph's thread pool.
  using SetupFunction = std::function<xnn_status(pthreadpool_t threadPool)>;

  Ume_ErrorHandle_t addInputTensor(std::shared_ptr<CpuTensor> tensor);
  Ume_ErrorHandle_t addOutputTensor(std::shared_ptr<CpuTensor> tensor);
  Ume_ErrorHandle_t acquireOutputMemory();
  Ume_ErrorHandle_t releaseInputs();
  // UME_BACKEND_ERROR_NOT_SUPPORTED (logged) unless the selector type is
  // float32 or unsigned 8-bit.
  static Ume_ErrorHandle_t checkSelectorType(Ume_DataType_t dataType);
  // UME_GRAPH_ERROR_INVALID_ARGUMENT (logged) unless XNNPACK reported success.
  static Ume_ErrorHandle_t checkXnnStatus(xnn_status status);
  // The execute framing: output memory, setup and run on the graph's thread
  // pool, per-node callback, inputs released. Never throws.
  Ume_ErrorHandle_t runOperator(Ume_DataType_t selectorType, const SetupFunction& setup);

  xnn_operator_t m_xnnOperator = nullptr;
  std::vector<std::shared_ptr<CpuTensor>> m_inputTensors;
  std::vector<std::shared_ptr<CpuTensor>> m_outputTensors;
  std::unordered_map<std::shared_ptr<CpuTensor>, uint32_t> m_inputTensorIds;
  std::unordered_map<std::shared_ptr<CpuTensor>, uint32_t> m_outputTensorIds;

private:
  Ume_ErrorHandle_t runOperatorSteps(Ume_DataType_t selectorType, const SetupFunction& setup);
};

}  // namespace ume::cpu
