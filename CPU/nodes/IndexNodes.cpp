/*
 * Configures and runs the index-selecting nodes: cumulative sum, arg min and max, gather and its
 * element and N-d forms, top-k, one-hot, scatter and nonzero. Each constructor sets the kernel
 * record, declares any required parameter names and inits the kernel; configure binds op-config
 * tensors by position, reads scalar parameters, calls markParamSeen for the required ones, and
 * most then hand the block over as builtin data. Scalars the kernel expects as tensors (axis, k,
 * depth, on and off values) become one-element static tensors appended as extra kernel inputs
 * after the graph inputs. Gather checks its indices against the data shape both at configure and
 * before each execute.
 */
#include "CPU/nodes/IndexNodes.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/TensorDataTypes.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace custom = tflite::ops::custom;
namespace builtin = tflite::ops::builtin;

namespace {

// A null name becomes the empty string, which matches no known name, so the parameter is refused.
std::string nameOf(const Ume_Param_t& param) { return param.name != nullptr ? param.name : ""; }

// A record that is not v1 reports UME_DATATYPE_UNDEFINED instead of a data type.
Ume_DataType_t recordDataType(const Ume_Tensor_t& record) {
  return isTensorV1(record) ? record.v1.dataType : UME_DATATYPE_UNDEFINED;
}

bool isScalar(const Ume_Param_t& param) { return param.paramType == UME_PARAMTYPE_SCALAR; }

template <typename T>
T scalarAs(const Ume_Param_t& param) {
  return getScalarParam<T>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

// Every parameter must be a scalar with one of the class's names; `read`
// takes it and answers false for a name it does not know.
template <typename Read>
Ume_ErrorHandle_t readScalarParams(const NodeOpConfig& config, Read read) {
  // The first parameter that is not a scalar or has an unknown name stops the loop, with earlier
  // parameters already written into the block; zero parameters succeed here.
  for (uint32_t i = 0; i < config.numOfParams; ++i) {
    const Ume_Param_t& param = config.params[i];
    if (!isScalar(param) || !read(nameOf(param), param)) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  return UME_SUCCESS;
}

}  // namespace

// An index past the op-config count returns null and binds nothing, so no kernel input is added
// for it.
std::shared_ptr<CpuTensor> UmeNode_TfIndexBase::bindOpInput(uint32_t i) {
  if (i >= m_opConfig.numOfInputs) return nullptr;
  std::shared_ptr<CpuTensor> tensor = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i]));
  addKernelInput(tensor, false);
  return tensor;
}

void UmeNode_TfIndexBase::bindOpOutput(uint32_t i) {
  if (i >= m_opConfig.numOfOutputs) return;
  addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i])), true, false);
}

