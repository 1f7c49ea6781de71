/*
 * Configures the normalization nodes on their custom kernels. Each constructor sets a kernel
 * registration, calls initKernel and seeds defaults in its parameter block. Each configure checks
 * the input and output counts, binds graph tensors as kernel inputs and outputs in the kernel's
 * order, and reads the op-config parameters by name through readParams or readScalars. Every
 * configure except batch norm's then passes its block to setBuiltinData. Layer norm may also
 * switch its registration after reading "axes", and any unknown parameter name is refused.
 */
#include "CPU/nodes/NormalizationNodes.hpp"

#include <string>

#include "CPU/CpuCustomOp/BatchNorm.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

namespace custom = tflite::ops::custom;

// Every call in this file passes check text; a null pointer would only skip the log. The result is
// always the invalid-argument error.
Ume_ErrorHandle_t refuse(const char* failedCheck) {
  if (failedCheck != nullptr) log::logCheckFailed(failedCheck);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

// A null name becomes "", which matches no name any reader below accepts, so such a parameter is
// refused.
std::string paramName(const Ume_Param_t& param) { return param.name != nullptr ? param.name : ""; }

template <typename T>
T scalarAs(const Ume_Param_t& param) {
  // The scalar's declared data type drives the conversion to T, so an integer-typed epsilon still
  // yields a float.
  return getScalarParam<T>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

// Runs read(name, param) for every parameter in op-config order; the first
// refusal ends the walk.
template <typename Read>
Ume_ErrorHandle_t readParams(const NodeOpConfig& config, Read read) {
  // Parameters read before a refusal have already written their fields or bound their tensors;
  // nothing is undone.
  for (uint32_t i = 0; i < config.numOfParams; ++i) {
    const Ume_ErrorHandle_t status = read(paramName(config.params[i]), config.params[i]);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

// Scalars only: a tensor parameter is refused, as is an unknown name.
template <typename Read>
Ume_ErrorHandle_t readScalars(const NodeOpConfig& config, Read read) {
  return readParams(config, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
    // The type is checked before the name, so even a known name given as a tensor, or as any other
    // non-scalar type, is refused.
    if (param.paramType != UME_PARAMTYPE_SCALAR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    return read(name, param);
  });
}

// Input `i` of the op config, or an absent optional input past the end.
std::shared_ptr<CpuTensor> inputOf(const NodeOpConfig& config, Ume_GraphHandle_t graph, uint32_t i) {
  // Example: instance norm with two inputs asks for index 2 and gets nullptr, which is still bound
  // as the third kernel slot.
  return i < config.numOfInputs ? getGraphTensor(graph, recordId(config.inputTensors[i])) : nullptr;
}

// Reads outputTensors[0] without a bound check; every caller first refuses any output count other
// than 1.
std::shared_ptr<CpuTensor> firstOutputOf(const NodeOpConfig& config, Ume_GraphHandle_t graph) {
  return getGraphTensor(graph, recordId(config.outputTensors[0]));
}

}  // namespace

UmeNode_TfL2Norm::UmeNode_TfL2Norm() {
  setRegistration(custom::Register_L2NORM());
  initKernel();
  // This epsilon stands unless a scalar "epsilon" parameter replaces it.
  m_params.epsilon = 1e-12f;
}

Ume_ErrorHandle_t UmeNode_TfL2Norm::configure() {
  if (m_opConfig.numOfInputs != 1) return refuse("m_opConfig.numOfInputs == 1");
  // Index 0 is bound only after the count check, so the data input is always kernel input 0.
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 0), false);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  addKernelOutput(firstOutputOf(m_opConfig, m_graphHandle), true, false);
  // These two flags decide the form afterwards: a scalar "axis" alone, or an "axes" tensor.
  bool axisGiven = false;
  bool axesGiven = false;
  const Ume_ErrorHandle_t status =
      readParams(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
        const bool tensor = param.paramType == UME_PARAMTYPE_TENSOR;
        // An "axes" tensor is bound right after the data input, so it becomes kernel input 1; a
        // scalar "axes" is accepted and ignored.
        if (name == "axes") {
          if (tensor) {
            addKernelInput(getGraphTensor(m_graphHandle, recordId(param.tensorParam)), false);
            axesGiven = true;
          }
          return UME_SUCCESS;
        }
        if (name == "axis") {
          // A tensor "axis" is accepted and ignored.
          if (tensor) return UME_SUCCESS;
          m_params.axis = scalarAs<int32_t>(param);
          axisGiven = true;
          return UME_SUCCESS;
        }
        if (name == "epsilon") {
          if (!tensor) m_params.epsilon = scalarAs<float>(param);
          return UME_SUCCESS;
        }
        return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      });
  if (status != UME_SUCCESS) return status;
  // Example: params {axis = 1} store axis 1 and finish here; no params at all are refused, since
  // neither form was given.
  if (!axesGiven) return axisGiven ? setBuiltinData(&m_params) : refuse("axis or axes given");
  // The kernel's axes form normalizes 4-D float32 inputs; it does not read
  // "axis", which the validation leaves unexamined beside "axes".
  const std::shared_ptr<CpuTensor> input = inputOf(m_opConfig, m_graphHandle, 0);
  if (!input || input->getDataType() != UME_DATATYPE_FLOAT_32 || input->getRank() != 4) {
    return refuse("axes given for a 4-D float32 input");
  }
  // Zeroing the field keeps a scalar "axis" given next to "axes" out of the block.
  m_params.axis = 0;
  return setBuiltinData(&m_params);
}

