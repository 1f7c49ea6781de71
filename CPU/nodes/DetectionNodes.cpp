/*
 * Configures the detection and proposal nodes. Each constructor sets a kernel record and its
 * required parameter names, then makes the kernel state. Each configure checks input and output
 * counts, binds graph tensors in op-config order, fills the kernel's parameter block from the op
 * config and hands it over with setBuiltinData. Parameters flow through readParams, which walks
 * them in order. Tensor parameters go to a TensorField table, and scalars go to a ScalarReader
 * that fieldReader builds from name-to-field pairs. Nodes whose kernel reports a row count also
 * trim their row outputs after each successful execute.
 */
#include "CPU/nodes/DetectionNodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/ScalarWord.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

using namespace tflite::ops::custom;

// Every refusal made in this file, whether from a count check or from readParams, answers this
// code.
constexpr Ume_ErrorHandle_t kRefused = UME_GRAPH_ERROR_INVALID_ARGUMENT;

// A null name reads as an empty name, which none of the field tables here lists, so readParams
// refuses such a parameter.
std::string nameOf(const Ume_Param_t& param) { return param.name != nullptr ? param.name : ""; }

template <typename T>
T scalarAs(const Ume_Param_t& param) {
  // Reads the stored scalar word through its declared data type as a T, so the field gets its own
  // type whatever type the graph stored.
  return getScalarParam<T>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

// Read as a number, then truncated toward zero (saturating; NaN gives 0).
int32_t truncatedToInt32(float value) {
  // NaN has no integer value and casting it would be undefined, so it maps to 0.
  if (std::isnan(value)) return 0;
  // 2147483647.0f rounds to 2^31 as a float, so every value at or past it saturates to INT32_MAX
  // instead of hitting an undefined cast.
  if (value >= 2147483647.0f) return 2147483647;
  // -2^31 is exact as a float; it is written as -2147483647 - 1 because the literal 2147483648
  // does not fit an int.
  if (value <= -2147483648.0f) return -2147483647 - 1;
  // In range the cast truncates toward zero: 7.9 gives 7 and -7.9 gives -7.
  return static_cast<int32_t>(value);
}

// The configured first and last dimensions of a graph tensor (0 when it
// has none).
uint32_t firstDimension(const std::shared_ptr<CpuTensor>& t) {
  // Gives 0 for a null tensor, rank 0 or no dimension array, so a kernel limit derived from it
  // becomes 0 instead of reading past the array.
  return t && t->getRank() > 0 && t->getDimensions() != nullptr ? t->getDimensions()[0] : 0;
}
uint32_t dimensionAt(const std::shared_ptr<CpuTensor>& t, uint32_t index) {
  // The same guards apply, and an index at or past the rank also gives 0: a rank-1 tensor asked
  // for index 1 gives 0.
  return t && index < t->getRank() && t->getDimensions() != nullptr ? t->getDimensions()[index] : 0;
}

}  // namespace

// The scalar reader of a table of fields.
ScalarReader fieldReader(std::vector<ScalarField> fields) {
  // The table is moved into the closure, so the reader owns it; the pointers inside name the
  // node's own block and must outlive the reader.
  return [fields = std::move(fields)](const std::string& name, const Ume_Param_t* param) {
    for (const ScalarField& f : fields) {
      // Fields are matched by exact name in table order; the first match wins.
      if (name != f.name) continue;
      // A null param is the readParams query for skipNamedTensors: it answers that the name is
      // known without writing anything.
      if (param == nullptr) return true;
      // The branch follows the held type: Truncated reads a float and truncates it; float*,
      // int32_t*, uint32_t* and bool* read the scalar as that type.
      std::visit(
          [param](auto target) {
            using Target = decltype(target);
            if constexpr (std::is_same_v<Target, Truncated>) {
              *target.target = truncatedToInt32(scalarAs<float>(*param));
            } else {
              *target = scalarAs<std::remove_pointer_t<Target>>(*param);
            }
          },
          f.field);
      return true;
    }
    // An unknown name answers false, which readParams turns into a refusal for a scalar.
    return false;
  };
}

Ume_ErrorHandle_t refuseCheck(const char* check) {
  log::logCheckFailed(check);
  return kRefused;
}

// The registration is set before initKernel, which makes the kernel state for that record. The
// required names are later marked through markParamSeen in readParams.
DetectionNode::DetectionNode(TfLiteRegistration* registration, const std::vector<std::string>& required) {
  setRegistration(registration);
  addRequiredParams(required);
  initKernel();
}

std::shared_ptr<CpuTensor> DetectionNode::inputTensor(uint32_t i) const {
  // i must be below m_opConfig.numOfInputs; outputTensor likewise needs i below numOfOutputs.
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i]));
}

std::shared_ptr<CpuTensor> DetectionNode::outputTensor(uint32_t i) const {
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i]));
}

