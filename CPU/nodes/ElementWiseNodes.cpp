/*
 * Configures element-wise, select and quantization nodes on the kernel adapter. Each constructor
 * sets a starting kernel record and runs initKernel. configure then checks the op config's tensor
 * counts, binds graph tensors in op-config order and hands a parameter block to the kernel. The
 * base class supplies the binding and count-check helpers and configureBody, a binding recipe per
 * body kind. Select and Unary may swap the record during configure, and Unary frees the old
 * record's state first. Quantize and Dequantize derive their blocks from the quantization of the
 * tensor they write or read.
 */
#include "CPU/nodes/ElementWiseNodes.hpp"

#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/Logger.hpp"
#include "common/QuantizeOutputEncodings.hpp"
#include "common/RecordFields.hpp"
#include "common/ScalarWord.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

void UmeNode_TfElementWiseBase::bindInput(uint32_t i) {
  // Element-wise inputs are never optional; i must be below numOfInputs.
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i])), false);
}

void UmeNode_TfElementWiseBase::bindOutput(uint32_t i) {
  addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i])), true, false);
}

// A false condition has its text logged and is refused; a true one passes silently.
Ume_ErrorHandle_t UmeNode_TfElementWiseBase::checkCount(bool holds, const char* condition) {
  if (holds) return UME_SUCCESS;
  log::logCheckFailed(condition);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t UmeNode_TfElementWiseBase::configureBody(ElementWiseBody body, void* block) {
  Ume_ErrorHandle_t status = UME_SUCCESS;
  switch (body) {
    case ElementWiseBody::SingleInput:
      // The input count is checked before binding and the output count after, so a bad output
      // count leaves input 0 bound.
      status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
      if (status != UME_SUCCESS) return status;
      bindInput(0);
      status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
      if (status != UME_SUCCESS) return status;
      bindOutput(0);
      break;
    case ElementWiseBody::TwoInput:
    case ElementWiseBody::TwoInputWithActivation:
      // Both counts are checked before anything is bound, so a refused two-input config binds
      // nothing.
      status = checkCount(m_opConfig.numOfInputs == 2, "m_opConfig.numOfInputs == 2");
      if (status != UME_SUCCESS) return status;
      status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
      if (status != UME_SUCCESS) return status;
      bindInput(0);
      bindInput(1);
      bindOutput(0);
      break;
    case ElementWiseBody::BindAll:
      // BindAll checks no counts and binds every tensor as given.
      for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i);
      for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
      break;
  }
  // The setBuiltinData status is not passed on. With a null block the caller sets the data itself,
  // as Convert does.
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
  // Any other pairing, such as inputs of ranks 4 and 2, switches to the broadcast record before
  // binding. No initKernel follows, which the shared init allows.
  if (!plain) setRegistration(tflite::ops::custom::Register_SELECT_BROADCAST());
  for (uint32_t i = 0; i < 3; ++i) bindInput(i);
  // The output count is checked only after the three inputs are bound.
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  return UME_SUCCESS;
}

bool UmeNode_TfElementWiseSelect::usesBroadcastRecord() const {
  // Compares record pointers: false when there is no adapter, true only after configure switched
  // to the broadcast record.
  return m_adapter && m_adapter->registration == tflite::ops::custom::Register_SELECT_BROADCAST();
}

UmeNode_TfElementWiseUnary::UmeNode_TfElementWiseUnary() {
  setRegistration(tflite::ops::custom::Register_ABS());
  initKernel();
}

// Maps the operation code to its kernel record, for example 7 to LOG and 12 to the builtin RSQRT.
// Codes above 15 give null and leave the current record in place.
TfLiteRegistration* UmeNode_TfElementWiseUnary::recordFor(uint32_t code) {
  using namespace tflite::ops;
  switch (code) {
    case 0: return custom::Register_ABS();
    case 1: return custom::Register_ASIN();
    case 2: return custom::Register_ATAN();
    case 3: return custom::Register_CEIL();
    case 4: return custom::Register_ELEMENTWISE_COS();
    case 5: return custom::Register_EXP();
    case 6: return custom::Register_FLOOR();
    case 7: return custom::Register_LOG();
    case 8: return custom::Register_NEG();
    case 9: return builtin::Register_LOGICAL_NOT();
    case 10: return custom::Register_RECIPROCAL();
    case 11: return custom::Register_ROUND();
    case 12: return builtin::Register_RSQRT();
    case 13: return custom::Register_SIGN();
    case 14: return custom::Register_ELEMENTWISE_SIN();
    case 15: return custom::Register_SQUAREROOT();
    default: return nullptr;
  }
}

