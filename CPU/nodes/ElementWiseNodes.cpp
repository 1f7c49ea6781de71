#include "CPU/nodes/ElementWiseNodes.hpp"

#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

void UmeNode_TfElementWiseBase::bindInput(uint32_t i) {
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i])), false);
}

void UmeNode_TfElementWiseBase::bindOutput(uint32_t i) {
  addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i])), true, false);
}

Ume_ErrorHandle_t UmeNode_TfElementWiseBase::checkCount(bool holds, const char* condition) {
  if (holds) return UME_SUCCESS;
  log::logCheckFailed(condition);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t UmeNode_TfElementWiseBase::configureBody(ElementWiseBody body, void* block) {
  Ume_ErrorHandle_t status = UME_SUCCESS;
  switch (body) {
    case ElementWiseBody::SingleInput:
      status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
      if (status != UME_SUCCESS) return status;
      bindInput(0);
      status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
      if (status != UME_SUCCESS) return status;
      bindOutput(0);
      break;
    case ElementWiseBody::TwoInput:
    case ElementWiseBody::TwoInputWithActivation:
      status = checkCount(m_opConfig.numOfInputs == 2, "m_opConfig.numOfInputs == 2");
      if (status != UME_SUCCESS) return status;
      status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
      if (status != UME_SUCCESS) return status;
      bindInput(0);
      bindInput(1);
      bindOutput(0);
      break;
    case ElementWiseBody::BindAll:
      for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i);
      for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
      break;
  }
  if (block != nullptr) setBuiltinData(block);
  return UME_SUCCESS;
}

UmeNode_TfElementWiseSelect::UmeNode_TfElementWiseSelect() {
  setRegistration(tflite::ops::custom::Register_SELECT());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfElementWiseSelect::configure() {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 3, "m_opConfig.numOfInputs == 3");
  if (status != UME_SUCCESS) return status;
  const Ume_Tensor_t* inputs = m_opConfig.inputTensors;
  // Both records share init, free and invoke: the op data made at
  // construction serves either.
  const bool plain = recordRank(inputs[0]) == recordRank(inputs[1]) && recordId(inputs[0]) == recordId(inputs[2]);
  if (!plain) setRegistration(tflite::ops::custom::Register_SELECT_BROADCAST());
  for (uint32_t i = 0; i < 3; ++i) bindInput(i);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  return UME_SUCCESS;
}

bool UmeNode_TfElementWiseSelect::usesBroadcastRecord() const {
  return m_adapter && m_adapter->registration == tflite::ops::custom::Register_SELECT_BROADCAST();
}

}  // namespace ume::cpu
