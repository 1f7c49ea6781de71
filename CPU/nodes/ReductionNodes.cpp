/*
 * Shared configure for the reduction and moments nodes, compiled once for each of the two
 * parameter blocks. The data input is bound first, so it is kernel input 0; outputs follow, then
 * each parameter in order, and an axes tensor becomes the next kernel input. The strict flag adds
 * the one-input and one-output checks.
 */
#include "CPU/nodes/ReductionNodes.hpp"

#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace custom = tflite::ops::custom;

template <typename Block>
UmeNode_TfReduction<Block>::UmeNode_TfReduction(TfLiteRegistration* registration, bool strict) : m_strict(strict) {
  setRegistration(registration);
  addRequiredParams({"axes"});
  initKernel();
  // keep_dims stays false unless a scalar keep_dims parameter sets it.
  m_params.keep_dims = false;
}

template <typename Block>
Ume_ErrorHandle_t UmeNode_TfReduction<Block>::readParam(const Ume_Param_t& param) {
  const std::string name = param.name != nullptr ? param.name : "";
  const bool tensor = param.paramType == UME_PARAMTYPE_TENSOR;
  if (name == "axes") {
    // The axes reach the kernel as they are: it resolves and checks them.
    if (!tensor) return UME_SUCCESS;  // a scalar is not the axes list
    const Ume_ErrorHandle_t status = addKernelInput(getGraphTensor(m_graphHandle, recordId(param.tensorParam)), false);
    if (status != UME_SUCCESS) return status;
    return markParamSeen(name);
  }
  if (name == "keep_dims") {
    // A keep_dims tensor is accepted and ignored.
    if (!tensor)
      m_params.keep_dims = getScalarParam<bool>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
    return UME_SUCCESS;
  }
  // Any other parameter name refuses the node.
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

template <typename Block>
Ume_ErrorHandle_t UmeNode_TfReduction<Block>::configure() {
  // In plain mode extra inputs are allowed but only input 0 is bound; with no input at all the
  // next check refuses.
  UME_API_ENSURE(!m_strict || m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1",
                 UME_GRAPH_ERROR_INVALID_ARGUMENT);
  // Without a data input there is nothing to bind.
  if (m_opConfig.numOfInputs < 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  Ume_ErrorHandle_t status = addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  if (status != UME_SUCCESS) return status;
  UME_API_ENSURE(!m_strict || m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1",
                 UME_GRAPH_ERROR_INVALID_ARGUMENT);
  // In plain mode every output is bound, in op-config order.
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) {
    status = addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i])), true, false);
    if (status != UME_SUCCESS) return status;
  }
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    status = readParam(m_opConfig.params[i]);
    if (status != UME_SUCCESS) return status;
  }
  return setBuiltinData(&m_params);
}

// Explicit instantiations matching the extern declarations in the header, for the two parameter
// blocks the six node classes use.
template class UmeNode_TfReduction<custom::ReduceParams>;
template class UmeNode_TfReduction<custom::MomentsParams>;

UmeNode_ReduceMean::UmeNode_ReduceMean() : UmeNode_TfReduction(custom::Register_REDUCE_MEAN(), false) {}
UmeNode_ReduceMin::UmeNode_ReduceMin() : UmeNode_TfReduction(custom::Register_REDUCE_MIN(), true) {}
UmeNode_ReduceMax::UmeNode_ReduceMax() : UmeNode_TfReduction(custom::Register_REDUCE_MAX(), true) {}
UmeNode_ReduceProd::UmeNode_ReduceProd() : UmeNode_TfReduction(custom::Register_REDUCE_PROD(), true) {}
UmeNode_ReduceSum::UmeNode_ReduceSum() : UmeNode_TfReduction(custom::Register_REDUCE_SUM(), true) {}
UmeNode_TfMoments::UmeNode_TfMoments() : UmeNode_TfReduction(custom::Register_MOMENTS(), false) {}

}  // namespace ume::cpu