namespace {
// Check text shared by the instance and batch norm configures.
constexpr const char* kTwoOrThreeInputs = "(m_opConfig.numOfInputs == 2) || (m_opConfig.numOfInputs == 3)";
}

UmeNode_TfInstanceNorm::UmeNode_TfInstanceNorm() {
  setRegistration(custom::Register_INSTANCENORM());
  initKernel();
  m_params.epsilon = 1e-12f;
  // Variance normalization is on unless a "normalize_variance" scalar converts to 0.
  m_params.normalize_variance = true;
}

Ume_ErrorHandle_t UmeNode_TfInstanceNorm::configure() {
  if (m_opConfig.numOfInputs != 2 && m_opConfig.numOfInputs != 3) return refuse(kTwoOrThreeInputs);
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 0), false);
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 1), false);
  // The third slot is always bound, with a null tensor when only two inputs are given.
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 2), true);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  addKernelOutput(firstOutputOf(m_opConfig, m_graphHandle), true, false);
  const Ume_ErrorHandle_t status =
      readScalars(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
        if (name == "epsilon") {
          m_params.epsilon = scalarAs<float>(param);
        } else if (name == "normalize_variance") {
          // Any value that converts to a nonzero float turns it on; for example, 0.5 gives true.
          m_params.normalize_variance = scalarAs<float>(param) != 0.0f;
        } else if (name != "mode" && name != "region") {  // accepted, no effect
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        return UME_SUCCESS;
      });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// Batch norm keeps no parameter block, so it sets no builtin data.
UmeNode_TfBatchNorm::UmeNode_TfBatchNorm() {
  setRegistration(custom::Register_BATCHNORM());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfBatchNorm::configure() {
  if (m_opConfig.numOfInputs != 2 && m_opConfig.numOfInputs != 3) return refuse(kTwoOrThreeInputs);
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 0), false);
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 1), false);
  // The flag is true exactly when the slot is empty: with two inputs, inputOf returns nullptr for
  // index 2.
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 2), m_opConfig.numOfInputs == 2);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  addKernelOutput(firstOutputOf(m_opConfig, m_graphHandle), true, false);
  return UME_SUCCESS;  // parameters are not read
}

UmeNode_TfLayerNorm::UmeNode_TfLayerNorm() {
  setRegistration(custom::Register_LAYERNORM());
  // Only a tensor "axes" reaches readAxes, which marks this requirement seen; a scalar "axes" is
  // skipped without marking it.
  addRequiredParams({"axes"});
  initKernel();
  m_params.epsilon = 0.001f;
}

bool UmeNode_TfLayerNorm::runsParallelRecord() const {
  // Compares the adapter's current registration with the pointer returned by the parallel
  // registration function. It is false while there is no adapter.
  return m_adapter && m_adapter->registration == custom::Register_LAYERNORM_PARALLEL();
}

