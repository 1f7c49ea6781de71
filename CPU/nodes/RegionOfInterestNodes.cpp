/*
 * Configures the region-of-interest and box-transform nodes on DetectionNode's helpers. Each
 * configure checks its input and output counts, binds tensors by op-config index, reads its named
 * parameters into m_params and passes the block to the kernel with setBuiltinData. Batch
 * permutation and heat-map max keypoint read no parameters and set no block.
 */
#include "CPU/nodes/RegionOfInterestNodes.hpp"

#include <cstdint>
#include <string>

#include "CPU/src/CpuTensor.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

using namespace tflite::ops::custom;

constexpr Ume_ErrorHandle_t kRefused = UME_GRAPH_ERROR_INVALID_ARGUMENT;

}  // namespace

UmeNode_TfBatchPermutation::UmeNode_TfBatchPermutation() : DetectionNode(Register_BATCHPERMUTATION(), {}) {}

// Parameters in the op config are ignored; the kernel takes none.
Ume_ErrorHandle_t UmeNode_TfBatchPermutation::configure() {
  if (m_opConfig.numOfInputs != 2) return refuseCheck("(m_opConfig.numOfInputs == 2)");
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindInput(0, false);
  bindInput(1, false);
  bindOutput(0);
  return UME_SUCCESS;
}

UmeNode_TfHeatMapMaxKeypoint::UmeNode_TfHeatMapMaxKeypoint() : DetectionNode(Register_HEATMAP_MAX_KEYPOINT(), {}) {}

// Both inputs and both outputs are bound in order; no parameter block is set and op-config
// parameters are not read.
Ume_ErrorHandle_t UmeNode_TfHeatMapMaxKeypoint::configure() {
  if (m_opConfig.numOfInputs != 2) return refuseCheck("m_opConfig.numOfInputs == 2");
  if (m_opConfig.numOfOutputs != 2) return refuseCheck("m_opConfig.numOfOutputs == 2");
  bindInput(0, false);
  bindInput(1, false);
  bindOutput(0);
  bindOutput(1);
  return UME_SUCCESS;
}

UmeNode_TfAxisAlignedBboxTransform::UmeNode_TfAxisAlignedBboxTransform()
    : DetectionNode(Register_AXIS_ALIGNED_BBOX_TRANSFORM(), {}) {}

