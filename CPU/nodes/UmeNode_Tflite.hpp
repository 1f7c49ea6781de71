// Base of the nodes whose operation runs as a kernel on the TfLite kernel
// interface: owns the node's kernel adapter and runs the kernel through
// it; a derived class adds its constructor and configure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/BiasRequantization.hpp"
#include "CPU/src/NodeCommon.hpp"
#include "CPU/src/ScalarParam.hpp"
#include "CPU/src/TfliteAdapter.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuTensor;

class UmeNode_Tflite : public NodeCommon {
public:
  UmeNode_Tflite();

  Ume_ErrorHandle_t prepare() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t release() override;
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override { return UME_SUCCESS; }
  void listRunState(std::vector<MemoryRegion>& regions) const override;

  // Null once the node was released.
  TfliteAdapter* getAdapter() { return m_adapter.get(); }

protected:
  // Helpers for derived classes.
  void setRegistration(TfLiteRegistration* registration);
  void initKernel();
  // Replaces an initialised kernel by another: the old record's free
  // releases its op data first (each record frees only what its own init
  // made), then the new record is initialised.
  void switchKernel(TfLiteRegistration* registration);
  Ume_ErrorHandle_t setBuiltinData(void* parameters);
  Ume_ErrorHandle_t addKernelInput(std::shared_ptr<CpuTensor> tensor, bool optional);
  // Weights as a kernel input: a per-axis record of one value throughout
  // reaches the kernel as the per-tensor record it amounts to, whichever
  // axis it lies along.
  Ume_ErrorHandle_t addKernelWeights(std::shared_ptr<CpuTensor> weights);
  Ume_ErrorHandle_t addKernelOutput(std::shared_ptr<CpuTensor> tensor, bool kernelOutput, bool optional);
  Ume_ErrorHandle_t setKernelTensor(std::shared_ptr<CpuTensor> tensor, int index);
  Ume_ErrorHandle_t acquireTensorMemory();
  Ume_ErrorHandle_t finishExecute();

  std::unique_ptr<TfliteAdapter> m_adapter;

private:
  Ume_ErrorHandle_t prepareKernel();
  Ume_ErrorHandle_t executeKernel();
};

}  // namespace ume::cpu