// Logs the failed condition text and answers UME_GRAPH_ERROR_INVALID_ARGUMENT; every refusal in
// this file goes through it.
Ume_ErrorHandle_t UmeNode_TfIndexBase::refuse(const char* condition) {
  log::logCheckFailed(condition);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

std::shared_ptr<CpuTensor> UmeNode_TfIndexBase::makeValueTensor(Ume_DataType_t dataType, const void* bytes,
                                                                uint32_t size) {
  // One element of the given type: each caller here passes a 4-byte value, so dataSize is 4.
  uint32_t dims[1] = {1};
  Ume_Tensor_t record = defaultTensorRecord();
  record.v1.id = 0;
  record.v1.name = "name";
  record.v1.type = UME_TENSOR_TYPE_STATIC;
  record.v1.dataType = dataType;
  record.v1.rank = 1;
  record.v1.dimensions = dims;
  record.v1.memType = UME_TENSORMEMTYPE_RAW;
  record.v1.clientBuf.dataSize = size;
  // STATIC: the value is copied into memory the tensor owns.
  std::shared_ptr<CpuTensor> tensor = makeParamTensor(record, m_graphHandle, const_cast<void*>(bytes));
  // A tensor that failed to build, or was built without data, is reported as null so callers
  // refuse the node.
  if (!tensor || tensor->getData() == nullptr) return nullptr;
  return tensor;
}

// CumulativeSum --------------------------------------------------------------

UmeNode_TfCumSum::UmeNode_TfCumSum() {
  // The record must be set before initKernel runs; "axis" is the only parameter CumSum requires.
  setRegistration(custom::Register_CUMSUM());
  addRequiredParams({"axis"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfCumSum::configure() {
  // No count checks: every listed input and output is bound in order.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindOpInput(i);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOpOutput(i);
  const Ume_ErrorHandle_t status = readScalarParams(m_opConfig, [this](const std::string& name, const Ume_Param_t& p) {
    if (name == "axis") {
      // Only "axis" is marked seen; "exclusive" and "reverse" are optional and keep their values
      // when absent.
      m_params.axis = static_cast<int32_t>(scalarAs<uint32_t>(p));
      markParamSeen(name);
    } else if (name == "exclusive") {
      m_params.exclusive = scalarAs<bool>(p);
    } else if (name == "reverse") {
      m_params.reverse = scalarAs<bool>(p);
    } else {
      return false;
    }
    return true;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// Argmax, Argmin --------------------------------------------------------------

UmeNode_TfArgMinMax::UmeNode_TfArgMinMax(TfLiteRegistration* registration, bool checkCounts)
    : m_checkCounts(checkCounts) {
  setRegistration(registration);
  addRequiredParams({"axis"});
  initKernel();
}

UmeNode_TfArgMax::UmeNode_TfArgMax() : UmeNode_TfArgMinMax(custom::Register_ARG_MAX(), true) {}

UmeNode_TfArgMin::UmeNode_TfArgMin() : UmeNode_TfArgMinMax(custom::Register_ARG_MIN(), false) {}

Ume_ErrorHandle_t UmeNode_TfArgMinMax::configure() {
  if (m_checkCounts && m_opConfig.numOfInputs != 1) return refuse("m_opConfig.numOfInputs == 1");
  // With checks off and no inputs, this binds nothing and the axis tensor becomes kernel input 0.
  bindOpInput(0);
  if (m_checkCounts && m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  bindOpOutput(0);
  // Any name other than "axis" or "keep_dims" refuses the node; a non-scalar "keep_dims" is
  // skipped and keeps its value.
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (name == "axis") {
      // An "axis" tensor is not read: the required check then refuses.
      if (!isScalar(param)) continue;
      // Read as a signed int32 here, where the other nodes read their axis as uint32.
      const int32_t axis = scalarAs<int32_t>(param);
      m_axisTensor = makeValueTensor(UME_DATATYPE_INT_32, &axis, sizeof(axis));
      if (!m_axisTensor) return refuse("m_axisTensor != nullptr");
      markParamSeen(name);
    } else if (name == "keep_dims") {
      if (isScalar(param)) m_params.keepDims = scalarAs<bool>(param);
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  // Kernel input 1, once, whichever "axis" came last.
  if (m_axisTensor) addKernelInput(m_axisTensor, false);
  // True only when input 0 exists, is a v1 record and is uint32.
  m_params.unsignedInput =
      m_opConfig.numOfInputs > 0 && recordDataType(m_opConfig.inputTensors[0]) == UME_DATATYPE_UINT_32;
  if (m_opConfig.numOfOutputs > 0) {
    TfLiteType type = kTfLiteNoType;
    // toTfLiteType answers 0 on success; on failure outputType keeps the value it already had.
    if (toTfLiteType(recordDataType(m_opConfig.outputTensors[0]), type) == 0) {
      m_params.outputType = static_cast<int32_t>(type);
    }
  }
  return setBuiltinData(&m_params);
}

// Gather ----------------------------------------------------------------------

Ume_ErrorHandle_t UmeNode_TfGatherBase::bindDataIndicesAndOutput() {
  if (m_opConfig.numOfInputs != 2) return refuse("m_opConfig.numOfInputs == 2");
  m_dataTensor = bindOpInput(0);
  m_indices = bindOpInput(1);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  bindOpOutput(0);
  return UME_SUCCESS;
}

UmeNode_TfGather::UmeNode_TfGather() {
  setRegistration(builtin::Register_GATHER());
  addRequiredParams({"axis"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfGather::configure() {
  const Ume_ErrorHandle_t bound = bindDataIndicesAndOutput();
  if (bound != UME_SUCCESS) return bound;
  const Ume_ErrorHandle_t status = readScalarParams(m_opConfig, [this](const std::string& name, const Ume_Param_t& p) {
    if (name != "axis") return false;
    // Required "axis" is read as uint32 and stored as int; batch_dims is then reset to 0 on each
    // configure.
    m_params.axis = static_cast<int>(scalarAs<uint32_t>(p));
    markParamSeen(name);
    return true;
  });
  if (status != UME_SUCCESS) return status;
  m_params.batch_dims = 0;
  // STATIC indices are known now: a negative one would be refused by every
  // execute, so the node is refused instead.
  if (m_indices && m_indices->getType() == UME_TENSOR_TYPE_STATIC && m_indices->getData() != nullptr) {
    // The count is capped by the buffer size: 6 elements held in 16 bytes give 4 indices checked.
    const uint64_t count = std::min<uint64_t>(m_indices->getElementCount(), m_indices->getByteSize() / sizeof(int32_t));
    const auto* indices = static_cast<const int32_t*>(m_indices->getData());
    for (uint64_t i = 0; i < count; ++i) {
      if (indices[i] < 0) return refuse("((int32_t*)m_indices->getData())[i] >= 0");
    }
  }
  return setBuiltinData(&m_params);
}

Ume_ErrorHandle_t UmeNode_TfGather::execute() {
  if (!m_dataTensor || !m_indices) return refuse("m_dataTensor && m_indices");
  // A negative stored axis becomes a large unsigned value here, for example -1 becomes 4294967295,
  // and fails the rank check.
  const uint32_t axis = static_cast<uint32_t>(m_params.axis);
  if (axis >= m_dataTensor->getRank()) return refuse("axis < m_dataTensor->getRank()");
  // For data dimensions {5, 3} and axis 0, axisSize is 5, so every index must lie from 0 to 4.
  const int64_t axisSize = m_dataTensor->getDimensions()[axis];
  // The indices are produced by now (an application input, or an earlier
  // node's output); a scalar holds one index and is checked as well.
  const uint64_t count = m_indices->getElementCount();
  const auto* indices = static_cast<const int32_t*>(m_indices->getData());
  // The buffer must hold all indices before the loop reads them; a count of 0 skips both checks.
  if (count > 0 && (indices == nullptr || m_indices->getByteSize() < count * sizeof(int32_t))) {
    return refuse("m_indices->getByteSize() >= count * sizeof(int32_t)");
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (indices[i] < 0) return refuse("((int32_t*)m_indices->getData())[i] >= 0");
    if (indices[i] >= axisSize) return refuse("((int32_t*)m_indices->getData())[i] < axisSize");
  }
  // The base execute runs the kernel, and its status is passed on with the condition logged when
  // it fails.
  return api::logIfFailed(UmeNode_Tflite::execute(), "status == UME_SUCCESS");
}

// GatherElements ----------------------------------------------------------------

UmeNode_TfGatherElements::UmeNode_TfGatherElements() {
  setRegistration(custom::Register_GATHER_ELEMENTS());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfGatherElements::configure() {
  const Ume_ErrorHandle_t bound = bindDataIndicesAndOutput();
  if (bound != UME_SUCCESS) return bound;
  const Ume_ErrorHandle_t status = readScalarParams(m_opConfig, [this](const std::string& name, const Ume_Param_t& p) {
    if (name != "axis") return false;
    // "axis" is not required and not marked seen; when absent it keeps the block's current value.
    m_params.axis = static_cast<int32_t>(scalarAs<uint32_t>(p));
    return true;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// GatherNd ----------------------------------------------------------------------

UmeNode_TfGatherNd::UmeNode_TfGatherNd() {
  setRegistration(builtin::Register_GATHER_ND());
  addRequiredParams({"batch_dims"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfGatherNd::configure() {
  const Ume_ErrorHandle_t bound = bindDataIndicesAndOutput();
  if (bound != UME_SUCCESS) return bound;
  uint32_t batchDims = 0;
  const Ume_ErrorHandle_t status =
      readScalarParams(m_opConfig, [this, &batchDims](const std::string& name, const Ume_Param_t& p) {
        if (name != "batch_dims") return false;
        batchDims = scalarAs<uint32_t>(p);
        markParamSeen(name);
        return true;
      });
  if (status != UME_SUCCESS) return status;
  // Leading batch dimensions would change which elements are gathered;
  // the kernel has none, so such a node is refused instead of computed
  // as if the value were 0.
  if (batchDims != 0) return refuse("batchDims == 0");
  // No builtin data block is set for this kernel.
  return UME_SUCCESS;
}

// Runs the base execute and logs the condition when it fails.
Ume_ErrorHandle_t UmeNode_TfGatherNd::execute() {
  return api::logIfFailed(UmeNode_Tflite::execute(), "status == UME_SUCCESS");
}

// TopK --------------------------------------------------------------------------

UmeNode_TfTopK::UmeNode_TfTopK() {
  setRegistration(builtin::Register_TOPK_V2());
  addRequiredParams({"k"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfTopK::configure() {
  // Exactly one input and two outputs, bound in order as kernel outputs 0 and 1.
  if (m_opConfig.numOfInputs != 1) return refuse("m_opConfig.numOfInputs == 1");
  bindOpInput(0);
  if (m_opConfig.numOfOutputs != 2) return refuse("m_opConfig.numOfOutputs == 2");
  bindOpOutput(0);
  bindOpOutput(1);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    // Any name other than "k", including an empty one, refuses the node; a non-scalar "k" is
    // skipped and the required check then refuses.
    if (nameOf(param) != "k") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    if (!isScalar(param)) continue;  // a "k" tensor is not read
    const uint32_t k = scalarAs<uint32_t>(param);
    m_kTensor = makeValueTensor(UME_DATATYPE_UINT_32, &k, sizeof(k));
    if (!m_kTensor) return refuse("m_kTensor != nullptr");
    markParamSeen("k");
  }
  // k becomes kernel input 1; no builtin data is set for this kernel.
  if (m_kTensor) addKernelInput(m_kTensor, false);
  return UME_SUCCESS;
}

// OneHot ------------------------------------------------------------------------

UmeNode_TfOneHot::UmeNode_TfOneHot() {
  setRegistration(builtin::Register_ONE_HOT());
  addRequiredParams({"depth"});
  initKernel();
}

std::shared_ptr<CpuTensor> UmeNode_TfOneHot::valueTensor(const Ume_Param_t& param, Ume_DataType_t outputType) {
  TfLiteType type = kTfLiteNoType;
  // The conversion status is ignored: a failed conversion leaves kTfLiteNoType and takes the
  // float32 path.
  toTfLiteType(outputType, type);
  if (type == kTfLiteInt32) {
    const int32_t value = scalarAs<int32_t>(param);
    return makeValueTensor(outputType, &value, sizeof(value));
  }
  // float32, and the float32 tensor any other output type's kernel check
  // then refuses.
  const float value = scalarAs<float>(param);
  return makeValueTensor(UME_DATATYPE_FLOAT_32, &value, sizeof(value));
}

Ume_ErrorHandle_t UmeNode_TfOneHot::configure() {
  // Accepts 1 to 5 inputs.
  if (m_opConfig.numOfInputs < 1 || m_opConfig.numOfInputs > 5) {
    return refuse("m_opConfig.numOfInputs >= 1 && m_opConfig.numOfInputs <= 5");
  }
  bindOpInput(0);  // further inputs are not read
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  bindOpOutput(0);
  // Read only after the count check, so output 0 exists.
  const Ume_DataType_t outputType = recordDataType(m_opConfig.outputTensors[0]);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    // Names are checked before the scalar test, so an unknown name is refused even when it is a
    // tensor.
    if (name != "axis" && name != "depth" && name != "on_value" && name != "off_value") {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    if (!isScalar(param)) continue;
    if (name == "axis") {
      // "axis" is optional and not marked seen.
      m_params.axis = static_cast<int>(scalarAs<uint32_t>(param));
    } else if (name == "depth") {
      const uint32_t depth = scalarAs<uint32_t>(param);
      m_depthTensor = makeValueTensor(UME_DATATYPE_UINT_32, &depth, sizeof(depth));
      if (!m_depthTensor) return refuse("m_depthTensor != nullptr");
      markParamSeen(name);
    } else {
      // A repeated "on_value" or "off_value" replaces the tensor built earlier.
      std::shared_ptr<CpuTensor>& held = name == "on_value" ? m_onValueTensor : m_offValueTensor;
      held = valueTensor(param, outputType);
      if (!held) return refuse("valueTensor != nullptr");
    }
  }
  // Kernel inputs 1 to 3; a value not given is not bound, and the kernel's
  // prepare refuses the node.
  for (const std::shared_ptr<CpuTensor>& tensor : {m_depthTensor, m_onValueTensor, m_offValueTensor}) {
    if (tensor) addKernelInput(tensor, false);
  }
  return setBuiltinData(&m_params);
}

// ScatterElements, ScatterNd ------------------------------------------------------

UmeNode_TfScatterElements::UmeNode_TfScatterElements() {
  setRegistration(custom::Register_SCATTER_ELEMENTS());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfScatterElements::configure() {
  // Exactly 3 inputs and 1 output, bound in order; "axis" and "reduction" are both optional.
  if (m_opConfig.numOfInputs != 3) return refuse("m_opConfig.numOfInputs == 3");
  for (uint32_t i = 0; i < 3; ++i) bindOpInput(i);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  bindOpOutput(0);
  const Ume_ErrorHandle_t status = readScalarParams(m_opConfig, [this](const std::string& name, const Ume_Param_t& p) {
    if (name == "axis") {
      m_params.axis = static_cast<int32_t>(scalarAs<uint32_t>(p));
    } else if (name == "reduction") {
      m_params.reduction = static_cast<int32_t>(scalarAs<uint32_t>(p));
    } else {
      return false;
    }
    return true;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfScatterNd::UmeNode_TfScatterNd() {
  setRegistration(custom::Register_SCATTER_ND());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfScatterNd::configure() {
  // Same bindings as ScatterElements, with "reduction" as the only parameter.
  if (m_opConfig.numOfInputs != 3) return refuse("m_opConfig.numOfInputs == 3");
  for (uint32_t i = 0; i < 3; ++i) bindOpInput(i);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  bindOpOutput(0);
  const Ume_ErrorHandle_t status = readScalarParams(m_opConfig, [this](const std::string& name, const Ume_Param_t& p) {
    if (name != "reduction") return false;
    m_params.reduction = static_cast<int32_t>(scalarAs<uint32_t>(p));
    return true;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// NonZero -------------------------------------------------------------------------

UmeNode_TfNonZero::UmeNode_TfNonZero() {
  setRegistration(custom::Register_NON_ZERO());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfNonZero::configure() {
  if (m_opConfig.numOfInputs != 1) return refuse("(m_opConfig.numOfInputs == 1)");
  bindOpInput(0);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  bindOpOutput(0);
  const Ume_ErrorHandle_t status = readScalarParams(m_opConfig, [this](const std::string& name, const Ume_Param_t& p) {
    // The name must match exactly in upper case; any other spelling refuses the node.
    if (name != "INDICES") return false;
    m_params.indicesLayout = static_cast<int32_t>(scalarAs<uint32_t>(p));
    return true;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