Ume_ErrorHandle_t UmeNode_TfAxisAlignedBboxTransform::configure() {
  if (m_opConfig.numOfInputs != 4) return refuseCheck("m_opConfig.numOfInputs == 4");
  // Exactly four inputs are required; outputs beyond the second are not bound.
  for (uint32_t i = 0; i < 4; ++i) bindInput(i, false);
  bindOutput(0);
  // The per-batch counts are an optional kernel output.
  if (m_opConfig.numOfOutputs > 1) addKernelOutput(outputTensor(1), true, true);
  // weights is read as four values, and no scalar fields are offered to the reader.
  const Ume_ErrorHandle_t status = readParams({{"weights", m_params.weights, 4}}, fieldReader({}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// Defaults: scaling on, angle bounds off and spanning the whole int32 range, clip threshold -1.
UmeNode_TfBboxTransform::UmeNode_TfBboxTransform() : DetectionNode(Register_BBOX_TRANSFORM(), {"weights"}) {
  m_params.applyScale = true;
  m_params.angleBoundOn = false;
  m_params.angleBoundLo = INT32_MIN;
  m_params.angleBoundHi = INT32_MAX;
  m_params.angleClipThreshold = -1.0f;
}

Ume_ErrorHandle_t UmeNode_TfBboxTransform::configure() {
  if (m_opConfig.numOfInputs != 3 && m_opConfig.numOfInputs != 4) {
    return refuseCheck("m_opConfig.numOfInputs == 3 || m_opConfig.numOfInputs == 4");
  }
  // All three or four inputs are bound in order before the output count is checked.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i, false);
  if (m_opConfig.numOfOutputs != 2) return refuseCheck("m_opConfig.numOfOutputs == 2");
  bindOutput(0);
  bindOutput(1);
  // bounds starts from the block's current values and is copied back even when readParams fails,
  // so without angle_bounds the block keeps INT32_MIN and INT32_MAX.
  int32_t bounds[2] = {m_params.angleBoundLo, m_params.angleBoundHi};
  const Ume_ErrorHandle_t status = readParams(
      {{"weights", m_params.weights, 4}, {"angle_bounds", bounds, 2, &m_params.angleBoundOn}},
      fieldReader({{"apply_scale", &m_params.applyScale}, {"angle_clip_threshold", &m_params.angleClipThreshold}}));
  m_params.angleBoundLo = bounds[0];
  m_params.angleBoundHi = bounds[1];
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfRoiPooling::UmeNode_TfRoiPooling() : DetectionNode(Register_ROI_POOLING(), {"img_size_ratio"}) {}

Ume_ErrorHandle_t UmeNode_TfRoiPooling::configure() {
  if (m_opConfig.numOfInputs != 3) return refuseCheck("m_opConfig.numOfInputs == 3");
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  for (uint32_t i = 0; i < 3; ++i) bindInput(i, false);
  bindOutput(0);
  // ratio starts at zero, so without img_size_ratio both ratios are 0; they are stored before the
  // status is checked.
  float ratio[2] = {};
  const Ume_ErrorHandle_t status = readParams({{"img_size_ratio", ratio, 2}}, fieldReader({}));
  m_params.heightRatio = ratio[0];
  m_params.widthRatio = ratio[1];
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfRoiAlign::UmeNode_TfRoiAlign() : DetectionNode(Register_ROI_ALIGN(), {"img_size_ratio"}) {}

Ume_ErrorHandle_t UmeNode_TfRoiAlign::configure() {
  if (m_opConfig.numOfInputs != 3) return refuseCheck("m_opConfig.numOfInputs == 3");
  for (uint32_t i = 0; i < 3; ++i) bindInput(i, false);
  // ratio starts from the block's own values, so a missing img_size_ratio leaves them unchanged.
  float ratio[2] = {m_params.heightRatio, m_params.widthRatio};
  const Ume_ErrorHandle_t status =
      readParams({{"img_size_ratio", ratio, 2}}, fieldReader({{"num_samples_y", &m_params.numSamplesY},
                                                              {"num_samples_x", &m_params.numSamplesX},
                                                              {"aligned", &m_params.aligned},
                                                              {"allow_invalid_roi", &m_params.allowInvalidRoi}}));
  m_params.heightRatio = ratio[0];
  m_params.widthRatio = ratio[1];
  if (status != UME_SUCCESS) return status;
  const Ume_ErrorHandle_t blockStatus = setBuiltinData(&m_params);
  if (blockStatus != UME_SUCCESS) return blockStatus;
  // The output count is checked only after setBuiltinData has run; a wrong count still refuses
  // configure.
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  return UME_SUCCESS;
}

UmeNode_TfRoiCropResize::UmeNode_TfRoiCropResize() : DetectionNode(Register_ROI_CROP_RESIZE(), {"resize_dims"}) {}

Ume_ErrorHandle_t UmeNode_TfRoiCropResize::configure() {
  if (m_opConfig.numOfInputs != 3) return refuseCheck("m_opConfig.numOfInputs == 3");
  for (uint32_t i = 0; i < 3; ++i) bindInput(i, false);
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  bindOutput(0);
  // Used twice below: first with a null parameter to test the name, then with the parameter to
  // read it.
  const ScalarReader readScalar = fieldReader(
      {{"interpolation_mode", &m_params.interpolationMode}, {"extrapolation_value", &m_params.extrapolationValue}});
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = param.name != nullptr ? param.name : "";
    const bool isTensor = param.paramType == UME_PARAMTYPE_TENSOR;
    // Parameters of any type other than tensor or scalar refuse the node.
    if (!isTensor && param.paramType != UME_PARAMTYPE_SCALAR) return kRefused;
    if (name == "resize_dims") {
      // The crop size is a kernel input; given as a scalar it is skipped
      // and the required-parameter check refuses the node.
      if (!isTensor) continue;
      std::shared_ptr<CpuTensor> dims = getGraphTensor(m_graphHandle, recordId(param.tensorParam));
      // A null lookup result for the crop-size tensor refuses the node.
      if (!dims) return kRefused;
      addKernelInput(std::move(dims), false);
      (void)markParamSeen(name);
      continue;
    }
    // Names other than resize_dims and the reader's two fields refuse the node.
    if (!readScalar(name, nullptr)) return kRefused;
    if (!isTensor) (void)readScalar(name, &param);  // a tensor of a scalar's name has no effect
  }
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
