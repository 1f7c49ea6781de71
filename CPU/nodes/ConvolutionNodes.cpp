/*
 * Builds the convolution nodes (2-D, depthwise 2-D, 3-D, transposed 2-D and 3-D) on one base class
 * that drives a TFLite kernel. Each configure checks the operand counts and binds the kernel's
 * inputs and output. It then reads the stride, pad, dilation and group params into m_window,
 * copies them into the node's parameter block, and hands that block over with setBuiltinData. When
 * a kernel needs another weight layout or an int32 bias, the base keeps converted copies in
 * m_operands. It refreshes them before every execute and releases their graph sources afterwards.
 * Tensors the node makes itself, such as a bias or the output shape, are held in m_ownTensors.
 */
#include "CPU/nodes/ConvolutionNodes.hpp"

#include <limits>
#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// The text logged when checkInputCount fails: 2 or 3 inputs, that is input, weights and an
// optional bias.
constexpr const char* kInputCountCheck = "(m_opConfig.numOfInputs > 1 && m_opConfig.numOfInputs < 4)";
constexpr const char* kOutputCountCheck = "m_opConfig.numOfOutputs == 1";

// Logs the failed condition's text and turns every such failure into INVALID_ARGUMENT.
Ume_ErrorHandle_t failCheck(const char* condition) {
  log::logCheckFailed(condition);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

// The axis of the weights that counts output channels: [KH, KW, in, out]
// and [KD, KH, KW, in, out].
constexpr int32_t kConvChannelAxis = 3;
constexpr int32_t kConv3dChannelAxis = 4;

// A record of any other version reads as UNDEFINED, so it never selects the uint8 Conv2d kernel.
Ume_DataType_t recordType(const Ume_Tensor_t& record) {
  return record.version == UME_TENSOR_VERSION_1 ? record.v1.dataType : UME_DATATYPE_UNDEFINED;
}

// Inclusive range −32768..32767: 32767 passes and 32768 is refused.
bool fitsInt16(int64_t value) {
  return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

// The 2-D depthwise and transposed kernels copy strides, dilations and pads
// into 16-bit fields: a wider value would be cut there (a stride or dilation
// of 65536 to 0, a divisor of the window arithmetic), so it is refused here.
bool windowFitsInt16(const ConvWindow& w, uint32_t axes) {
  for (uint32_t a = 0; a < axes; ++a) {
    if (!fitsInt16(w.stride[a]) || !fitsInt16(w.dilation[a])) return false;
    // The leading pad and the difference trailing − leading are checked, because those are the two
    // values the kernels store. The difference is taken in 64 bits, so it cannot overflow itself.
    // Example: pads 3 and 70000 give 69997, which is refused.
    if (!fitsInt16(w.pads[2 * a]) || !fitsInt16(int64_t{w.pads[2 * a + 1]} - w.pads[2 * a])) return false;
  }
  return true;
}

// The 3-D blocks share their window fields: valid padding, unit strides and
// dilations, one group and no activation until configure reads the window.
template <typename Block>
void setUnitWindow3d(Block& p) {
  p.padding = kTfLitePaddingValid;
  p.stride_width = p.stride_height = p.stride_depth = 1;
  p.dilation_width_factor = p.dilation_height_factor = p.dilation_depth_factor = 1;
  p.group = 1;
  p.activation = kTfLiteActNone;
}

// Group, strides and dilations, outermost axis (depth) first in the window.
template <typename Block>
void setWindow3d(Block& p, const ConvWindow& w) {
  // Pads are left to each caller: Conv3d stores leading pads and offsets, while TransposeConv3d
  // stores the raw pads.
  p.group = w.group;
  p.stride_depth = static_cast<int32_t>(w.stride[0]);
  p.stride_height = static_cast<int32_t>(w.stride[1]);
  p.stride_width = static_cast<int32_t>(w.stride[2]);
  p.dilation_depth_factor = static_cast<int32_t>(w.dilation[0]);
  p.dilation_height_factor = static_cast<int32_t>(w.dilation[1]);
  p.dilation_width_factor = static_cast<int32_t>(w.dilation[2]);
}

}  // namespace

// spatialAxes is the number of window axes readWindow fills (2 or 3), and accepts lists the
// optional window params allowed. The registration is set before initKernel runs. stride and
// pad_amount are made required, and readWindow marks them seen.
UmeNode_TfConvolution::UmeNode_TfConvolution(TfLiteRegistration* registration, uint32_t spatialAxes, uint32_t accepts)
    : m_axes(spatialAxes), m_accepts(accepts) {
  setRegistration(registration);
  addRequiredParams({"stride", "pad_amount"});
  initKernel();
}

// Resolves the op's i-th input record to the graph's tensor. The result may be null, and callers
// test it before use.
std::shared_ptr<CpuTensor> UmeNode_TfConvolution::inputTensor(uint32_t i) const {
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i]));
}

