#include "CPU/nodes/XnnPackActivationNodes.hpp"

#include <cstring>
#include <string>

#include <pthreadpool.h>

#include "CPU/CpuCustomOp/Softmax.hpp"
#include "CPU/nodes/PlainRuns.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"

namespace ume::cpu {

namespace {

// Rows of the last dimension: a rank-0 tensor is one row of one channel.
size_t lastDimension(const CpuTensor& tensor) {
  return tensor.getRank() == 0 ? 1 : tensor.getDimensions()[tensor.getRank() - 1];
}

size_t elementSizeOf(Ume_DataType_t selector) { return selector == UME_DATATYPE_FLOAT_32 ? 4 : 1; }

// Input and output checks shared by the row-wise classes: one input, one
// output of the input's data type and element count.
Ume_ErrorHandle_t checkRowTensors(const std::shared_ptr<CpuTensor>& input, const std::shared_ptr<CpuTensor>& output) {
  const bool agree = input && output && input->getRank() > 0 && input->getDimensions() != nullptr &&
                     output->getDataType() == input->getDataType() &&
                     output->getElementCount() == input->getElementCount();
  if (agree) return UME_SUCCESS;
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

using SetupF32 = xnn_status (*)(xnn_operator_t, size_t, const float*, float*, pthreadpool_t);
using SetupU8 = xnn_status (*)(xnn_operator_t, size_t, const uint8_t*, uint8_t*, pthreadpool_t);

// Clamp and softmax run over rows of `channels` elements: the same size
// checks and row count, then the setup of the selected type through
// `setup(function, arguments...)`.
template <typename Setup>
xnn_status setupRows(Ume_DataType_t selector, size_t channels, const std::shared_ptr<CpuTensor>& input,
                     const std::shared_ptr<CpuTensor>& output, pthreadpool_t threadPool, SetupF32 setupF32,
                     SetupU8 setupU8, const Setup& setup) {
  const uint64_t count = input->getElementCount();
  const size_t size = elementSizeOf(selector);
  if (!holdsElements(input, count, size) || !holdsOutputElements(output, count, size))
    return xnn_status_invalid_parameter;
  const size_t batch = channels == 0 ? 0 : count / channels;
  if (selector == UME_DATATYPE_FLOAT_32) {
    return setup(setupF32, batch, static_cast<const float*>(input->getData()), static_cast<float*>(output->getData()),
                 threadPool);
  }
  return setup(setupU8, batch, static_cast<const uint8_t*>(input->getData()), static_cast<uint8_t*>(output->getData()),
               threadPool);
}
// Whether every one of `count` floats is finite (none has an exponent of
// all ones): one pass of integer masks, without a branch per element.
bool allFinite(const float* values, size_t count) {
  constexpr uint32_t kExponent = 0x7f800000u;
  uint32_t nonFinite = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    nonFinite |= (bits & kExponent) == kExponent ? 1u : 0u;
  }
  return nonFinite == 0;
}

// One tile of a float clamp.
void clampTile(void* context, size_t begin, size_t count) {
  const auto& clamp = *static_cast<const XnnPackClamp::FloatClamp*>(context);
  clampFloats(clamp.input + begin, clamp.output + begin, count, clamp.lower, clamp.upper);
}

}  // namespace

Ume_ErrorHandle_t XnnPackClamp::configure() {
  Ume_ErrorHandle_t status = checkCondition(m_opConfig.numOfInputs == 1, "(m_opConfig.numOfInputs == 1)");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = inputRecordTensor(0);
  addInputTensor(input);
  status = checkCondition(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> output = outputRecordTensor(0);
  addOutputTensor(output);
  if (m_acceptsBounds) {
    for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
      const Ume_Param_t& param = m_opConfig.params[i];
      const std::string name = param.name != nullptr ? param.name : "";
      if (param.paramType != UME_PARAMTYPE_SCALAR || (name != "min_value" && name != "max_value")) {
        return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      }
    }
    // The range the XNNPACK choice judged this class by.
    const ClampRange range =
        activationClampRange(m_opConfig.typeName.c_str(), m_opConfig.params, m_opConfig.numOfParams);
    m_lower = range.lower;
    m_upper = range.upper;
  }
  status = checkCondition(checkRowTensors(input, output) == UME_SUCCESS, "output agrees with input");
  if (status != UME_SUCCESS) return status;
  m_selector = input->getDataType();
  status = checkSelectorType(m_selector);
  if (status != UME_SUCCESS) return status;
  m_channels = lastDimension(*input);
  if (m_selector == UME_DATATYPE_UFIXED_POINT_8) {
    XnnQuantization outputQuantization;
    status = readQuantization(m_opConfig.inputTensors[0], m_inputQuantization);
    if (status == UME_SUCCESS) status = readQuantization(m_opConfig.outputTensors[0], outputQuantization);
    if (status != UME_SUCCESS) return status;
    status = checkCondition(m_inputQuantization.zeroPoint == outputQuantization.zeroPoint &&
                                m_inputQuantization.scale == outputQuantization.scale,
                            "input quantization == output quantization");
    if (status != UME_SUCCESS) return status;
  }
  return createOperator();
}

Ume_ErrorHandle_t XnnPackClamp::createOperator() {
  xnn_operator_t created = nullptr;
  xnn_status status;
  if (m_selector == UME_DATATYPE_FLOAT_32) {
    // No operator: the clamp runs on its own loop. What XNNPACK's creation
    // refused stays refused.
    status = m_channels > 0 && floatClampBoundsAccepted(m_lower, m_upper) ? xnn_status_success
                                                                          : xnn_status_invalid_parameter;
  } else {
    uint8_t low = 0;
    uint8_t high = 255;
    quantizedBounds(m_lower, m_upper, m_inputQuantization, low, high);
    status = xnn_create_clamp_nc_u8(m_channels, m_channels, m_channels, low, high, 0, &created);
  }
  return replaceOperator(status, created);
}

Ume_ErrorHandle_t XnnPackClamp::execute() {
  return runOperator(m_selector, [&](pthreadpool_t threadPool) {
    if (m_selector == UME_DATATYPE_FLOAT_32) {
      const std::shared_ptr<CpuTensor>& input = m_inputTensors[0];
      const std::shared_ptr<CpuTensor>& output = m_outputTensors[0];
      const uint64_t count = input->getElementCount();
      if (!holdsElements(input, count, sizeof(float)) || !holdsOutputElements(output, count, sizeof(float))) {
        return xnn_status_invalid_parameter;
      }
      m_floatClamp = {static_cast<const float*>(input->getData()), static_cast<float*>(output->getData()),
                      static_cast<size_t>(count), m_lower, m_upper};
      return xnn_status_success;
    }
    return setupRows(m_selector, m_channels, m_inputTensors[0], m_outputTensors[0], threadPool, xnn_setup_clamp_nc_f32,
                     xnn_setup_clamp_nc_u8,
                     [this](auto function, auto... arguments) { return setupOnce(function, arguments...); });
  });
}

// Each tile is clamped alone, element by element: the result does not
// depend on the pool's threads.
xnn_status XnnPackClamp::runOnPool(pthreadpool_t threadPool) {
  if (m_selector != UME_DATATYPE_FLOAT_32) return XnnPackNode::runOnPool(threadPool);
  pthreadpool_parallelize_1d_tile_1d(threadPool, clampTile, &m_floatClamp, m_floatClamp.count, kFloatTile, 0);
  return xnn_status_success;
}

bool XnnPackClamp::describePlainRun(PlainRun& run) const {
  if (m_selector != UME_DATATYPE_FLOAT_32 || m_inputTensors.size() != 1 || m_outputTensors.size() != 1 ||
      !m_inputTensors[0]) {
    return false;
  }
  const uint64_t count = m_inputTensors[0]->getElementCount();
  if (!listPlainFloatTensors(count, run)) return false;
  run.function = plainClamp;
  run.arguments = {};
  run.arguments.count = count;
  run.arguments.lower = m_lower;
  run.arguments.upper = m_upper;
  return true;
}

Ume_ErrorHandle_t XnnPack_Softmax::configure() {
  Ume_ErrorHandle_t status = checkCondition(m_opConfig.numOfInputs == 1, "(m_opConfig.numOfInputs == 1)");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = inputRecordTensor(0);
  addInputTensor(input);
  status = checkCondition(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> output = outputRecordTensor(0);
  addOutputTensor(output);
  // "axis" and "beta" were settled by the choice of this class.
  status = checkCondition(checkRowTensors(input, output) == UME_SUCCESS, "output agrees with input");
  if (status != UME_SUCCESS) return status;
  m_selector = input->getDataType();
  status = checkSelectorType(m_selector);
  if (status != UME_SUCCESS) return status;
  m_channels = lastDimension(*input);
  xnn_operator_t created = nullptr;
  xnn_status created_status;
  if (m_selector == UME_DATATYPE_FLOAT_32) {
    created_status = xnn_create_softmax_nc_f32(m_channels, m_channels, m_channels, 0, &created);
  } else {
    XnnQuantization in;
    XnnQuantization out;
    status = readQuantization(m_opConfig.inputTensors[0], in);
    if (status == UME_SUCCESS) status = readQuantization(m_opConfig.outputTensors[0], out);
    if (status != UME_SUCCESS) return status;
    created_status =
        xnn_create_softmax_nc_qu8(m_channels, m_channels, m_channels, in.scale, out.zeroPoint, out.scale, 0, &created);
  }
  return replaceOperator(created_status, created);
}

Ume_ErrorHandle_t XnnPack_Softmax::execute() {
  return runOperator(m_selector, [&](pthreadpool_t threadPool) {
    return setupRows(m_selector, m_channels, m_inputTensors[0], m_outputTensors[0], threadPool,
                     xnn_setup_softmax_nc_f32, xnn_setup_softmax_nc_qu8,
                     [this](auto function, auto... arguments) { return setupOnce(function, arguments...); });
  });
}

// XNNPACK's softmax drops a NaN from a row's maximum and writes -inf
// throughout a row whose maximum is not finite; the kernel's row is NaN
// there. Rows of finite values agree but for rounding, so only the rows
// holding a NaN or an infinity are computed again, by the kernel's own row
// (XNNPACK's softmax is chosen only for beta 1), serially: the result does
// not depend on the pool's threads.
void XnnPack_Softmax::mendOutputs() {
  if (m_selector != UME_DATATYPE_FLOAT_32 || m_channels == 0) return;
  const auto* in = static_cast<const float*>(m_inputTensors[0]->getData());
  auto* out = static_cast<float*>(m_outputTensors[0]->getData());
  const uint64_t count = m_inputTensors[0]->getElementCount();
  if (allFinite(in, count)) return;
  for (uint64_t row = 0; row + m_channels <= count; row += m_channels) {
    if (allFinite(in + row, m_channels)) continue;
    tflite::ops::custom::softmax::softmaxRow(in + row, out + row, static_cast<int>(m_channels), 1.0);
  }
}

}  // namespace ume::cpu
