// Base of the nodes whose operation runs as a kernel on the TfLite kernel
// interface: owns the node's kernel adapter and implements the node
// interface once; a derived class adds its constructor and configure.
#pragma once

#include "common/ScalarWord.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/DataAllocator.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/TfliteAdapter.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuTensor;

class UmeNode_Tflite : public IUmeNode {
public:
  UmeNode_Tflite();
  ~UmeNode_Tflite() override;
  UmeNode_Tflite(const UmeNode_Tflite&) = delete;
  UmeNode_Tflite& operator=(const UmeNode_Tflite&) = delete;

  Ume_ErrorHandle_t setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) override;
  Ume_ErrorHandle_t prepare() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t release() override;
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

  // Used by node creation.
  void setGraphHandle(Ume_GraphHandle_t graph) { m_graphHandle = graph; }
  Ume_GraphHandle_t getGraphHandle() const { return m_graphHandle; }
  // Null once the node was released.
  TfliteAdapter* getAdapter() { return m_adapter.get(); }
  Ume_ErrorHandle_t checkRequiredParams() const;

protected:
  // Helpers for derived classes.
  void setRegistration(TfLiteRegistration* registration);
  void addRequiredParams(const std::vector<std::string>& names);
  Ume_ErrorHandle_t markParamSeen(const std::string& name);
  void initKernel();
  Ume_ErrorHandle_t setBuiltinData(void* parameters);
  Ume_ErrorHandle_t addKernelInput(std::shared_ptr<CpuTensor> tensor, bool optional);
  Ume_ErrorHandle_t addKernelOutput(std::shared_ptr<CpuTensor> tensor, bool kernelOutput, bool optional);
  Ume_ErrorHandle_t setKernelTensor(std::shared_ptr<CpuTensor> tensor, int index);
  Ume_ErrorHandle_t acquireTensorMemory();
  Ume_ErrorHandle_t finishExecute();

  std::unique_ptr<TfliteAdapter> m_adapter;
  Ume_GraphHandle_t m_graphHandle = 0;
  NodeOpConfig m_opConfig;
  std::map<std::string, bool> m_requiredParams;
  MallocDataAllocator m_allocator;
  uint64_t m_id = 0;
  std::vector<std::shared_ptr<IUmeNode>> m_consumers;

private:
  Ume_ErrorHandle_t prepareKernel();
  Ume_ErrorHandle_t executeKernel();
};

// The value of a scalar parameter as the reader's type: the value word is
// read by the scalar's data type, then converted (floating values truncate
// toward zero and saturate; NaN gives 0 for integers and true for bool).
template <typename T>
T getScalarParam(Ume_DataType_t dataType, uint64_t valueWord);

using ume::scalarValueWord;

}  // namespace ume::cpu