std::shared_ptr<CpuTensor> UmeNode_TfConvolution::outputTensor(uint32_t i) const {
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i]));
}

Ume_ErrorHandle_t UmeNode_TfConvolution::checkInputCount() const {
  const uint32_t n = m_opConfig.numOfInputs;
  if (n > 1 && n < 4) return UME_SUCCESS;
  return failCheck(kInputCountCheck);
}

Ume_ErrorHandle_t UmeNode_TfConvolution::checkOutputCount() const {
  if (m_opConfig.numOfOutputs == 1) return UME_SUCCESS;
  return failCheck(kOutputCountCheck);
}

// Every param goes through readConvWindowParam, which fills m_window. The first failing param
// stops the loop and returns its status. Only the two required params are marked seen.
Ume_ErrorHandle_t UmeNode_TfConvolution::readWindow() {
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const Ume_ErrorHandle_t status = readConvWindowParam(m_graphHandle, param, m_axes, m_accepts, m_window);
    if (status != UME_SUCCESS) return status;
    // A param without a name compares as the empty string.
    const std::string name = param.name != nullptr ? param.name : "";
    if (name == "stride" || name == "pad_amount") (void)markParamSeen(name);
  }
  return UME_SUCCESS;
}

// The copy is emplaced before make so it is built in place. On failure it is removed again, so
// execute never refreshes a half-made copy. The kernel is given the copy's tensor, not the source.
Ume_ErrorHandle_t UmeNode_TfConvolution::bindConverted(std::shared_ptr<CpuTensor> source, OperandConversion conversion,
                                                       BiasScales scales, WeightBytes bytes) {
  ConvertedOperand& operand = m_operands.emplace_back();
  const Ume_ErrorHandle_t status = operand.make(m_graphHandle, std::move(source), conversion, std::move(scales), bytes);
  if (status != UME_SUCCESS) {
    m_operands.pop_back();
    return status;
  }
  return addKernelInput(operand.tensor(), false);
}

Ume_ErrorHandle_t UmeNode_TfConvolution::checkWeights(const CpuTensor& weights, int32_t channelAxis,
                                                      ZeroPointsTaken zeroPoints) const {
  return checkWeightQuantization(m_graphHandle, m_opConfig.typeName, m_opConfig.name, weights, channelAxis, zeroPoints);
}

// The node keeps its own reference in m_ownTensors besides binding the tensor to the kernel. A
// failed makeNodeTensor binds nothing.
Ume_ErrorHandle_t UmeNode_TfConvolution::bindOwnTensor(Ume_DataType_t dataType, const std::vector<uint32_t>& dims,
                                                       const Ume_QuantizeParams_t& quantization, const void* data) {
  std::shared_ptr<CpuTensor> tensor;
  const Ume_ErrorHandle_t status = makeNodeTensor(m_graphHandle, dataType, dims, quantization, data, tensor);
  if (status != UME_SUCCESS) return status;
  m_ownTensors.push_back(tensor);
  return addKernelInput(std::move(tensor), false);
}

