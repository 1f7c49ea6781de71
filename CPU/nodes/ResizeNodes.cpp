/*
 * Configures the three resize nodes. Each binds the data input as kernel input 0, a node-made
 * int32 size tensor as input 1, and the output. It then copies scalar parameters into the kernel's
 * parameter block and hands the block's address to the node. The size tensor is built from the
 * output's own dimensions, so the output shape must be known at configure. Tensor-typed parameters
 * are accepted but not read, so the block keeps its defaults, and any parameter name a node does
 * not know fails configure.
 */
#include "CPU/nodes/ResizeNodes.hpp"

#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "common/Logger.hpp"
#include "common/ScalarWord.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

using tflite::ops::custom::ResizeBilinearParams;

constexpr Ume_ErrorHandle_t kInvalid = UME_GRAPH_ERROR_INVALID_ARGUMENT;

// A null name becomes an empty string, which no caller accepts, so an unnamed parameter is
// refused.
std::string nameOf(const Ume_Param_t& param) { return param.name != nullptr ? param.name : ""; }

// Makes the size tensor from `count` extents of `output` starting at
// dimension 1.
Ume_ErrorHandle_t makeSize(ResizeSizeTensor& size, const CpuTensor& output, uint32_t count, Ume_GraphHandle_t graph) {
  // The output needs a leading dimension, the spatial ones and a trailing one, hence rank at least
  // count + 2. Example: a rank-4 output [1, 64, 48, 3] with count 2 gives values {64, 48}, dims
  // {2} and a data size of 8 bytes; count 3 needs rank 5.
  if (output.getRank() < count + 2 || output.getDimensions() == nullptr) return kInvalid;
  for (uint32_t i = 0; i < count; ++i) size.values[i] = static_cast<int32_t>(output.getDimensions()[1 + i]);
  size.dims[0] = count;
  Ume_Tensor_t record = defaultTensorRecord();
  record.version = UME_TENSOR_VERSION_1;
  record.v1.name = "name";
  record.v1.type = UME_TENSOR_TYPE_STATIC;
  record.v1.dataType = UME_DATATYPE_INT_32;
  record.v1.rank = 1;
  record.v1.dimensions = size.dims;
  record.v1.memType = UME_TENSORMEMTYPE_RAW;
  record.v1.clientBuf.dataSize = count * static_cast<uint32_t>(sizeof(int32_t));
  size.tensor = makeParamTensor(record, graph, size.values);
  return UME_SUCCESS;
}

// "align_corners" and "half_pixel_centers" of the bilinear and nearest
// blocks; tensors of those names are skipped.
Ume_ErrorHandle_t readFlag(const Ume_Param_t& param, ResizeBilinearParams& block) {
  const std::string name = nameOf(param);
  if (name != "align_corners" && name != "half_pixel_centers") return kInvalid;
  // A tensor-typed flag returns success without being read, so the flag keeps its prior value.
  if (param.paramType == UME_PARAMTYPE_TENSOR) return UME_SUCCESS;
  if (param.paramType != UME_PARAMTYPE_SCALAR) return kInvalid;
  const bool value = getScalarParam<bool>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
  (name == "align_corners" ? block.align_corners : block.half_pixel_centers) = value;
  return UME_SUCCESS;
}

}  // namespace

UmeNode_TfResize::UmeNode_TfResize() {
  setRegistration(tflite::ops::custom::Register_RESIZE());
  initKernel();
  // Set after initKernel, this value stays the coefficient only when the op config carries no
  // cubic_coeff scalar.
  m_params.cubic_coeff = -0.75f;
}

Ume_ErrorHandle_t UmeNode_TfResize::makeSizeTensor(const std::shared_ptr<CpuTensor>& output) {
  if (!output) return kInvalid;
  // Rank 4 takes two extents; any other rank asks for three, which makeSize refuses below rank 5.
  const Ume_ErrorHandle_t status = makeSize(m_sizeTensor, *output, output->getRank() == 4 ? 2 : 3, m_graphHandle);
  if (status != UME_SUCCESS) return status;
  // The size tensor is added after the data input, so the kernel sees it as its second input.
  return addKernelInput(m_sizeTensor.tensor, false);
}

