/*
 * Builds the CPU activation nodes, each of which picks a kernel registration in its constructor
 * and, in configure(), binds graph tensors to that kernel and fills the kernel's parameter block
 * from the op config's scalar parameters. The shared helpers in UmeNode_TfUnary check for exactly
 * one input and one output, logging a fixed check text on failure, and walk the scalar parameters
 * in order, stopping at the first refusal. Nodes with parameters seed defaults before reading, so
 * only the parameters present override them. The element-wise neuron node selects its kernel and
 * defaults at configure time from a table indexed by operation code.
 */
#include "CPU/nodes/ActivationNodes.hpp"

#include <iterator>

#include "CPU/CpuCustomOp/Gelu.hpp"
#include "CPU/CpuCustomOp/HardSigmoid.hpp"
#include "CPU/CpuCustomOp/Prelu.hpp"
#include "CPU/CpuCustomOp/Relu.hpp"
#include "CPU/CpuCustomOp/Sigmoid.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "TfLiteCompat/BuiltinActivations.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

namespace custom = tflite::ops::custom;
namespace builtin = tflite::ops::builtin;

// Texts logged when a count check fails; the two input texts differ only by the parentheses, so
// which one a node passes decides the exact logged wording.
constexpr const char* kOneInput = "m_opConfig.numOfInputs == 1";
constexpr const char* kOneInputParens = "(m_opConfig.numOfInputs == 1)";
constexpr const char* kOneOutput = "m_opConfig.numOfOutputs == 1";

// Logs the failed check only when one is given, and always yields an invalid-argument status, so
// callers can return its result directly.
Ume_ErrorHandle_t refuse(const char* failedCheck) {
  if (failedCheck != nullptr) log::logCheckFailed(failedCheck);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

// Reads a scalar parameter of whatever stored data type as a float.
float floatParam(const Ume_Param_t& param) {
  return getScalarParam<float>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

// An axis given as any signed or unsigned integer or float, negative values
// counted from the end: -1 is the last axis.
int32_t axisParam(const Ume_Param_t& param, uint32_t rank) {
  // Worked example: with rank 4, an axis of -1 becomes 3 and an axis of 2 stays 2.
  const int32_t axis = getScalarParam<int32_t>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
  return axis < 0 ? axis + static_cast<int32_t>(rank) : axis;
}

// Gives 0 when the graph has no tensor for the record's id, so callers then see a rank of 0.
uint32_t inputRank(Ume_GraphHandle_t graph, const Ume_Tensor_t& record) {
  std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, recordId(record));
  return tensor ? tensor->getRank() : 0;
}

// The operation table of the element-wise neuron node, by code.
const NeuronOperation kNeuronOperations[] = {
    {0, "ELU", custom::Register_ELU_NEURON, 1.0f, 0.0f, 0.0f, false},
    {1, "GELU", custom::Register_GELU, 0.0f, 0.0f, 0.0f, false},
    {2, "HARD_SIGMOID", custom::Register_HARD_SIGMOID, 0.2f, 0.5f, 0.0f, false},
    {3, "HARD_SWISH", builtin::Register_HARD_SWISH, 0.0f, 0.0f, 0.0f, false},
    {4, "RELU", custom::Register_RELU, 0.0f, 0.0f, 0.0f, false},
    {5, "RELU_MIN_MAX", custom::Register_RELU_MIN_MAX_NEURON, 0.0f, 0.0f, 0.0f, true},
    {6, "SIGMOID", custom::Register_SIGMOID, 0.0f, 0.0f, 0.0f, false},
    {7, "SOFTPLUS", custom::Register_SOFTPLUS_NEURON, 0.0f, 1.0f, -1.0f, false},
    {8, "TANH", builtin::Register_TANH, 0.0f, 0.0f, 0.0f, false},
};

}  // namespace

// The row index equals the row's code for every entry (0 to 8), so a code indexes the table
// directly; codes of 9 or more give null.
const NeuronOperation* neuronOperation(uint32_t code) {
  return code < std::size(kNeuronOperations) ? &kNeuronOperations[code] : nullptr;
}

// The count is checked before inputTensors[0] is read, so an op config with no inputs never
// reaches the array.
Ume_ErrorHandle_t UmeNode_TfUnary::bindSingleInput(const char* failedCheck) {
  if (m_opConfig.numOfInputs != 1) return refuse(failedCheck);
  return addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
}

// The output is bound with different flags from the input.
Ume_ErrorHandle_t UmeNode_TfUnary::bindSingleOutput(const char* failedCheck) {
  if (m_opConfig.numOfOutputs != 1) return refuse(failedCheck);
  return addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0])), true, false);
}