// Binds a bias of count elements built without caller data. It is float32 for float weights and an
// int32 accumulator tensor for quantized ones.
Ume_ErrorHandle_t UmeNode_TfConvolution::bindZeroBias(Ume_DataType_t weightsType, uint32_t count) {
  if (weightsType == UME_DATATYPE_FLOAT_32) {
    Ume_QuantizeParams_t none{};
    none.encodingDefinition = UME_DEFINITION_UNDEFINED;
    none.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
    return bindOwnTensor(UME_DATATYPE_FLOAT_32, {count}, none, nullptr);
  }
  // Quantized kernels read the bias as int32 accumulators.
  const BiasScales scales = BiasScales::of(m_opConfig.inputTensors[0], m_opConfig.inputTensors[1]);
  return bindOwnTensor(UME_DATATYPE_INT_32, {count}, accumulatorQuantization(scales.accumulatorScale()), nullptr);
}

// Hands the kernel the output's dimensions as a uint32 tensor of rank elements, for example {1,
// 16, 16, 8} for rank 4. It fails unless output 0 exists with exactly that rank.
Ume_ErrorHandle_t UmeNode_TfConvolution::bindOutputShape(uint32_t rank) {
  std::shared_ptr<CpuTensor> output = outputTensor(0);
  if (!output || output->getRank() != rank) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  Ume_QuantizeParams_t none{};
  none.encodingDefinition = UME_DEFINITION_UNDEFINED;
  none.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  // Copies the dimensions into a contiguous buffer, which bindOwnTensor takes as the tensor data.
  std::vector<uint32_t> shape(output->getDimensions(), output->getDimensions() + rank);
  return bindOwnTensor(UME_DATATYPE_UINT_32, {rank}, none, shape.data());
}

// Every converted copy is refreshed from its source before the kernel runs. A failed refresh stops
// execute before the kernel is called.
Ume_ErrorHandle_t UmeNode_TfConvolution::execute() {
  for (ConvertedOperand& operand : m_operands) {
    if (operand.refresh() != UME_SUCCESS) return failCheck("operand.refresh() == UME_SUCCESS");
  }
  // When the kernel fails, execute returns here and the sources are not released.
  UME_API_ENSURE_STATUS(UmeNode_Tflite::execute(), "status == UME_SUCCESS");
  // The kernel read the node's copies: the graph tensors they came from are
  // done with all the same.
  for (ConvertedOperand& operand : m_operands) operand.source()->releaseConsumer(m_graphHandle);
  return UME_SUCCESS;
}

// ---- Conv2d ----

UmeNode_TfConv2D::UmeNode_TfConv2D()
    : UmeNode_TfConvolution(tflite::ops::custom::Register_CONV(), 2, kAcceptsDilation | kAcceptsGroup) {
  // Defaults that stand until configure copies the window.
  m_params.padding = kTfLitePaddingValid;
  m_params.stride_width = 1;
  m_params.stride_height = 1;
  m_params.activation = kTfLiteActNone;
  m_params.dilation_width_factor = 1;
  m_params.dilation_height_factor = 1;
  m_params.group = 1;
}