Ume_ErrorHandle_t UmeNode_TfResize::configure() {
  // Only the first input and the first output are bound; any further ones are not read here.
  if (m_opConfig.numOfInputs < 1 || m_opConfig.numOfOutputs < 1) return kInvalid;
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  std::shared_ptr<CpuTensor> output = getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0]));
  addKernelOutput(output, true, false);
  const Ume_ErrorHandle_t sizeStatus = makeSizeTensor(output);
  if (sizeStatus != UME_SUCCESS) return sizeStatus;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    const bool known = name == "exclude_outside" || name == "transformation_mode" || name == "interpolation_mode" ||
                       name == "nearest_mode" || name == "cubic_coeff";
    if (!known) return kInvalid;
    if (param.paramType == UME_PARAMTYPE_TENSOR) continue;
    if (param.paramType != UME_PARAMTYPE_SCALAR) return kInvalid;
    const Ume_DataType_t type = param.scalarParam.dataType;
    const uint64_t word = scalarValueWord(param.scalarParam);
    if (name == "exclude_outside") {
      m_params.exclude_outside = getScalarParam<bool>(type, word);
    } else if (name == "transformation_mode") {
      m_params.transformation_mode = getScalarParam<uint32_t>(type, word);
    } else if (name == "interpolation_mode") {
      m_params.interpolation_mode = getScalarParam<uint32_t>(type, word);
    } else if (name == "nearest_mode") {
      m_params.nearest_mode = getScalarParam<uint32_t>(type, word);
    } else {
      // Every other accepted name has been matched above, so only cubic_coeff reaches this branch.
      m_params.cubic_coeff = getScalarParam<float>(type, word);
    }
  }
  // The kernel receives a pointer to the member, not a copy, so m_params must outlive the kernel's
  // use of it.
  return setBuiltinData(&m_params);
}

UmeNode_TfResizeBilinear::UmeNode_TfResizeBilinear() {
  setRegistration(tflite::ops::custom::Register_RESIZE_BILINEAR());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfResizeBilinear::configure() {
  if (m_opConfig.numOfInputs < 1 || m_opConfig.numOfOutputs < 1) return kInvalid;
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  std::shared_ptr<CpuTensor> output = getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0]));
  addKernelOutput(output, true, false);
  // The output is already bound as a kernel output when a null output or one below rank 4 fails
  // configure here.
  if (!output || makeSize(m_sizeTensor, *output, 2, m_graphHandle) != UME_SUCCESS) return kInvalid;
  addKernelInput(m_sizeTensor.tensor, false);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    // Each parameter must be align_corners or half_pixel_centers; the first other name stops
    // configure.
    if (readFlag(m_opConfig.params[i], m_params) != UME_SUCCESS) return kInvalid;
  }
  return setBuiltinData(&m_params);
}

UmeNode_TfResizeNearestNeighbor::UmeNode_TfResizeNearestNeighbor() {
  setRegistration(tflite::ops::custom::Register_RESIZE_NEAREST_NEIGHBOR());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfResizeNearestNeighbor::configure() {
  // Exactly one input is allowed here, where the other resize nodes accept extra inputs and ignore
  // them.
  UME_API_ENSURE(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1", kInvalid);
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  if (m_opConfig.numOfOutputs < 1) return kInvalid;
  std::shared_ptr<CpuTensor> output = getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0]));
  if (!output || makeSize(m_sizeTensor, *output, 2, m_graphHandle) != UME_SUCCESS) return kInvalid;
  addKernelInput(m_sizeTensor.tensor, false);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    if (readFlag(m_opConfig.params[i], m_params) != UME_SUCCESS) return kInvalid;
  }
  // The single-output rule is checked only after the size tensor and flags are read, and the
  // output is bound last; the kernel's input order, data then size, matches the bilinear node.
  UME_API_ENSURE(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1", kInvalid);
  addKernelOutput(output, true, false);
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