// The axes tensor becomes kernel input 0. A list of exactly one axis takes
// the row-parallel record; any other list keeps the default one (both
// records share init and op data, so switching needs no new kernel).
Ume_ErrorHandle_t UmeNode_TfLayerNorm::readAxes(const Ume_Param_t& param) {
  std::shared_ptr<CpuTensor> axes = getGraphTensor(m_graphHandle, recordId(param.tensorParam));
  addKernelInput(axes, false);
  const Ume_ErrorHandle_t status = markParamSeen("axes");
  if (status != UME_SUCCESS) return status;
  // A null tensor counts as zero axes. Example: an 8-byte axes tensor gives 2 and keeps the
  // default record; a 4-byte one gives 1 and takes the parallel record.
  const size_t count = axes ? axes->getByteSize() / sizeof(int32_t) : 0;
  setRegistration(count == 1 ? custom::Register_LAYERNORM_PARALLEL() : custom::Register_LAYERNORM());
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_TfLayerNorm::configure() {
  Ume_ErrorHandle_t status =
      readParams(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
        const bool tensor = param.paramType == UME_PARAMTYPE_TENSOR;
        if (name == "axes") return tensor ? readAxes(param) : Ume_ErrorHandle_t{UME_SUCCESS};
        if (name == "epsilon") {
          if (!tensor) m_params.epsilon = scalarAs<float>(param);
          return UME_SUCCESS;
        }
        return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      });
  if (status != UME_SUCCESS) return status;
  // This count check comes after the parameter walk, so on refusal the axes tensor is already
  // bound.
  if (m_opConfig.numOfInputs < 1 || m_opConfig.numOfInputs > 3) {
    return refuse("m_opConfig.numOfInputs >= 1 && m_opConfig.numOfInputs <= 3");
  }
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 0), false);
  // Unlike group norm, the optional inputs 1 and 2 are bound only when they are present.
  if (m_opConfig.numOfInputs > 1) addKernelInput(inputOf(m_opConfig, m_graphHandle, 1), true);
  if (m_opConfig.numOfInputs > 2) addKernelInput(inputOf(m_opConfig, m_graphHandle, 2), true);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  addKernelOutput(firstOutputOf(m_opConfig, m_graphHandle), true, false);
  return setBuiltinData(&m_params);
}

UmeNode_TfGroupNorm::UmeNode_TfGroupNorm() {
  setRegistration(custom::Register_GROUPNORM());
  // The block stays value-initialized, so epsilon and group are zero unless they are given.
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfGroupNorm::configure() {
  if (m_opConfig.numOfInputs < 1 || m_opConfig.numOfInputs > 3) {
    return refuse("(m_opConfig.numOfInputs > 0) && (m_opConfig.numOfInputs < 4)");
  }
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 0), false);
  // Slots 1 and 2 are always bound; when those inputs are absent, they are bound as null tensors.
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 1), true);
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 2), true);
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  addKernelOutput(firstOutputOf(m_opConfig, m_graphHandle), true, false);
  const Ume_ErrorHandle_t status =
      readScalars(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
        if (name == "epsilon") {
          m_params.epsilon = scalarAs<float>(param);
        } else if (name == "group") {
          // The value is read as unsigned and stored as int32_t.
          m_params.group = static_cast<int32_t>(scalarAs<uint32_t>(param));
        } else {
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        return UME_SUCCESS;
      });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNodeTfLrn::UmeNodeTfLrn() {
  setRegistration(custom::Register_LOCAL_RESPONSE_NORM());
  // "radius" is required and has no constructor default; the other four fields do.
  addRequiredParams({"radius"});
  initKernel();
  m_params.bias = 1.0f;
  m_params.alpha = 1.0f;
  m_params.beta = 0.5f;
  m_params.region = 0;
}

Ume_ErrorHandle_t UmeNodeTfLrn::configure() {
  // Unlike the other configures here, a wrong tensor count is refused without logging a failed
  // check.
  if (m_opConfig.numOfInputs != 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  addKernelInput(inputOf(m_opConfig, m_graphHandle, 0), false);
  if (m_opConfig.numOfOutputs != 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  addKernelOutput(firstOutputOf(m_opConfig, m_graphHandle), true, false);
  const Ume_ErrorHandle_t status =
      readScalars(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
        if (name == "radius") {
          m_params.radius = scalarAs<int32_t>(param);
          // Marking "radius" as seen lets the required-parameter check pass, and its status ends
          // the walk if it is not success.
          return markParamSeen(name);
        }
        if (name == "bias") {
          m_params.bias = scalarAs<float>(param);
        } else if (name == "alpha") {
          m_params.alpha = scalarAs<float>(param);
        } else if (name == "beta") {
          m_params.beta = scalarAs<float>(param);
        } else if (name == "region") {
          // The region is read as unsigned.
          m_params.region = scalarAs<uint32_t>(param);
        } else {
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        return UME_SUCCESS;
      });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