Ume_ErrorHandle_t UmeNode_TfElementWiseUnary::configure() {
  // The first parameter is read as the code here; its name and type are checked only at the end,
  // after binding.
  const Ume_Param_t* first = m_opConfig.numOfParams > 0 ? &m_opConfig.params[0] : nullptr;
  if (first != nullptr) {
    m_operation = getScalarParam<uint32_t>(first->scalarParam.dataType, scalarValueWord(first->scalarParam));
    if (TfLiteRegistration* chosen = recordFor(m_operation)) {
      // The state made for the record bound at construction goes with it,
      // and the chosen record makes its own.
      TfLiteRegistration* previous = m_adapter->registration;
      TfLiteNode* node = m_adapter->getNode();
      // The construction-time record's init state is freed before initKernel replaces it. This
      // runs even when code 0 picks ABS again.
      if (previous != nullptr && previous->free != nullptr && node->user_data != nullptr) {
        previous->free(m_adapter->getContext(), node->user_data);
      }
      // Cleared so the freed state is never handed to the new record.
      node->user_data = nullptr;
      setRegistration(chosen);
      initKernel();
    }
  }
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  bindInput(0);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  // The first parameter must be the scalar named operation. A missing or different first parameter
  // is refused without a log, after the tensors are bound.
  if (first == nullptr || first->paramType != UME_PARAMTYPE_SCALAR || first->name == nullptr ||
      std::string(first->name) != "operation") {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  // The block handed to the kernel is the operation code itself.
  return setBuiltinData(&m_operation);
}

namespace {

// The bit width the kernel reads: 4 for 4-bit values, 0 for the full range
// of the data type (no bit width, or the type's own).
int32_t kernelBitwidth(const std::shared_ptr<CpuTensor>& tensor) {
  // Only 4 is special: any other width, an unset one or a missing tensor gives 0.
  constexpr uint32_t kFourBits = 4;
  return tensor && cpuQuantization(*tensor).bitwidth == kFourBits ? static_cast<int32_t>(kFourBits) : 0;
}

}  // namespace

UmeNode_TfConvert::UmeNode_TfConvert() {
  setRegistration(tflite::ops::custom::Register_CONVERT());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfConvert::configure() {
  // The op validation admits one input and one output.
  if (m_opConfig.numOfInputs > 0) m_input = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0]));
  if (m_opConfig.numOfOutputs > 0) m_output = getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0]));
  // BindAll does no count check and returns success. setBuiltinData follows once both bit widths
  // are known.
  configureBody(ElementWiseBody::BindAll, nullptr);
  // A 4-bit input likewise makes inputBitwidth 4.
  m_params.inputBitwidth = kernelBitwidth(m_input);
  // A 4-bit output asks the kernel for 4-bit ranges.
  m_params.outputBitwidth = kernelBitwidth(m_output);
  return setBuiltinData(&m_params);
}

UmeNode_TfQuantize::UmeNode_TfQuantize() {
  setRegistration(tflite::ops::custom::Register_QUANTIZE());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfQuantize::configure() {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  bindInput(0);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  m_output = getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0]));
  addKernelOutput(m_output, true, false);
  // The output reaches the kernel before this null check.
  if (!m_output) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // An output encoding the quantize kernel cannot serve is reported as not supported rather than
  // invalid.
  if (!quantizeServesOutputEncoding(m_output->getQuantizeParams())) return UME_COMMON_ERROR_NOT_SUPPORTED;
  // Any record that reads as one pair fixes the scale and zero point,
  // whatever its encoding (an axis record of one value throughout too).
  const OperandQuantization q = cpuQuantization(*m_output);
  if (q.isPerTensor()) {
    m_params.fixedParams = true;
    m_params.scale = q.scale;
    m_params.offset = q.offset;
  }
  // Every other definition leaves the block cleared: the kernel derives
  // the per-tensor parameters.
  return setBuiltinData(&m_params);
}

Ume_ErrorHandle_t UmeNode_TfQuantize::execute() {
  UME_API_ENSURE_STATUS(UmeNode_Tflite::execute(), "status == UME_SUCCESS");
  // The scale-offset fields share their storage with the per-axis record:
  // an output of the axis encoding keeps its record.
  if (!m_params.fixedParams && m_output &&
      m_output->getQuantizeParams().quantizationEncoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET) {
    // Only a kernel-derived pair is written back, and only after the run succeeds; a fixed pair
    // already matches the tensor.
    m_output->setScaleOffset(m_params.scale, m_params.offset);
  }
  return UME_SUCCESS;
}

UmeNode_TfDequantize::UmeNode_TfDequantize() {
  setRegistration(tflite::ops::custom::Register_DEQUANTIZE());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfDequantize::configure() {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0]));
  addKernelInput(input, false);
  if (!input) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // A per-axis reading reaches the kernel as its input's arrays.
  const OperandQuantization reading = cpuQuantization(*input);
  // Only a per-tensor reading fills the block's scale and offset; otherwise they keep the block's
  // values.
  if (reading.isPerTensor()) {
    m_params.offset = reading.offset;
    m_params.scale = reading.scale;
  }
  // The bit width is set for every encoding, including per-axis.
  m_params.bitwidth = static_cast<int32_t>(reading.bitwidth);
  const Ume_QuantizeParams_t& q = input->getQuantizeParams();
  // An undefined definition is refused unless the encoding is per-axis, whose arrays carry the
  // values.
  if (q.encodingDefinition == UME_DEFINITION_UNDEFINED &&
      q.quantizationEncoding != UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    return UME_COMMON_ERROR_NOT_SUPPORTED;
  }
  // The output count is checked only after the input is bound and the block filled.
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