// The uint8 kernel is chosen from the record type of input 0, guarded against an op without
// inputs. The registration is switched before any operand is bound.
Ume_ErrorHandle_t UmeNode_TfConv2D::configure() {
  const bool uint8Input =
      m_opConfig.numOfInputs > 0 && recordType(m_opConfig.inputTensors[0]) == UME_DATATYPE_UFIXED_POINT_8;
  if (uint8Input) setRegistration(tflite::ops::custom::Register_CONV_UINT8());
  Ume_ErrorHandle_t status = checkInputCount();
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = inputTensor(0);
  std::shared_ptr<CpuTensor> weights = inputTensor(1);
  // Rank 4 is required because dims[3] is read below as the output-channel count.
  if (!input || !weights || weights->getRank() != 4) return failCheck("weights of rank 4");
  addKernelInput(input, false);
  m_params.uint8_input = uint8Input ? 1 : 0;
  // Nonzero unless the weights tensor is static.
  m_params.filter_is_dynamic = weights->getType() != UME_TENSOR_TYPE_STATIC ? 1 : 0;

  // The uint8 kernel reads the weights as [out, height, width, in].
  const BiasScales scales = BiasScales::of(m_opConfig.inputTensors[0], m_opConfig.inputTensors[1]);
  if (uint8Input) {
    status = checkWeights(*weights, kConvChannelAxis, ZeroPointsTaken::OneUnsigned);
    if (status != UME_SUCCESS) return status;
    // LastDimFirst reorders [KH, KW, I, O] as [O, KH, KW, I]. The byte choice follows the weights'
    // unsigned zero point.
    status = bindConverted(weights, OperandConversion::LastDimFirst, {}, bytesForUnsignedZeroPoint(*weights));
    if (status != UME_SUCCESS) return status;
    // A filter spanning the whole input leaves too little work to share.
    const uint32_t* in = input->getDimensions();
    const uint32_t* w = weights->getDimensions();  // [KH, KW, I, O]
    // Example: input [1, 7, 7, 16] with weights [7, 7, 16, 32] matches on height, width and
    // channels, so the kernel runs on one thread.
    if (input->getRank() == 4 && in[1] == w[0] && in[2] == w[1] && in[3] == w[2]) {
      getAdapter()->getContext()->recommended_num_threads = 1;
    }
  } else {
    // The float kernel takes the graph's weights unchanged.
    addKernelWeights(weights);
  }
  // Used as the element count of the bias made when none is given.
  const uint32_t outputChannels = weights->getDimensions()[3];

  if (m_opConfig.numOfInputs == 3) {
    std::shared_ptr<CpuTensor> bias = inputTensor(2);
    if (!bias) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    // A present operand of null type gives INVALID_TENSOR, while a record that does not resolve
    // gives INVALID_ARGUMENT.
    if (bias->getType() == UME_TENSOR_TYPE_NULL) return UME_GRAPH_ERROR_INVALID_TENSOR;
    m_params.bias_is_dynamic = bias->getType() != UME_TENSOR_TYPE_STATIC ? 1 : 0;
    // Only the uint8 kernel gets a requantized bias. The float kernel takes the bias unchanged.
    if (uint8Input && biasNeedsRequantization(bias->getDataType(), m_opConfig.inputTensors[2])) {
      status = bindConverted(bias, OperandConversion::Int32Bias, scales);
      if (status != UME_SUCCESS) return status;
    } else {
      addKernelInput(bias, false);
    }
  } else {
    // Without a bias, the float kernel gets a float32 one and the uint8 kernel an int32 one.
    status = bindZeroBias(uint8Input ? weights->getDataType() : UME_DATATYPE_FLOAT_32, outputChannels);
    if (status != UME_SUCCESS) return status;
  }

  status = checkOutputCount();
  if (status != UME_SUCCESS) return status;
  addKernelOutput(outputTensor(0), true, false);

  // The window is read after all operands are bound. Its values replace the constructor's
  // defaults.
  status = readWindow();
  if (status != UME_SUCCESS) return status;
  const ConvWindow& w = m_window;
  m_params.group = w.group;
  // Window index 0 is height and index 1 is width.
  m_params.stride_height = static_cast<int32_t>(w.stride[0]);
  m_params.stride_width = static_cast<int32_t>(w.stride[1]);
  m_params.dilation_height_factor = static_cast<int32_t>(w.dilation[0]);
  m_params.dilation_width_factor = static_cast<int32_t>(w.dilation[1]);
  // pads holds [top, bottom, left, right]. The kernel takes the leading pad and the offset
  // trailing − leading: pads {1, 2, 0, 3} give pad_height 1, offset 1, pad_width 0, offset 3.
  m_params.pad_height = w.pads[0];
  m_params.pad_height_offset = w.pads[1] - w.pads[0];
  m_params.pad_width = w.pads[2];
  m_params.pad_width_offset = w.pads[3] - w.pads[2];
  // Any padding switches the mode from the VALID default to SAME, with the amounts set above.
  if (w.anyPad(2)) m_params.padding = kTfLitePaddingSame;
  // m_params is a member, so the pointer handed over stays valid while the node lives.
  return setBuiltinData(&m_params);
}

