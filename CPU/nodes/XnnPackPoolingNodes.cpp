/*
 * Builds and runs XNNPACK 2-D average or max pooling over one rank-4 NHWC tensor of 32-bit float
 * or unsigned 8-bit fixed point. configure reads the single input and output, then the window
 * parameters into m_geometry, then checks ranks, data type and channels. It turns CEIL rounding
 * into extra bottom and right padding, reads the 8-bit quantization, and creates the operator.
 * execute recomputes the output height and width from that same geometry, checks both buffers
 * against it and sets the operator up inside runOperator. configure must therefore run before
 * execute.
 */
#include "CPU/nodes/XnnPackPoolingNodes.hpp"

#include <algorithm>
#include <cfloat>
#include <string>

#include "CPU/nodes/WindowParams.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/ScalarParam.hpp"
#include "common/ScalarWord.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t XnnPackPool2D::readParams() {
  // Reset first so a repeated configure keeps nothing from an earlier call.
  m_geometry = Geometry{};
  m_roundUp = false;
  // The reader the kernel node and the choice of this class use.
  PoolWindow window;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    // A null name becomes empty so the comparisons below never read through a null pointer.
    const std::string name = param.name != nullptr ? param.name : "";
    if (isPoolWindowParam(param.name)) {
      // The 2 asks for two spatial axes, height then width, in the window's filter, stride and
      // pads.
      const Ume_ErrorHandle_t status = readPoolWindowParam(m_graphHandle, param, 2, window);
      if (status != UME_SUCCESS) return status;
    } else if (m_kind == Kind::Average && param.paramType == UME_PARAMTYPE_SCALAR && name == "count_pad_for_edges") {
      // The average node accepts this parameter and skips it unread; the max node falls through to
      // the refusal below.
      continue;
    } else if (param.paramType == UME_PARAMTYPE_SCALAR && name == "rounding_mode") {
      // FLOOR (0) or CEIL (1); CEIL becomes padding after the last row and
      // column once the input size is known.
      const uint32_t mode = getScalarParam<uint32_t>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
      if (mode > 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      m_roundUp = mode == 1;
    } else {
      // Any other parameter refuses the whole config.
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  // Window values go into Geometry unchanged; createOperator passes pads to XNNPACK in the order
  // top, right, bottom, left.
  m_geometry.poolHeight = window.filter[0];
  m_geometry.poolWidth = window.filter[1];
  m_geometry.strideHeight = window.stride[0];
  m_geometry.strideWidth = window.stride[1];
  // [[top, bottom], [left, right]]
  m_geometry.padTop = window.pads[0];
  m_geometry.padBottom = window.pads[1];
  m_geometry.padLeft = window.pads[2];
  m_geometry.padRight = window.pads[3];
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackPool2D::configure() {
  // The counts are checked before record tensor 0 is read on either side.
  Ume_ErrorHandle_t status = checkCondition(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> input = inputRecordTensor(0);
  addInputTensor(input);
  status = checkCondition(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> output = outputRecordTensor(0);
  addOutputTensor(output);
  // Parameters are read before the rank check because roundUpAsPadding below needs the geometry.
  status = readParams();
  if (status != UME_SUCCESS) return status;
  // Rank 4 makes indices 1, 2 and 3 below the height, width and channels.
  status = checkCondition(input && output && input->getRank() == 4 && output->getRank() == 4, "NHWC input and output");
  if (status != UME_SUCCESS) return status;
  // m_selector must be set before roundUpAsPadding, which refuses rounding up only for the 8-bit
  // average.
  m_selector = input->getDataType();
  status = checkSelectorType(m_selector);
  if (status != UME_SUCCESS) return status;
  m_channels = input->getDimensions()[3];
  status = roundUpAsPadding(input->getDimensions()[1], input->getDimensions()[2]);
  if (status != UME_SUCCESS) return status;
  status = checkCondition(output->getDataType() == m_selector && output->getDimensions()[3] == m_channels,
                          "output of the input's data type and channels");
  if (status != UME_SUCCESS) return status;
  // Quantization is read only for 8-bit tensors; the float kernels take none.
  if (m_selector == UME_DATATYPE_UFIXED_POINT_8) {
    status = readQuantization(m_opConfig.inputTensors[0], m_inputQuantization);
    if (status == UME_SUCCESS) status = readQuantization(m_opConfig.outputTensors[0], m_outputQuantization);
    if (status != UME_SUCCESS) return status;
    if (m_kind == Kind::Max) {
      // The 8-bit max pooling copies values: it cannot rescale them.
      status = checkCondition(m_inputQuantization.zeroPoint == m_outputQuantization.zeroPoint &&
                                  m_inputQuantization.scale == m_outputQuantization.scale,
                              "input quantization == output quantization");
      if (status != UME_SUCCESS) return status;
    }
  }
  // createOperator uses everything set above: the geometry with any rounding padding, the
  // channels, the selector and both quantizations.
  return createOperator();
}

// XNNPACK rounds the output size down. Rounding up equals rounding down over
// an input padded after its last row and column until the last window fits:
// the max never picks padding and the float average leaves it out of its
// divisor. The 8-bit average counts padding, so it cannot take such rows.
Ume_ErrorHandle_t XnnPackPool2D::roundUpAsPadding(uint32_t height, uint32_t width) {
  if (!m_roundUp) return UME_SUCCESS;
  // The sum is taken in 64 bits so a large size plus both pads cannot wrap.
  const uint32_t extraBottom = roundUpPadding(uint64_t{height} + m_geometry.padTop + m_geometry.padBottom,
                                              m_geometry.poolHeight, m_geometry.strideHeight);
  const uint32_t extraRight = roundUpPadding(uint64_t{width} + m_geometry.padLeft + m_geometry.padRight,
                                             m_geometry.poolWidth, m_geometry.strideWidth);
  if (m_kind == Kind::Average && m_selector == UME_DATATYPE_UFIXED_POINT_8) {
    const Ume_ErrorHandle_t status =
        checkCondition(extraBottom == 0 && extraRight == 0, "rounding up needs no window beyond the padding");
    if (status != UME_SUCCESS) return status;
  }
  // Extra padding goes after the last row and column only, so the first window's position does not
  // move.
  m_geometry.padBottom += extraBottom;
  m_geometry.padRight += extraRight;
  return UME_SUCCESS;
}

uint32_t XnnPackPool2D::roundUpPadding(uint64_t padded, uint32_t window, uint32_t stride) {
  // A window larger than the padded input, or a zero stride, adds no padding here.
  if (stride == 0 || padded < window) return 0;  // XNNPACK refuses or the validation did
  // steps is the rounded-up count of strides after the first window. For padded 8, window 3 and
  // stride 2: steps = (8-3+1)/2 = 3, and the result is 3*2+3-8 = 1. Floor then gives (9-3)/2+1 = 4
  // outputs, the ceiling of 5/2 plus 1. For padded 7 the result is 0.
  const uint64_t steps = (padded - window + stride - 1) / stride;
  // The result is below stride, so it fits in 32 bits.
  return static_cast<uint32_t>(steps * stride + window - padded);
}

Ume_ErrorHandle_t XnnPackPool2D::createOperator() {
  const Geometry& g = m_geometry;
  const size_t c = m_channels;
  xnn_operator_t created = nullptr;
  xnn_status status;
  // The full 8-bit range is the default; quantizedBounds narrows it to the activation range
  // expressed in output quantization.
  uint8_t low = 0;
  uint8_t high = 255;
  if (m_selector == UME_DATATYPE_UFIXED_POINT_8)
    quantizedBounds(m_activationMin, m_activationMax, m_outputQuantization, low, high);
  // Each c triple is channels, input pixel stride and output pixel stride, so pixels are packed
  // densely.
  if (m_kind == Kind::Average && m_selector == UME_DATATYPE_FLOAT_32) {
    // The float average kernel clamps only to an activation's range, as the
    // operator does: an infinite average stays infinite on both.
    status = xnn_create_average_pooling2d_nhwc_f32(g.padTop, g.padRight, g.padBottom, g.padLeft, g.poolHeight,
                                                   g.poolWidth, g.strideHeight, g.strideWidth, c, c, c, m_activationMin,
                                                   m_activationMax, 0, &created);
  } else if (m_kind == Kind::Average) {
    // The 8-bit average takes both zero points and scales, so it can rescale between input and
    // output quantization.
    status = xnn_create_average_pooling2d_nhwc_qu8(
        g.padTop, g.padRight, g.padBottom, g.padLeft, g.poolHeight, g.poolWidth, g.strideHeight, g.strideWidth, c, c, c,
        m_inputQuantization.zeroPoint, m_inputQuantization.scale, m_outputQuantization.zeroPoint,
        m_outputQuantization.scale, low, high, 0, &created);
  } else if (m_selector == UME_DATATYPE_FLOAT_32) {
    // The float max kernel starts each window from the lowest finite float,
    // so a window of -inf gives that float while +inf stays: the operator's
    // lower bound is the same float.
    status = xnn_create_max_pooling2d_nhwc_f32(g.padTop, g.padRight, g.padBottom, g.padLeft, g.poolHeight, g.poolWidth,
                                               g.strideHeight, g.strideWidth, 1, 1, c, c, c,
                                               std::max(m_activationMin, -FLT_MAX), m_activationMax, 0, &created);
  } else {
    // The two 1s after the strides are the dilations; execute computes the output size with the
    // same dilation of 1.
    status = xnn_create_max_pooling2d_nhwc_u8(g.padTop, g.padRight, g.padBottom, g.padLeft, g.poolHeight, g.poolWidth,
                                              g.strideHeight, g.strideWidth, 1, 1, c, c, c, low, high, 0, &created);
  }
  return replaceOperator(status, created);
}

Ume_ErrorHandle_t XnnPackPool2D::execute() {
  return runOperator(m_selector, [&](pthreadpool_t threadPool) {
    const std::shared_ptr<CpuTensor>& input = m_inputTensors[0];
    const std::shared_ptr<CpuTensor>& output = m_outputTensors[0];
    const uint32_t* d = input->getDimensions();
    const Geometry& g = m_geometry;
    // Output sizes include any rounding padding, so they match the operator's own count.
    const uint64_t outHeight = windowOutputSize(d[1], g.padTop, g.padBottom, g.poolHeight, 1, g.strideHeight);
    const uint64_t outWidth = windowOutputSize(d[2], g.padLeft, g.padRight, g.poolWidth, 1, g.strideWidth);
    // Element sizes in bytes are 4 for float and 1 for 8-bit.
    const size_t size = m_selector == UME_DATATYPE_FLOAT_32 ? 4 : 1;
    // Both element counts are computed in 64 bits from the dimensions seen at execution time.
    if (!holdsElements(input, uint64_t{d[0]} * d[1] * d[2] * m_channels, size) ||
        !holdsOutputElements(output, uint64_t{d[0]} * outHeight * outWidth * m_channels, size)) {
      // When either buffer is too small, no setup runs and XNNPACK's invalid-parameter status is
      // returned.
      return xnn_status_invalid_parameter;
    }
    const bool f32 = m_selector == UME_DATATYPE_FLOAT_32;
    const void* in = input->getData();
    void* out = output->getData();
    if (m_kind == Kind::Average) {
      // Batch, height and width come from the input's current dimensions on every execute.
      return f32 ? setupOnce(xnn_setup_average_pooling2d_nhwc_f32, d[0], d[1], d[2], static_cast<const float*>(in),
                             static_cast<float*>(out), threadPool)
                 : setupOnce(xnn_setup_average_pooling2d_nhwc_qu8, d[0], d[1], d[2], static_cast<const uint8_t*>(in),
                             static_cast<uint8_t*>(out), threadPool);
    }
    return f32 ? setupOnce(xnn_setup_max_pooling2d_nhwc_f32, d[0], d[1], d[2], static_cast<const float*>(in),
                           static_cast<float*>(out), threadPool)
               : setupOnce(xnn_setup_max_pooling2d_nhwc_u8, d[0], d[1], d[2], static_cast<const uint8_t*>(in),
                           static_cast<uint8_t*>(out), threadPool);
  });
}

}  // namespace ume::cpu