// A null parameter name is passed to read as an empty string, and the walk stops at the first
// non-scalar parameter or the first status other than success.
template <typename Read>
Ume_ErrorHandle_t UmeNode_TfUnary::readScalarParams(Read read) {
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (param.paramType != UME_PARAMTYPE_SCALAR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const Ume_ErrorHandle_t status = read(std::string(param.name != nullptr ? param.name : ""), param);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

// The output check text follows the input one: a null input text means neither failed check is
// logged, as for Sigmoid; any other input text pairs with kOneOutput.
#define UME_UNARY_NODE_WITHOUT_PARAMS(Class, registration, inputCheck)                                      \
  Class::Class() {                                                                                          \
    setRegistration(registration());                                                                        \
    initKernel();                                                                                           \
  }                                                                                                         \
  Ume_ErrorHandle_t Class::configure() {                                                                    \
    const Ume_ErrorHandle_t status = bindSingleInput(inputCheck);                                           \
    return status != UME_SUCCESS ? status : bindSingleOutput(inputCheck == nullptr ? nullptr : kOneOutput); \
  }

UME_UNARY_NODE_WITHOUT_PARAMS(UmeNode_TfTanh, builtin::Register_TANH, kOneInput)
UME_UNARY_NODE_WITHOUT_PARAMS(UmeNode_TfHardSwish, builtin::Register_HARD_SWISH, kOneInput)
UME_UNARY_NODE_WITHOUT_PARAMS(UmeNode_TfRelu, custom::Register_RELU, kOneInputParens)
UME_UNARY_NODE_WITHOUT_PARAMS(UmeNode_TfGelu, custom::Register_GELU, kOneInputParens)
UME_UNARY_NODE_WITHOUT_PARAMS(UmeNode_TfSigmoid, custom::Register_SIGMOID, nullptr)

#undef UME_UNARY_NODE_WITHOUT_PARAMS

UmeNode_TfLogSoftmax::UmeNode_TfLogSoftmax() {
  // Takes no parameter block; configure() only checks that beta and axis match what this kernel
  // computes.
  setRegistration(builtin::Register_LOG_SOFTMAX());
  initKernel();
}

// Unlike readScalarParams, this loop skips non-scalar parameters and ignores unknown names instead
// of refusing them.
Ume_ErrorHandle_t UmeNode_TfLogSoftmax::configure() {
  Ume_ErrorHandle_t status = bindSingleInput(kOneInput);
  if (status != UME_SUCCESS) return status;
  status = bindSingleOutput(kOneOutput);
  if (status != UME_SUCCESS) return status;
  // The input is bound first so its rank is known for the axis check.
  const uint32_t rank = inputRank(m_graphHandle, m_opConfig.inputTensors[0]);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = param.name != nullptr ? param.name : "";
    if (param.paramType != UME_PARAMTYPE_SCALAR) continue;
    if (name == "beta" && floatParam(param) != 1.0f) return refuse("beta == 1.0f");
    // The axis must resolve to the last dimension: with rank 3, both 2 and -1 pass, while 0 is
    // refused.
    if (name == "axis" && axisParam(param, rank) != static_cast<int32_t>(rank) - 1) {
      return refuse("axis == rank - 1");
    }
  }
  return UME_SUCCESS;
}

UmeNode_TfSoftmax::UmeNode_TfSoftmax() {
  setRegistration(custom::Register_SOFTMAX());
  initKernel();
  m_params.beta = 1.0;
}

Ume_ErrorHandle_t UmeNode_TfSoftmax::configure() {
  Ume_ErrorHandle_t status = bindSingleInput(kOneInput);
  if (status != UME_SUCCESS) return status;
  // The default axis is the last dimension, e.g. 3 for a rank-4 input, and an "axis" parameter
  // replaces it after negative values are resolved against the same rank.
  const uint32_t rank = inputRank(m_graphHandle, m_opConfig.inputTensors[0]);
  m_params.axis = static_cast<int32_t>(rank) - 1;
  status = readScalarParams([&](const std::string& name, const Ume_Param_t& param) {
    if (name == "beta") {
      // The parameter is read as a float and widened to the double the block holds.
      m_params.beta = static_cast<double>(floatParam(param));
    } else if (name == "axis") {
      m_params.axis = axisParam(param, rank);
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    return UME_SUCCESS;
  });
  if (status != UME_SUCCESS) return status;
  // The output is bound only after the parameter block is set, unlike the other nodes, which bind
  // both tensors before reading parameters.
  setBuiltinData(&m_params);
  return bindSingleOutput(kOneOutput);
}

UmeNode_TfElu::UmeNode_TfElu() {
  setRegistration(custom::Register_ELU());
  initKernel();
  // Default alpha of 1, kept when the op config has no "alpha" parameter.
  m_params.alpha = 1.0f;
}

Ume_ErrorHandle_t UmeNode_TfElu::configure() {
  Ume_ErrorHandle_t status = bindSingleInput(kOneInput);
  if (status == UME_SUCCESS) status = bindSingleOutput(kOneOutput);
  if (status != UME_SUCCESS) return status;
  status = readScalarParams([&](const std::string& name, const Ume_Param_t& param) {
    // Any scalar parameter other than "alpha" refuses the whole node.
    if (name != "alpha") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    m_params.alpha = floatParam(param);
    return UME_SUCCESS;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfSoftplus::UmeNode_TfSoftplus() {
  setRegistration(custom::Register_SOFTPLUS());
  initKernel();
  // Defaults match the SOFTPLUS row of the neuron table, with beta 1 and threshold -1.
  m_params.beta = 1.0f;
  m_params.threshold = -1.0f;
}

Ume_ErrorHandle_t UmeNode_TfSoftplus::configure() {
  Ume_ErrorHandle_t status = bindSingleInput(kOneInputParens);
  if (status == UME_SUCCESS) status = bindSingleOutput(kOneOutput);
  if (status != UME_SUCCESS) return status;
  status = readScalarParams([&](const std::string& name, const Ume_Param_t& param) {
    if (name == "beta") {
      m_params.beta = floatParam(param);
    } else if (name == "threshold") {
      m_params.threshold = floatParam(param);
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    return UME_SUCCESS;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfReluMinMax::UmeNode_TfReluMinMax() {
  setRegistration(custom::Register_RELU_MIN_MAX());
  // Only this constructor registers the bounds as required; configure() marks each bound it reads.
  addRequiredParams({"min_value", "max_value"});
  initKernel();
}

// No required parameters are added here, so the given bounds stand unless the op config also
// supplies "min_value" or "max_value".
UmeNode_TfReluMinMax::UmeNode_TfReluMinMax(float minValue, float maxValue) {
  setRegistration(custom::Register_RELU_MIN_MAX());
  initKernel();
  m_params.minValue = minValue;
  m_params.maxValue = maxValue;
}

Ume_ErrorHandle_t UmeNode_TfReluMinMax::configure() {
  Ume_ErrorHandle_t status = bindSingleInput(kOneInputParens);
  if (status == UME_SUCCESS) status = bindSingleOutput(kOneOutput);
  if (status != UME_SUCCESS) return status;
  status = readScalarParams([&](const std::string& name, const Ume_Param_t& param) {
    if (name == "min_value") {
      m_params.minValue = floatParam(param);
    } else if (name == "max_value") {
      m_params.maxValue = floatParam(param);
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    (void)markParamSeen(name);
    return UME_SUCCESS;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// Fixes the bounds to [0, 6] through the protected constructor.
UmeNode_TfRelu6::UmeNode_TfRelu6() : UmeNode_TfReluMinMax(0.0f, 6.0f) {}

UmeNode_TfElementWiseNeuron::UmeNode_TfElementWiseNeuron() {
  // A placeholder kernel: configure() switches to the registration of the operation the op config
  // names.
  setRegistration(custom::Register_ELU_NEURON());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfElementWiseNeuron::configure() {
  // The operation is the parameter named "operation", wherever it stands.
  const Ume_Param_t* operationParam = nullptr;
  // The loop does not stop at the first match, so with duplicate "operation" parameters the last
  // one wins; non-scalar ones are not matched.
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (param.paramType == UME_PARAMTYPE_SCALAR && param.name != nullptr && std::string(param.name) == "operation") {
      operationParam = &param;
    }
  }
  if (operationParam == nullptr) return refuse("operationParam != nullptr");
  // Example: code 7 selects the SOFTPLUS row, giving alpha 0, beta 1 and threshold -1 as defaults,
  // while code 9 falls outside the table.
  const uint32_t code =
      getScalarParam<uint32_t>(operationParam->scalarParam.dataType, scalarValueWord(operationParam->scalarParam));
  const NeuronOperation* operation = neuronOperation(code);
  if (operation == nullptr) return UME_GRAPH_ERROR_INVALID_NAME;

  // The kernel and the row's defaults are set before any tensor is bound or parameter read, so
  // explicit "alpha", "beta" or "threshold" parameters read below override the row values.
  switchKernel(operation->registration());
  m_params.operation = code;
  m_params.alpha = operation->alpha;
  m_params.beta = operation->beta;
  m_params.threshold = operation->threshold;
  // Only the RELU_MIN_MAX row (code 5) requires the bounds; for other rows they are still accepted
  // if present.
  if (operation->requiresBounds) addRequiredParams({"min_value", "max_value"});

  Ume_ErrorHandle_t status = bindSingleInput(kOneInput);
  if (status == UME_SUCCESS) status = bindSingleOutput(kOneOutput);
  if (status != UME_SUCCESS) return status;
  status = readScalarParams([&](const std::string& name, const Ume_Param_t& param) {
    // Already consumed above, so it is skipped rather than refused as an unknown name.
    if (name == "operation") return UME_SUCCESS;
    if (name == "alpha") {
      m_params.alpha = floatParam(param);
    } else if (name == "beta") {
      m_params.beta = floatParam(param);
    } else if (name == "threshold") {
      m_params.threshold = floatParam(param);
    } else if (name == "min_value" || name == "max_value") {
      (name == "min_value" ? m_params.minValue : m_params.maxValue) = floatParam(param);
      (void)markParamSeen(name);
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    return UME_SUCCESS;
  });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfPrelu::UmeNode_TfPrelu() {
  setRegistration(custom::Register_PRELU());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfPrelu::configure() {
  // Every input and output is bound in order with no count check, and the bind statuses are not
  // inspected, so this always reports success.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) {
    addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i])), false);
  }
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) {
    addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i])), true, false);
  }
  return UME_SUCCESS;
}

}  // namespace ume::cpu