// Every configure in this file calls this with rising i, so kernel inputs follow op-config order.
void DetectionNode::bindInput(uint32_t i, bool optional) { addKernelInput(inputTensor(i), optional); }

void DetectionNode::bindOutput(uint32_t i) { addKernelOutput(outputTensor(i), true, false); }

Ume_ErrorHandle_t DetectionNode::readParams(const std::vector<TensorField>& tensors, const ScalarReader& readScalar,
                                            bool skipNamedTensors) {
  // Parameters are walked in op-config order. The first failure ends the walk, and fields read
  // before it stay written.
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (param.paramType == UME_PARAMTYPE_TENSOR) {
      // With skipNamedTensors, a tensor named like a known scalar is passed over: it is not read
      // and not marked seen.
      if (skipNamedTensors && readScalar(name, nullptr)) continue;
      const auto tensor = std::find_if(tensors.begin(), tensors.end(),
                                       [&name](const TensorField& field) { return name == field.name; });
      // A tensor parameter whose name is in no TensorField is refused.
      if (tensor == tensors.end()) return kRefused;
      // The read goes into a scratch buffer, so a failed read leaves the caller's array as it was.
      std::vector<uint32_t> words(tensor->count);
      if (readTensorParam(param, words.data(), tensor->count) != UME_SUCCESS) return kRefused;
      // The words are copied as raw bits, so float and int32 targets both take the values
      // unconverted.
      std::memcpy(tensor->words, words.data(), tensor->count * sizeof(uint32_t));
      if (tensor->seen != nullptr) *tensor->seen = true;
    } else if (param.paramType != UME_PARAMTYPE_SCALAR || !readScalar(name, &param)) {
      return kRefused;
    }
    (void)markParamSeen(name);  // refuses only names that are not required
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t RowCountNode::execute() {
  UME_API_ENSURE_STATUS(UmeNode_Tflite::execute(), "status == UME_SUCCESS");
  // Only what the API shows changes; each tensor clamps to its capacity.
  const int32_t rows = rowsWritten();
  for (const auto& tensor : m_outputTensors) {
    // A negative count clamps to 0 rows. For example, 37 written rows set the valid rows of every
    // row output to 37. The result of setValidRows is ignored.
    if (tensor) (void)tensor->setValidRows(rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  }
  return UME_SUCCESS;
}

// CollectRpnProposals: ten inputs (boxes of five levels, then their
// scores), of which the first level's pair is required.
UmeNode_TfCollectRpnProposals::UmeNode_TfCollectRpnProposals() : DetectionNode(Register_COLLECT_RPN_PROPOSALS(), {}) {}

Ume_ErrorHandle_t UmeNode_TfCollectRpnProposals::configure() {
  // Ten is a floor: inputs past index 9 are neither bound nor refused.
  if (m_opConfig.numOfInputs < 10) return refuseCheck("m_opConfig.numOfInputs >= 10");
  if (m_opConfig.numOfOutputs != 1) return refuseCheck("m_opConfig.numOfOutputs == 1");
  // Only inputs 0 and 5 are bound as required; the other eight are optional.
  for (uint32_t i = 0; i < 10; ++i) bindInput(i, i != 0 && i != 5);
  bindOutput(0);
  // The three levels are scalars; a tensor of one of their names is skipped.
  const Ume_ErrorHandle_t status = readParams({},
                                              fieldReader({{"rpn_min_level", &m_params.rpnMinLevel},
                                                           {"rpn_max_level", &m_params.rpnMaxLevel},
                                                           {"post_nms_top", &m_params.postNmsTop}}),
                                              /*skipNamedTensors=*/true);
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfDistributeFpnProposals::UmeNode_TfDistributeFpnProposals() : DetectionNode(Register_DISTRIBUTEFPN(), {}) {}

Ume_ErrorHandle_t UmeNode_TfDistributeFpnProposals::configure() {
  // The kernel checks the counts against the level range.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i, false);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  // There is no count check here: every input and output is bound as required. Levels and scale
  // absent from the parameters keep the block's initial values.
  const Ume_ErrorHandle_t status = readParams({}, fieldReader({{"roi_min_level", &m_params.roiMinLevel},
                                                               {"roi_max_level", &m_params.roiMaxLevel},
                                                               {"roi_canonical_scale", &m_params.roiCanonicalScale},
                                                               {"roi_canonical_level", &m_params.roiCanonicalLevel}}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// img_size_ratio and iou_threshold are required. The other fields keep the values set below when
// their parameters are absent.
UmeNode_TfGenerateProposals::UmeNode_TfGenerateProposals()
    : RowCountNode(Register_GENERATE_PROPOSALS(), {"img_size_ratio", "iou_threshold"}) {
  m_params.preNmsTopN = -1;
  m_params.postNmsTopN = -1;
  m_params.minSize = 0.0f;
  m_params.useNchw = false;
  // rowsWritten returns this field, so before any run it reports no rows.
  m_params.outputRowCount = 0;
  m_params.bboxXformClip = false;
}

Ume_ErrorHandle_t UmeNode_TfGenerateProposals::configure() {
  // Each count is checked just before that side is bound, so a bad output count still leaves the
  // four inputs bound.
  if (m_opConfig.numOfInputs != 4) return refuseCheck("m_opConfig.numOfInputs == 4");
  for (uint32_t i = 0; i < 4; ++i) bindInput(i, false);
  if (m_opConfig.numOfOutputs != 3) return refuseCheck("m_opConfig.numOfOutputs == 3");
  for (uint32_t i = 0; i < 3; ++i) {
    bindOutput(i);
    // All three outputs are row outputs and are trimmed after each run.
    m_outputTensors.push_back(outputTensor(i));
  }
  // ratio stays zero if img_size_ratio never arrives; readParams fills both words from its first
  // two values.
  float ratio[2] = {};
  const Ume_ErrorHandle_t status =
      readParams({{"img_size_ratio", ratio, 2}}, fieldReader({{"iou_threshold", &m_params.iouThreshold},
                                                              {"min_size", &m_params.minSize},
                                                              {"pre_nms_limit", &m_params.preNmsTopN},
                                                              {"post_nms_limit", &m_params.postNmsTopN},
                                                              {"bbox_xform_clip", &m_params.bboxXformClip}}));
  if (status != UME_SUCCESS) return status;
  // ratio[0] becomes the height stride and ratio[1] the width stride.
  m_params.heightStride = ratio[0];
  m_params.widthStride = ratio[1];
  return setBuiltinData(&m_params);
}

UmeNode_TfBoxWithNmsLimit::UmeNode_TfBoxWithNmsLimit()
    : RowCountNode(Register_BOX_WITH_NMS_LIMIT(),
                   {"nms_kernel_method", "nms_score_threshold", "iou_threshold", "sigma"}) {
  m_params.scoreThreshold = 0.0f;
  m_params.maxNumDetections = -1;
  m_params.outputRowCount = 0;
}

Ume_ErrorHandle_t UmeNode_TfBoxWithNmsLimit::configure() {
  // This is the one output past index 3 whose first dimension counts rows.
  constexpr uint32_t kKeepsOutput = 5;
  // Accepts 3 or 4 inputs and 4 to 7 outputs. For example, 7 outputs give row outputs 0 to 3 and
  // 5.
  if (m_opConfig.numOfInputs < 3 || m_opConfig.numOfInputs >= 5) {
    return refuseCheck("m_opConfig.numOfInputs >= 3 && m_opConfig.numOfInputs < 5");
  }
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i, false);
  if (m_opConfig.numOfOutputs < 4 || m_opConfig.numOfOutputs >= 8) {
    return refuseCheck("m_opConfig.numOfOutputs >= 4 && m_opConfig.numOfOutputs < 8");
  }
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) {
    bindOutput(i);
    // Per-batch (4) and per-class (6) counts are not row outputs.
    if (i < 4 || i == kKeepsOutput) m_outputTensors.push_back(outputTensor(i));
  }
  // score_threshold and pre_nms_limit are optional and keep the constructor's 0 and -1 when
  // absent.
  const Ume_ErrorHandle_t status = readParams({}, fieldReader({{"nms_kernel_method", &m_params.softNmsKernel},
                                                               {"nms_score_threshold", &m_params.nmsScoreThreshold},
                                                               {"iou_threshold", &m_params.iouThreshold},
                                                               {"sigma", &m_params.sigma},
                                                               {"score_threshold", &m_params.scoreThreshold},
                                                               {"pre_nms_limit", &m_params.maxNumDetections}}));
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// There are three required names; the values set below stand when the optional scalars are absent.
UmeNode_TfDetectionOutput::UmeNode_TfDetectionOutput()
    : DetectionNode(Register_DETECTION_OUTPUT(), {"delta_scaling_factors", "confidence_threshold", "iou_threshold"}) {
  m_params.maxClassesPerDetection = -1;
  m_params.detectionsPerClass = -1;
  m_params.outputBackground = true;
  m_params.backgroundClassIdx = 0;
  m_params.nmsType = false;
  m_params.shareLocation = true;
  m_params.nmsEta = 1.0f;
  m_params.useBgInNms = false;
}

Ume_ErrorHandle_t UmeNode_TfDetectionOutput::configure() {
  // Exactly 3 inputs and 4 outputs are accepted, and this refusal is not logged.
  if (m_opConfig.numOfInputs != 3 || m_opConfig.numOfOutputs != 4) return kRefused;
  for (uint32_t i = 0; i < 3; ++i) bindInput(i, false);
  for (uint32_t i = 0; i < 4; ++i) bindOutput(i);
  // detection_limit is held here first, because the field it fills depends on nms_type, which may
  // arrive before or after it.
  int32_t limit = -1;
  float scales[4] = {};
  const Ume_ErrorHandle_t status = readParams({{"delta_scaling_factors", scales, 4}},
                                              fieldReader({{"nms_type", &m_params.nmsType},
                                                           {"detection_limit", &limit},
                                                           {"confidence_threshold", &m_params.scoreThresholdScalar},
                                                           {"iou_threshold", &m_params.ioUThresholdScalar},
                                                           {"background_class_idx", &m_params.backgroundClassIdx},
                                                           {"output_background", &m_params.outputBackground},
                                                           {"share_location", &m_params.shareLocation},
                                                           {"nms_eta", &m_params.nmsEta},
                                                           {"use_bg_in_nms", &m_params.useBgInNms}}));
  if (status != UME_SUCCESS) return status;
  // delta_scaling_factors is read in the order y, x, h, w.
  m_params.scaleYScalar = scales[0];
  m_params.scaleXScalar = scales[1];
  m_params.scaleHScalar = scales[2];
  m_params.scaleWScalar = scales[3];
  const std::shared_ptr<CpuTensor> scores = outputTensor(0);
  // The last dimension of output 0 bounds the detections; it is 0 when the tensor has no
  // dimensions.
  const uint32_t lastDimension = scores && scores->getRank() > 0 ? dimensionAt(scores, scores->getRank() - 1) : 0;
  // With nmsType set, the limit is per class and the whole last dimension is the detection cap.
  if (m_params.nmsType) {
    m_params.detectionsPerClass = limit;
    m_params.maxNumDetections = static_cast<int32_t>(lastDimension);
    return setBuiltinData(&m_params);
  }
  m_params.maxClassesPerDetection = limit;
  // The output's last dimension holds detections times classes each.
  if (limit == 0) return refuseCheck("maxClassesPerDetection != 0");
  // For example, a last dimension of 400 with a limit of 4 gives 100 detections.
  m_params.maxNumDetections = static_cast<int32_t>(lastDimension / static_cast<uint32_t>(limit));
  return setBuiltinData(&m_params);
}

UmeNode_TfMultiClassNms::UmeNode_TfMultiClassNms() : DetectionNode(Register_MULTICLASS_NMS(), {"iou_threshold"}) {
  m_params.scoreThreshold = 0.0f;
  m_params.softNmsSigma = 0.0f;
}

Ume_ErrorHandle_t UmeNode_TfMultiClassNms::configure() {
  if (m_opConfig.numOfInputs < 2) return refuseCheck("m_opConfig.numOfInputs >= 2");
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i, false);
  if (m_opConfig.numOfOutputs < 4) return refuseCheck("m_opConfig.numOfOutputs >= 4");
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  const Ume_ErrorHandle_t status = readParams({}, fieldReader({{"iou_threshold", &m_params.iouThreshold},
                                                               {"score_threshold", &m_params.scoreThreshold},
                                                               {"soft_nms_sigma", &m_params.softNmsSigma}}));
  if (status != UME_SUCCESS) return status;
  // The second dimension of output 0 caps the boxes: dimensions {1, 100, 4} give 100, and a rank
  // below 2 gives 0.
  m_params.maxNumBoxes = static_cast<int32_t>(dimensionAt(outputTensor(0), 1));
  return setBuiltinData(&m_params);
}

UmeNode_TfNms::UmeNode_TfNms() : DetectionNode(Register_NMS(), {"iou_threshold"}) {
  m_params.scoreThreshold = 0.0f;
  // maxBoxesSelected stays 0 unless max_boxes_selected arrives.
  m_params.maxBoxesSelected = 0;
}

Ume_ErrorHandle_t UmeNode_TfNms::configure() {
  if (m_opConfig.numOfInputs != 2) return refuseCheck("m_opConfig.numOfInputs == 2");
  bindInput(0, false);
  bindInput(1, false);
  // Up to two outputs are accepted, and all are bound.
  if (m_opConfig.numOfOutputs > 2) return refuseCheck("m_opConfig.numOfOutputs <= 2");
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  const Ume_ErrorHandle_t status =
      readParams({}, fieldReader({{"iou_threshold", &m_params.iouThreshold},
                                  {"score_threshold", &m_params.scoreThreshold},
                                  {"max_boxes_selected", Truncated{&m_params.maxBoxesSelected}}}));
  if (status != UME_SUCCESS) return status;
  // The first dimension of output 0 caps the output rows: dimensions {50, 4} give 50.
  m_params.maxOutputRows = static_cast<int32_t>(firstDimension(outputTensor(0)));
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