// ---- DepthWiseConv2d ----

UmeNode_TfDepthwiseConv2D::UmeNode_TfDepthwiseConv2D()
    : UmeNode_TfConvolution(tflite::ops::custom::Register_DEPTHWISE_CONV(), 2, kAcceptsDilation) {
  m_params.padding = kTfLitePaddingValid;
  m_params.stride_width = 1;
  m_params.stride_height = 1;
  m_params.depth_multiplier = 1;
  m_params.activation = kTfLiteActNone;
  m_params.dilation_width_factor = 1;
  m_params.dilation_height_factor = 1;
  // Depthwise kernels run on the calling thread unless told otherwise.
  getAdapter()->getContext()->recommended_num_threads = 1;
}

// Unlike Conv2d, every depthwise weight is checked and converted, whatever the input type.
Ume_ErrorHandle_t UmeNode_TfDepthwiseConv2D::configure() {
  Ume_ErrorHandle_t status = checkInputCount();
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = inputTensor(0);
  std::shared_ptr<CpuTensor> weights = inputTensor(1);
  // The input needs a rank above 0, because its last axis is read below as the input-channel
  // count.
  if (!input || input->getRank() == 0 || !weights || weights->getRank() != 4) {
    return failCheck("input and weights of rank 4");
  }
  addKernelInput(input, false);
  m_params.filter_is_dynamic = weights->getType() != UME_TENSOR_TYPE_STATIC ? 1 : 0;
  status = checkWeights(*weights, kConvChannelAxis, ZeroPointsTaken::OneUnsigned);
  if (status != UME_SUCCESS) return status;
  // The kernel reads the weights as [1, height, width, out].
  status = bindConverted(weights, OperandConversion::SecondLastFirst, {}, bytesForUnsignedZeroPoint(*weights));
  if (status != UME_SUCCESS) return status;
  const uint32_t outputChannels = weights->getDimensions()[3];

  if (m_opConfig.numOfInputs == 3) {
    std::shared_ptr<CpuTensor> bias = inputTensor(2);
    if (!bias) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    if (bias->getType() == UME_TENSOR_TYPE_NULL) return UME_GRAPH_ERROR_INVALID_TENSOR;
    // The bias is requantized whenever biasNeedsRequantization asks for it, not only for uint8
    // inputs.
    if (biasNeedsRequantization(bias->getDataType(), m_opConfig.inputTensors[2])) {
      status = bindConverted(bias, OperandConversion::Int32Bias,
                             BiasScales::of(m_opConfig.inputTensors[0], m_opConfig.inputTensors[1]));
      if (status != UME_SUCCESS) return status;
    } else {
      addKernelInput(bias, false);
    }
  } else {
    status = bindZeroBias(weights->getDataType(), outputChannels);
    if (status != UME_SUCCESS) return status;
  }

  status = checkOutputCount();
  if (status != UME_SUCCESS) return status;
  addKernelOutput(outputTensor(0), true, false);

  status = readWindow();
  if (status != UME_SUCCESS) return status;
  const ConvWindow& w = m_window;
  // Checked before the values are copied, so a value that would be cut is never stored.
  if (!windowFitsInt16(w, 2)) return failCheck("stride, dilation and pad_amount values within the 16-bit range");
  m_params.stride_height = static_cast<int32_t>(w.stride[0]);
  m_params.stride_width = static_cast<int32_t>(w.stride[1]);
  m_params.dilation_height_factor = static_cast<int32_t>(w.dilation[0]);
  m_params.dilation_width_factor = static_cast<int32_t>(w.dilation[1]);
  m_params.pad_height = w.pads[0];
  m_params.pad_height_offset = w.pads[1] - w.pads[0];
  m_params.pad_width = w.pads[2];
  m_params.pad_width_offset = w.pads[3] - w.pads[2];
  if (w.anyPad(2)) m_params.padding = kTfLitePaddingSame;

  // Output channels per input channel; an input without channels has none.
  const uint32_t inputChannels = input->getDimensions()[input->getRank() - 1];
  if (inputChannels == 0) return failCheck("inputChannels != 0");
  if (!fitsInt16(outputChannels / inputChannels)) return failCheck("depth multiplier within the 16-bit range");
  m_params.depth_multiplier = static_cast<int32_t>(outputChannels / inputChannels);
  return setBuiltinData(&m_params);
}

