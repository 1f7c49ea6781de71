/*
 * Builds XNNPACK convolution and fully connected operators from an op config and runs them on the
 * node's tensors. Each configure() binds the input, weight, optional bias and output tensors. It
 * checks their ranks, data types and channel counts, reads 8-bit quantization when needed, and
 * ends by calling createOperator(), which passes the weights and bias to XNNPACK once. execute()
 * goes through runOperator with a callback that checks, on every run, that the buffers hold the
 * elements the current input shape implies before setting the operator up. configure() must
 * therefore succeed before execute(), and weights and bias must already be static data at
 * configure time.
 */
#include "CPU/nodes/XnnPackConvolutionNodes.hpp"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "CPU/nodes/BiasRequantization.hpp"
#include "CPU/nodes/DenseNodes.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "CPU/nodes/WeightLayout.hpp"
#include "CPU/nodes/WindowParams.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"

namespace ume::cpu {

namespace {

// Float32 is four bytes; any other selector is counted as one byte, the width of the 8-bit
// quantized path.
size_t selectorElementSize(Ume_DataType_t selector) { return selector == UME_DATATYPE_FLOAT_32 ? 4 : 1; }

// A null tensor, a non-static tensor or one without data all give false, because the operator is
// built from these bytes during configure.
bool isStaticWithData(const std::shared_ptr<CpuTensor>& tensor) {
  return tensor && tensor->getType() == UME_TENSOR_TYPE_STATIC && tensor->getData() != nullptr;
}

// The bias of `count` output channels as the operator takes it: zeros
// without a bias, float32 values for the float operator, int32 accumulator
// values for the 8-bit one (a quantized bias requantized on input scale ×
// kernel scale). UME_GRAPH_ERROR_INVALID_ARGUMENT for a bias of another type
// or fewer elements, which XNNPACK would read past.
Ume_ErrorHandle_t operatorBias(const std::shared_ptr<CpuTensor>& bias, const Ume_Tensor_t* biasRecord,
                               Ume_DataType_t selector, float inputScale, float kernelScale, uint32_t count,
                               std::vector<float>& floats, std::vector<int32_t>& ints) {
  // The float path ignores the two scales and the int vector; the 8-bit path ignores the float
  // vector.
  if (selector == UME_DATATYPE_FLOAT_32) {
    // Zero-filled first, so a node without a bias still hands XNNPACK a buffer of `count` entries.
    floats.assign(count, 0.0f);
    if (!bias) return UME_SUCCESS;
    if (bias->getDataType() != UME_DATATYPE_FLOAT_32 || !holdsElements(bias, count, 4)) {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    std::memcpy(floats.data(), bias->getData(), count * sizeof(float));
    return UME_SUCCESS;
  }
  ints.assign(count, 0);
  if (!bias) return UME_SUCCESS;
  // The bias record's per-tensor scale, or 0 when no record was passed in.
  const float recordScale = biasRecord != nullptr ? perTensorScale(cpuQuantization(*biasRecord)) : 0.0f;
  return accumulatorBias(*bias, recordScale, inputScale, kernelScale, count, ints);
}

}  // namespace

Ume_ErrorHandle_t XnnPack_Conv2D::readParams() {
  // The kernel node's reader; a stride left unread stays 0, which XNNPACK refuses.
  ConvWindow window;
  window.stride[0] = window.stride[1] = 0;
  // A depthwise node takes no group parameter; its group count comes from the input channels later
  // in configure.
  const uint32_t accepts = m_depthwise ? kAcceptsDilation : kAcceptsDilation | kAcceptsGroup;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    // Each param fills its part of the window over two spatial dimensions; the first failing param
    // aborts the read.
    const Ume_ErrorHandle_t status = readConvWindowParam(m_graphHandle, m_opConfig.params[i], 2, accepts, window);
    if (status != UME_SUCCESS) return status;
  }
  m_geometry.strideHeight = window.stride[0];
  m_geometry.strideWidth = window.stride[1];
  m_geometry.dilationHeight = window.dilation[0];
  m_geometry.dilationWidth = window.dilation[1];
  // [[top, bottom], [left, right]]
  m_geometry.padTop = static_cast<uint32_t>(window.pads[0]);
  m_geometry.padBottom = static_cast<uint32_t>(window.pads[1]);
  m_geometry.padLeft = static_cast<uint32_t>(window.pads[2]);
  m_geometry.padRight = static_cast<uint32_t>(window.pads[3]);
  m_geometry.groups = window.group;  // depthwise: 1 until configure counts the channels
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPack_Conv2D::configure() {
  const uint32_t inputCount = m_opConfig.numOfInputs;
  // Inputs are data, weights and an optional bias, so only 2 or 3 are accepted.
  Ume_ErrorHandle_t status =
      checkCondition(inputCount > 1 && inputCount < 4, "(m_opConfig.numOfInputs > 1 && m_opConfig.numOfInputs < 4)");
  if (status != UME_SUCCESS) return status;
  // The input is registered before it is checked; the null and rank test comes after readParams.
  std::shared_ptr<CpuTensor> input = inputRecordTensor(0);
  addInputTensor(input);
  m_weights = inputRecordTensor(1);
  status = checkCondition(isStaticWithData(m_weights) && m_weights->getRank() == 4, "m_weights");
  if (status != UME_SUCCESS) return status;
  addInputTensor(m_weights);
  status = checkCondition(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> output = outputRecordTensor(0);
  addOutputTensor(output);
  if (inputCount == 3) {
    // XNNPACK reads the bias once, at creation: it must be data by now.
    m_bias = inputRecordTensor(2);
    status = checkCondition(isStaticWithData(m_bias), "m_bias");
    if (status != UME_SUCCESS) return status;
    addInputTensor(m_bias);
  }
  status = readParams();
  if (status != UME_SUCCESS) return status;

  // The weights fix the data type, and the input and output are then required to share it.
  m_selector = m_weights->getDataType();
  status = checkSelectorType(m_selector);
  if (status != UME_SUCCESS) return status;
  const uint32_t* w = m_weights->getDimensions();  // [KH, KW, I, O] as the op config gives them
  m_geometry.kernelHeight = w[0];
  m_geometry.kernelWidth = w[1];
  m_geometry.groupInputChannels = w[2];
  m_geometry.outputChannels = w[3];
  status = checkCondition(input && output && input->getRank() == 4 && output->getRank() == 4 &&
                              input->getDataType() == m_selector && output->getDataType() == m_selector,
                          "input and output are rank 4 of the weights' data type");
  if (status != UME_SUCCESS) return status;
  // Worked example: input with 32 channels and depthwise weights [3, 3, 1, 64] give 32 groups. The
  // check below then requires I = 1 (32 × 1 = 32) and allows 64 outputs, two per group.
  if (m_depthwise) m_geometry.groups = input->getDimensions()[3];
  // XNNPACK steps through the tensors by these channel counts.
  const uint64_t inputChannels = uint64_t{m_geometry.groups} * m_geometry.groupInputChannels;
  // groups > 0 also guards the division by groups in createOperator.
  status = checkCondition(m_geometry.groups > 0 && m_geometry.outputChannels % m_geometry.groups == 0 &&
                              input->getDimensions()[3] == inputChannels &&
                              output->getDimensions()[3] == m_geometry.outputChannels,
                          "channels agree with groups and weights");
  if (status != UME_SUCCESS) return status;
  // Float nodes leave all three quantizations unread; their scales reach operatorBias but are
  // unused on the float path.
  if (m_selector == UME_DATATYPE_UFIXED_POINT_8) {
    for (auto [record, quantization] : {std::pair{&m_opConfig.inputTensors[0], &m_inputQuantization},
                                        std::pair{&m_opConfig.inputTensors[1], &m_kernelQuantization},
                                        std::pair{&m_opConfig.outputTensors[0], &m_outputQuantization}}) {
      status = readQuantization(*record, *quantization);
      if (status != UME_SUCCESS) return status;
    }
  }
  // Last, because the operator needs the geometry, the selector and the quantization read above.
  return createOperator();
}

Ume_ErrorHandle_t XnnPack_Conv2D::createOperator() {
  const Geometry& g = m_geometry;
  std::vector<uint8_t> kernel;
  // The kernel is a reordered local copy of the weights; any failure of that copy is reported as a
  // weights check failure.
  if (copyLastDimFirst(*m_weights, selectorElementSize(m_selector), kernel) != UME_SUCCESS) {
    return checkCondition(false, "m_weights");
  }
  std::vector<float> floatBias;
  std::vector<int32_t> intBias;
  const Ume_ErrorHandle_t biasStatus =
      operatorBias(m_bias, m_bias ? &m_opConfig.inputTensors[2] : nullptr, m_selector, m_inputQuantization.scale,
                   m_kernelQuantization.scale, g.outputChannels, floatBias, intBias);
  if (biasStatus != UME_SUCCESS) return checkCondition(false, "m_bias");

  // Worked example: 64 output channels in 32 groups give 2 output channels per group. The input
  // stride is the full input channel count, 32 × 1, and the output stride is 64.
  const size_t groupOutputChannels = g.outputChannels / g.groups;
  const size_t inputStride = size_t{g.groups} * g.groupInputChannels;
  xnn_operator_t created = nullptr;
  xnn_status status;
  if (m_selector == UME_DATATYPE_FLOAT_32) {
    // The depthwise kernel clamps its sums to the finite floats even with no
    // activation (an infinite or overflowing sum becomes the largest finite
    // float of its sign); the convolution kernel leaves them as they are.
    // The operator takes the same bounds, which costs it nothing.
    const float lower = m_depthwise ? std::max(m_activationMin, -FLT_MAX) : m_activationMin;
    const float upper = m_depthwise ? std::min(m_activationMax, FLT_MAX) : m_activationMax;
    status = xnn_create_convolution2d_nhwc_f32(
        g.padTop, g.padRight, g.padBottom, g.padLeft, g.kernelHeight, g.kernelWidth, g.strideHeight, g.strideWidth,
        g.dilationHeight, g.dilationWidth, g.groups, g.groupInputChannels, groupOutputChannels, inputStride,
        g.outputChannels, reinterpret_cast<const float*>(kernel.data()), floatBias.data(), lower, upper, 0, &created);
  } else {
    // The full uint8 range is the default; quantizedBounds narrows it to the activation range in
    // output-quantized units.
    uint8_t low = 0;
    uint8_t high = 255;
    quantizedBounds(m_activationMin, m_activationMax, m_outputQuantization, low, high);
    status = xnn_create_convolution2d_nhwc_qu8(
        g.padTop, g.padRight, g.padBottom, g.padLeft, g.kernelHeight, g.kernelWidth, g.strideHeight, g.strideWidth,
        g.dilationHeight, g.dilationWidth, g.groups, g.groupInputChannels, groupOutputChannels, inputStride,
        g.outputChannels, m_inputQuantization.zeroPoint, m_inputQuantization.scale, m_kernelQuantization.zeroPoint,
        m_kernelQuantization.scale, kernel.data(), intBias.data(), m_outputQuantization.zeroPoint,
        m_outputQuantization.scale, low, high, 0, &created);
  }
  return replaceOperator(status, created);
}

Ume_ErrorHandle_t XnnPack_Conv2D::execute() {
  // The output size is recomputed from the input dimensions at each run, not taken from configure
  // time.
  return runOperator(m_selector, [&](pthreadpool_t threadPool) {
    const std::shared_ptr<CpuTensor>& input = m_inputTensors[0];
    const std::shared_ptr<CpuTensor>& output = m_outputTensors[0];
    const uint32_t* d = input->getDimensions();
    const Geometry& g = m_geometry;
    const uint64_t outHeight =
        windowOutputSize(d[1], g.padTop, g.padBottom, g.kernelHeight, g.dilationHeight, g.strideHeight);
    const uint64_t outWidth =
        windowOutputSize(d[2], g.padLeft, g.padRight, g.kernelWidth, g.dilationWidth, g.strideWidth);
    const size_t size = selectorElementSize(m_selector);
    // Sizes are multiplied in 64 bits so large shapes cannot wrap. A buffer too small for N×H×W×C
    // input or N×OH×OW×OC output stops the run before setup.
    if (!holdsElements(input, uint64_t{d[0]} * d[1] * d[2] * d[3], size) ||
        !holdsOutputElements(output, uint64_t{d[0]} * outHeight * outWidth * g.outputChannels, size)) {
      return xnn_status_invalid_parameter;
    }
    if (m_selector == UME_DATATYPE_FLOAT_32) {
      return setupOnce(xnn_setup_convolution2d_nhwc_f32, d[0], d[1], d[2], static_cast<const float*>(input->getData()),
                       static_cast<float*>(output->getData()), threadPool);
    }
    return setupOnce(xnn_setup_convolution2d_nhwc_qu8, d[0], d[1], d[2], static_cast<const uint8_t*>(input->getData()),
                     static_cast<uint8_t*>(output->getData()), threadPool);
  });
}

Ume_ErrorHandle_t XnnPack_FullyConnected::configure() {
  const uint32_t inputCount = m_opConfig.numOfInputs;
  // Inputs are data, weights and an optional bias.
  Ume_ErrorHandle_t status = checkCondition(inputCount == 2 || inputCount == 3,
                                            "(m_opConfig.numOfInputs == 2) || (m_opConfig.numOfInputs == 3)");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = inputRecordTensor(0);
  addInputTensor(input);
  m_weights = inputRecordTensor(1);
  // Weights must be a rank-2 static tensor whose data is present now, because createOperator reads
  // it directly.
  status = checkCondition(isStaticWithData(m_weights) && m_weights->getRank() == 2, "m_weights");
  if (status != UME_SUCCESS) return status;
  addInputTensor(m_weights);
  if (inputCount == 3) {
    m_bias = inputRecordTensor(2);
    // Unlike the convolution, the bias is kept in m_bias without being registered as an input
    // tensor.
    status = checkCondition(isStaticWithData(m_bias), "m_bias");
    if (status != UME_SUCCESS) return status;
  }
  status = checkCondition(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> output = outputRecordTensor(0);
  addOutputTensor(output);
  // "keep_dims" changes nothing of the rows XNNPACK computes; the shapes
  // both FullyConnected classes refuse are refused here too.
  status = checkFullyConnectedRows(m_opConfig, m_graphHandle, input, m_weights, output);
  if (status != UME_SUCCESS) return status;

  status = checkCondition(input != nullptr && output != nullptr, "input and output");
  if (status != UME_SUCCESS) return status;
  // Here the input's data type fixes the selector, and the weights and output are then required to
  // match it.
  m_selector = input->getDataType();
  status = checkSelectorType(m_selector);
  if (status != UME_SUCCESS) return status;
  // Weights [OC, IC]: the input is read as rows of IC values, however its
  // dimensions fold them.
  m_outputChannels = m_weights->getDimensions()[0];
  m_inputChannels = m_weights->getDimensions()[1];
  // A zero IC is refused, because execute divides the input element count by it. Worked example:
  // an input of 2×3×4 = 24 elements with IC = 12 runs as a batch of 2 rows.
  status = checkCondition(m_weights->getDataType() == m_selector && output->getDataType() == m_selector &&
                              m_inputChannels > 0 && input->getElementCount() % m_inputChannels == 0,
                          "input, weights and output agree");
  if (status != UME_SUCCESS) return status;
  if (m_selector == UME_DATATYPE_UFIXED_POINT_8) {
    // The 8-bit path reads three quantizations: the input from inputTensors[0], the kernel from
    // inputTensors[1] and the output from outputTensors[0].
    for (auto [record, quantization] : {std::pair{&m_opConfig.inputTensors[0], &m_inputQuantization},
                                        std::pair{&m_opConfig.inputTensors[1], &m_kernelQuantization},
                                        std::pair{&m_opConfig.outputTensors[0], &m_outputQuantization}}) {
      status = readQuantization(*record, *quantization);
      if (status != UME_SUCCESS) return status;
    }
  }
  return createOperator();
}

Ume_ErrorHandle_t XnnPack_FullyConnected::createOperator() {
  std::vector<float> floatBias;
  std::vector<int32_t> intBias;
  const Ume_ErrorHandle_t biasStatus =
      operatorBias(m_bias, m_bias ? &m_opConfig.inputTensors[2] : nullptr, m_selector, m_inputQuantization.scale,
                   m_kernelQuantization.scale, m_outputChannels, floatBias, intBias);
  if (biasStatus != UME_SUCCESS) return checkCondition(false, "m_bias");
  xnn_operator_t created = nullptr;
  xnn_status status;
  if (m_selector == UME_DATATYPE_FLOAT_32) {
    // The fully connected kernel clamps only to an activation's range, as
    // the operator does: infinite sums stay infinite on both.
    status = xnn_create_fully_connected_nc_f32(m_inputChannels, m_outputChannels, m_inputChannels, m_outputChannels,
                                               static_cast<const float*>(m_weights->getData()), floatBias.data(),
                                               m_activationMin, m_activationMax, 0, &created);
  } else {
    uint8_t low = 0;
    uint8_t high = 255;
    quantizedBounds(m_activationMin, m_activationMax, m_outputQuantization, low, high);
    // The same bounds and bias conversion as the convolution's 8-bit branch apply, with a
    // per-tensor kernel zero point and scale.
    status = xnn_create_fully_connected_nc_qu8(
        m_inputChannels, m_outputChannels, m_inputChannels, m_outputChannels, m_inputQuantization.zeroPoint,
        m_inputQuantization.scale, m_kernelQuantization.zeroPoint, m_kernelQuantization.scale,
        static_cast<const uint8_t*>(m_weights->getData()), intBias.data(), m_outputQuantization.zeroPoint,
        m_outputQuantization.scale, low, high, 0, &created);
  }
  return replaceOperator(status, created);
}

Ume_ErrorHandle_t XnnPack_FullyConnected::execute() {
  return runOperator(m_selector, [&](pthreadpool_t threadPool) {
    const std::shared_ptr<CpuTensor>& input = m_inputTensors[0];
    const std::shared_ptr<CpuTensor>& output = m_outputTensors[0];
    // The batch follows the input's current element count, so an input reshaped since configure
    // runs as more or fewer rows.
    const uint64_t batch = input->getElementCount() / m_inputChannels;
    const size_t size = selectorElementSize(m_selector);
    // Both buffers must hold whole rows, batch × IC input and batch × OC output, before the
    // operator is set up on them.
    if (!holdsElements(input, batch * m_inputChannels, size) ||
        !holdsOutputElements(output, batch * m_outputChannels, size)) {
      return xnn_status_invalid_parameter;
    }
    if (m_selector == UME_DATATYPE_FLOAT_32) {
      return setupOnce(xnn_setup_fully_connected_nc_f32, batch, static_cast<const float*>(input->getData()),
                       static_cast<float*>(output->getData()), threadPool);
    }
    return setupOnce(xnn_setup_fully_connected_nc_qu8, batch, static_cast<const uint8_t*>(input->getData()),
                     static_cast<uint8_t*>(output->getData()), threadPool);
  });
}

}  // namespace ume::cpu
