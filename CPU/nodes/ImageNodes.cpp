/*
 * Configures the image and sampling nodes on top of DetectionNode's helpers. Each configure checks
 * its input and output counts (grid sampling excepted), binds tensors in op-config order and reads
 * named parameters into the node's parameter block. Most then hand that block to the kernel with
 * setBuiltinData as the last step, and return a failing status from readParams or setBuiltinData
 * unchanged. The two frame conversions share FrameToRgbNode::configure, which also takes the
 * output size from the bound output tensor before the block is handed over.
 */
#include "CPU/nodes/ImageNodes.hpp"

#include <cstdint>

#include "CPU/src/CpuTensor.hpp"

namespace ume::cpu {

using namespace tflite::ops::custom;

// The name list given to DetectionNode holds only "reverse_output", while configure also reads
// "input_order".
UmeNode_TfArgbToRgb::UmeNode_TfArgbToRgb()
    : DetectionNode(Register_COLOR_SPACE_CONVERSION_ARGB_TO_RGB(), {"reverse_output"}) {}

Ume_ErrorHandle_t UmeNode_TfArgbToRgb::configure() {
  if (m_opConfig.numOfInputs != 1) return refuseCheck("m_opConfig.numOfInputs == 1");
  bindInput(0, false);
  // The first list holds array parameters and is empty here; fieldReader maps each scalar name to
  // the field it fills.
  const Ume_ErrorHandle_t status =
      readParams({}, fieldReader({{"input_order", &m_params.inputOrder}, {"reverse_output", &m_params.reverseOutput}}));
  if (status != UME_SUCCESS) return status;
  // The block is handed over before the output count is checked, so a node refused for its output
  // count returns after setBuiltinData has already run.
  const Ume_ErrorHandle_t blockStatus = setBuiltinData(&m_params);
  if (blockStatus != UME_SUCCESS) return blockStatus;
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  return UME_SUCCESS;
}

// Here the output is bound before parameters are read, and the block goes to the kernel only after
// its size fields are filled.
Ume_ErrorHandle_t FrameToRgbNode::configure() {
  if (m_opConfig.numOfInputs != 1) return refuseCheck("m_opConfig.numOfInputs == 1");
  bindInput(0, false);
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  const Ume_ErrorHandle_t status = readParams({}, fieldReader({{"output_order", &m_params.outputOrder}}));
  if (status != UME_SUCCESS) return status;
  const std::shared_ptr<CpuTensor> outTensor = outputTensor(0);
  // A null tensor, a rank other than 4 or missing dimensions all give the same refusal.
  if (!outTensor || outTensor->getRank() != 4 || outTensor->getDimensions() == nullptr) {
    return refuseCheck("outTensor->getTensorRank() == 4");
  }
  // Height and width are dimensions 1 and 2. For output dimensions {1, 480, 640, 3} the block gets
  // outputHeight 480 and outputWidth 640.
  m_params.outputHeight = outTensor->getDimensions()[1];
  m_params.outputWidth = outTensor->getDimensions()[2];
  return setBuiltinData(&m_params);
}

UmeNode_TfNv12ToRgb::UmeNode_TfNv12ToRgb() : FrameToRgbNode(Register_COLOR_SPACE_CONVERSION_NV12_TO_RGB()) {}

UmeNode_TfNv21ToRgb::UmeNode_TfNv21ToRgb() : FrameToRgbNode(Register_COLOR_SPACE_CONVERSION_NV21_TO_RGB()) {}

UmeNode_TfCorrelation1D::UmeNode_TfCorrelation1D()
    : DetectionNode(Register_CORRELATION_1D(), {"displacement", "shift"}) {}

Ume_ErrorHandle_t UmeNode_TfCorrelation1D::configure() {
  if (m_opConfig.numOfInputs != 2) return refuseCheck("m_opConfig.numOfInputs == 2");
  bindInput(0, false);
  bindInput(1, false);
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  const Ume_ErrorHandle_t status =
      readParams({}, fieldReader({{"displacement", &m_params.displacement}, {"shift", &m_params.shift}}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfExtractGlimpse::UmeNode_TfExtractGlimpse() : DetectionNode(Register_EXTRACT_GLIMPSE(), {"size"}) {}

Ume_ErrorHandle_t UmeNode_TfExtractGlimpse::configure() {
  if (m_opConfig.numOfInputs != 2) return refuseCheck("m_opConfig.numOfInputs == 2");
  bindInput(0, false);
  bindInput(1, false);
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  // "size" is read as an array of 2 elements into m_params.size; the starting values of every
  // field come from the header's member initialisers.
  const Ume_ErrorHandle_t status = readParams(
      {{"size", m_params.size, 2}},
      fieldReader(
          {{"centered", &m_params.centered}, {"normalized", &m_params.normalized}, {"noise", &m_params.noise}}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfImageProjectionTransform::UmeNode_TfImageProjectionTransform()
    : DetectionNode(Register_IMAGE_PROJECTION_TRANSFORM(), {}) {}

Ume_ErrorHandle_t UmeNode_TfImageProjectionTransform::configure() {
  if (m_opConfig.numOfInputs != 2) return refuseCheck("m_opConfig.numOfInputs == 2");
  bindInput(0, false);
  bindInput(1, false);
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  const Ume_ErrorHandle_t status = readParams({}, fieldReader({{"interpolation_mode", &m_params.interpolationMode}}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfGridSample::UmeNode_TfGridSample() : DetectionNode(Register_GRIDSAMPLE(), {}) {}

// No count checks: the kernel checks what it was given.
Ume_ErrorHandle_t UmeNode_TfGridSample::configure() {
  // With no count checks, a node with zero inputs or outputs binds nothing here and is left to the
  // kernel.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i, false);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  const Ume_ErrorHandle_t status = readParams({}, fieldReader({{"align_corners", &m_params.alignCorners},
                                                               {"mode", &m_params.mode},
                                                               {"padding_mode", &m_params.paddingMode}}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