// ---- Conv3d ----

UmeNode_TfConv3D::UmeNode_TfConv3D()
    : UmeNode_TfConvolution(tflite::ops::custom::Register_CONV3D(), 3, kAcceptsDilation | kAcceptsGroup) {
  setUnitWindow3d(m_params);
}

Ume_ErrorHandle_t UmeNode_TfConv3D::configure() {
  Ume_ErrorHandle_t status = checkInputCount();
  if (status != UME_SUCCESS) return status;
  // Weights are checked per channel along axis 4, but only when the record resolves.
  std::shared_ptr<CpuTensor> weights = inputTensor(1);
  // The kernel dequantizes each output channel with its own scale and zero
  // point.
  if (weights) {
    status = checkWeights(*weights, kConv3dChannelAxis, ZeroPointsTaken::PerChannel);
    if (status != UME_SUCCESS) return status;
  }
  // Bound in this order: input, weights, then the optional bias.
  addKernelInput(inputTensor(0), false);
  addKernelWeights(weights);
  // Without a bias the kernel adds none: nothing is bound.
  if (m_opConfig.numOfInputs == 3) {
    std::shared_ptr<CpuTensor> bias = inputTensor(2);
    if (bias && bias->getType() == UME_TENSOR_TYPE_NULL) return UME_GRAPH_ERROR_INVALID_TENSOR;
    addKernelInput(bias, false);
  }
  status = checkOutputCount();
  if (status != UME_SUCCESS) return status;
  addKernelOutput(outputTensor(0), true, false);

  status = readWindow();
  if (status != UME_SUCCESS) return status;
  const ConvWindow& w = m_window;
  // Only ungrouped 3-D convolutions are configured here: a group above 1 gives INVALID_ARGUMENT.
  if (static_cast<int32_t>(w.group) > 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // The block holds the pads in 16 bits: a wider value would be cut.
  for (uint32_t a = 0; a < 3; ++a) {
    if (!fitsInt16(w.pads[2 * a]) || !fitsInt16(int64_t{w.pads[2 * a + 1]} - w.pads[2 * a])) {
      return failCheck("pad_amount values within the 16-bit range");
    }
  }
  // Also copies the group, which the check above limits.
  setWindow3d(m_params, w);
  // Stored in leading and offset pairs for depth, height and width. Example: pads {1, 3} give
  // depth 1 and depth_offset 2.
  m_params.padding_values.depth = static_cast<int16_t>(w.pads[0]);
  m_params.padding_values.depth_offset = static_cast<int16_t>(w.pads[1] - w.pads[0]);
  m_params.padding_values.height = static_cast<int16_t>(w.pads[2]);
  m_params.padding_values.height_offset = static_cast<int16_t>(w.pads[3] - w.pads[2]);
  m_params.padding_values.width = static_cast<int16_t>(w.pads[4]);
  m_params.padding_values.width_offset = static_cast<int16_t>(w.pads[5] - w.pads[4]);
  if (w.anyPad(3)) m_params.padding = kTfLitePaddingSame;
  return setBuiltinData(&m_params);
}

// ---- TransposeConv2d ----

UmeNode_TfTransposeConv2D::UmeNode_TfTransposeConv2D()
    : UmeNode_TfConvolution(tflite::ops::custom::Register_TRANSPOSE_CONV(), 2, kAcceptsOutputPadding | kAcceptsGroup) {
  m_params.padding = kTfLitePaddingValid;
  m_params.stride_width = 1;
  m_params.stride_height = 1;
  m_params.group = 1;
}

Ume_ErrorHandle_t UmeNode_TfTransposeConv2D::configure() {
  // The output shape comes from output 0: count first.
  Ume_ErrorHandle_t status = checkOutputCount();
  if (status != UME_SUCCESS) return status;
  status = readWindow();
  if (status != UME_SUCCESS) return status;
  const ConvWindow& w = m_window;
  // The 16-bit limit is checked before any window value reaches the block.
  if (!windowFitsInt16(w, 2)) return failCheck("stride and pad_amount values within the 16-bit range");
  m_params.group = w.group;
  m_params.stride_height = static_cast<int32_t>(w.stride[0]);
  m_params.stride_width = static_cast<int32_t>(w.stride[1]);
  // Output padding is copied per axis, height first.
  m_params.output_padding_height = static_cast<int32_t>(w.outputPadding[0]);
  m_params.output_padding_width = static_cast<int32_t>(w.outputPadding[1]);
  m_params.padding_values.height = w.pads[0];
  m_params.padding_values.height_offset = w.pads[1] - w.pads[0];
  m_params.padding_values.width = w.pads[2];
  m_params.padding_values.width_offset = w.pads[3] - w.pads[2];
  if (w.anyPad(2)) m_params.padding = kTfLitePaddingSame;
  // The shape tensor is bound here, ahead of the weights, input and bias bound below.
  status = bindOutputShape(4);
  if (status != UME_SUCCESS) return status;

  status = checkInputCount();
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> weights = inputTensor(1);
  if (!weights || weights->getRank() != 4) return failCheck("weights of rank 4");
  // Grouped, the kernel requantizes channels the weights' last axis does
  // not count: one scale serves them all.
  status = checkWeights(*weights, m_params.group == 1 ? kConvChannelAxis : kOneScale, ZeroPointsTaken::OnePerTensor);
  if (status != UME_SUCCESS) return status;
  // The node hands the kernel its own converted copy: that copy is what
  // changes with each execute.
  m_params.dynamic_weights = weights->getType() != UME_TENSOR_TYPE_STATIC;
  // One group: the kernel reads [out, height, width, in].
  if (m_params.group == 1) {
    // Only the layout changes: no bias scales and default weight bytes.
    status = bindConverted(weights, OperandConversion::LastDimFirst);
    if (status != UME_SUCCESS) return status;
  } else {
    addKernelWeights(weights);
  }
  addKernelInput(inputTensor(0), false);
  if (m_opConfig.numOfInputs == 3) {
    std::shared_ptr<CpuTensor> bias = inputTensor(2);
    if (!bias) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    if (bias->getType() == UME_TENSOR_TYPE_NULL) return UME_GRAPH_ERROR_INVALID_TENSOR;
    if (biasNeedsRequantization(bias->getDataType(), m_opConfig.inputTensors[2])) {
      status = bindConverted(bias, OperandConversion::Int32Bias,
                             BiasScales::of(m_opConfig.inputTensors[0], m_opConfig.inputTensors[1]));
      if (status != UME_SUCCESS) return status;
    } else {
      addKernelInput(bias, false);
    }
  }
  addKernelOutput(outputTensor(0), true, false);
  return setBuiltinData(&m_params);
}

// ---- TransposeConv3d ----

Ume_ErrorHandle_t UmeNode_TfTransposeConv3D::checkFloatOperands() const {
  const char* const roles[] = {"input", "weights"};
  for (uint32_t i = 0; i < 2; ++i) {
    std::shared_ptr<CpuTensor> operand = inputTensor(i);
    if (!operand || operand->getDataType() == UME_DATATYPE_FLOAT_32) continue;
    if (std::shared_ptr<CpuGraph> owner = lookupGraph(m_graphHandle)) {
      log::logMessage(owner->logHandle(), UME_LOG_LEVEL_ERROR,
                      "%s '%s': %s '%s' has data type 0x%x, where the kernel computes float32 (0x%x) only",
                      m_opConfig.typeName.c_str(), m_opConfig.name.c_str(), roles[i],
                      operand->getName() != nullptr ? operand->getName() : "",
                      static_cast<unsigned>(operand->getDataType()), static_cast<unsigned>(UME_DATATYPE_FLOAT_32));
    }
    return UME_COMMON_ERROR_NOT_SUPPORTED;
  }
  return UME_SUCCESS;
}

UmeNode_TfTransposeConv3D::UmeNode_TfTransposeConv3D()
    : UmeNode_TfConvolution(tflite::ops::custom::Register_CONV3D_TRANSPOSE(), 3,
                            kAcceptsDilation | kAcceptsOutputPadding | kAcceptsGroup) {
  setUnitWindow3d(m_params);
}

Ume_ErrorHandle_t UmeNode_TfTransposeConv3D::configure() {
  Ume_ErrorHandle_t status = checkOutputCount();
  if (status != UME_SUCCESS) return status;
  status = readWindow();
  if (status != UME_SUCCESS) return status;
  const ConvWindow& w = m_window;
  // Grouping gives NOT_SUPPORTED here, where Conv3d gives INVALID_ARGUMENT.
  if (static_cast<int32_t>(w.group) > 1) return UME_COMMON_ERROR_NOT_SUPPORTED;
  // The block holds the pads in 16 bits: a wider value would be cut.
  for (int32_t pad : w.pads) {
    // Each raw pad is checked on its own, because the pads are stored as they are rather than as
    // differences.
    if (!fitsInt16(pad)) return failCheck("pad_amount values within the 16-bit range");
  }
  setWindow3d(m_params, w);
  m_params.output_padding_depth = static_cast<int32_t>(w.outputPadding[0]);
  m_params.output_padding_height = static_cast<int32_t>(w.outputPadding[1]);
  m_params.output_padding_width = static_cast<int32_t>(w.outputPadding[2]);
  m_params.padding_values.depth = static_cast<int16_t>(w.pads[0]);
  // The offset fields take the trailing pad itself: pads {1, 2} give depth 1 and depth_offset 2.
  m_params.padding_values.depth_offset = static_cast<int16_t>(w.pads[1]);
  m_params.padding_values.height = static_cast<int16_t>(w.pads[2]);
  m_params.padding_values.height_offset = static_cast<int16_t>(w.pads[3]);
  m_params.padding_values.width = static_cast<int16_t>(w.pads[4]);
  m_params.padding_values.width_offset = static_cast<int16_t>(w.pads[5]);
  if (w.anyPad(3)) m_params.padding = kTfLitePaddingSame;
  // The output must have rank 5.
  status = bindOutputShape(5);
  if (status != UME_SUCCESS) return status;

  status = checkInputCount();
  if (status != UME_SUCCESS) return status;
  status = checkFloatOperands();
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> filter = inputTensor(1);
  // False when the filter record does not resolve.
  m_params.dynamic_filter = filter && filter->getType() != UME_TENSOR_TYPE_STATIC;
  // After the shape tensor, the filter is bound before the input, then the optional bias.
  addKernelInput(filter, false);
  addKernelInput(inputTensor(0), false);
  if (m_opConfig.numOfInputs == 3) {
    std::shared_ptr<CpuTensor> bias = inputTensor(2);
    // A null operand is bound as an absent input.
    if (bias && bias->getType() == UME_TENSOR_TYPE_NULL) bias.reset();
    addKernelInput(bias, true);
  }
  addKernelOutput(outputTensor(0), true, false);
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
