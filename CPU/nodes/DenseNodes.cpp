/*
 * Configures and runs fully-connected and matrix-multiply nodes on kernel-interface kernels.
 * configure binds graph tensors as kernel inputs in kernel order (input, weights, then bias or a
 * null placeholder), binds the output, and checks weight quantization. It then hands the parameter
 * block over with setBuiltinData. A fully-connected bias the kernel cannot read is replaced by a
 * node-owned int32 copy (ConvertedOperand), which execute refreshes before running the kernel;
 * afterwards execute releases the graph bias as consumed. A rank-1 fully-connected output is
 * refused when the input folds into more than one row.
 */
#include "CPU/nodes/DenseNodes.hpp"

#include <string>
#include <vector>

#include "CPU/nodes/BiasRequantization.hpp"
#include "CPU/nodes/WeightQuantization.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

float recordScale(const Ume_Tensor_t& record) { return perTensorScale(cpuQuantization(record)); }

Ume_ErrorHandle_t refuse(const char* failedCheck) {
  log::logCheckFailed(failedCheck);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

}  // namespace

// Non-scalar or unnamed parameters are skipped. When keep_dims repeats, the last one wins, and
// without one the result is false.
bool fullyConnectedKeepsDims(const NodeOpConfig& config) {
  bool keepDims = false;
  for (uint32_t i = 0; i < config.numOfParams; ++i) {
    const Ume_Param_t& param = config.params[i];
    if (param.paramType != UME_PARAMTYPE_SCALAR || param.name == nullptr || std::string(param.name) != "keep_dims") {
      continue;
    }
    keepDims = getScalarParam<uint32_t>(param.scalarParam.dataType, scalarValueWord(param.scalarParam)) != 0;
  }
  return keepDims;
}

Ume_ErrorHandle_t checkFullyConnectedRows(const NodeOpConfig& config, Ume_GraphHandle_t graph,
                                          const std::shared_ptr<CpuTensor>& input,
                                          const std::shared_ptr<CpuTensor>& weights,
                                          const std::shared_ptr<CpuTensor>& output) {
  // Missing tensors, or weights that are not rank 2, leave nothing to measure, so the check passes
  // and other code decides.
  if (!input || !weights || !output || weights->getRank() != 2 || weights->getDimensions() == nullptr) {
    return UME_SUCCESS;
  }
  const uint32_t depth = weights->getDimensions()[1];
  // Returns before the division when depth is 0, and skips the check when keep_dims is set or the
  // output is not rank 1.
  if (output->getRank() != 1 || depth == 0 || fullyConnectedKeepsDims(config)) return UME_SUCCESS;
  // Example: weights [10,64] give depth 64; an input [4,64] holds 256 values, so rows is 4 and a
  // rank-1 output is refused. An input [64] gives 1 row and passes.
  const uint64_t rows = input->getElementCount() / depth;
  if (rows <= 1) return UME_SUCCESS;
  // The message is logged only when the graph is found; the error is returned either way.
  if (std::shared_ptr<CpuGraph> owner = lookupGraph(graph)) {
    log::logMessage(owner->logHandle(), UME_LOG_LEVEL_ERROR,
                    "FullyConnected '%s': input '%s' folds into %llu rows of %u values, but the rank-1 output '%s' "
                    "holds one row",
                    config.name.c_str(), input->getName() != nullptr ? input->getName() : "",
                    static_cast<unsigned long long>(rows), depth,
                    output->getName() != nullptr ? output->getName() : "");
  }
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

UmeNode_TfFullyConnected::UmeNode_TfFullyConnected() {
  setRegistration(tflite::ops::custom::Register_FULLY_CONNECTED());
  initKernel();
  // Defaults for the kernel; configure later overwrites keep_num_dims and filter_is_dynamic.
  m_params.activation = kTfLiteActNone;
  m_params.weights_format = kTfLiteFullyConnectedWeightsFormatDefault;
  m_params.keep_num_dims = false;
  m_params.asymmetric_quantize_inputs = false;
}

Ume_ErrorHandle_t UmeNode_TfFullyConnected::bindBias() {
  std::shared_ptr<CpuTensor> bias = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[2]));
  // A missing bias, or one the kernel reads as it is, is bound directly from the graph.
  if (!bias || !biasNeedsRequantization(bias->getDataType(), m_opConfig.inputTensors[2])) {
    return addKernelInput(bias, false);
  }
  // A STATIC bias is converted here; any other when its data arrives, at
  // each execute. Per-axis weights: each unit's bias on its own
  // accumulators' scale.
  const Ume_Tensor_t& weightRecord = m_opConfig.inputTensors[1];
  BiasScales scales;
  scales.inputScale = recordScale(m_opConfig.inputTensors[0]);
  if (weightRecord.version == UME_TENSOR_VERSION_1) scales.weightScales = weightScales(weightRecord.v1);
  // Weights without per-axis scales contribute their single per-tensor scale, so the list is never
  // empty here.
  if (scales.weightScales.empty()) scales.weightScales = {recordScale(weightRecord)};
  if (m_bias.make(m_graphHandle, bias, OperandConversion::Int32Bias, std::move(scales)) != UME_SUCCESS) {
    return refuse("requantizeBias(bias) == UME_SUCCESS");
  }
  return addKernelInput(m_bias.tensor(), false);
}

Ume_ErrorHandle_t UmeNode_TfFullyConnected::configure() {
  if (m_opConfig.numOfInputs != 2 && m_opConfig.numOfInputs != 3) {
    return refuse("(m_opConfig.numOfInputs == 2) || (m_opConfig.numOfInputs == 3)");
  }
  // Kernel input order matters: input first, then weights, then bias.
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  std::shared_ptr<CpuTensor> weights = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[1]));
  // Weights the application may write between executes are read again at
  // each one; static ones may be prepared once.
  m_params.filter_is_dynamic = weights && weights->getType() == UME_TENSOR_TYPE_STATIC ? 0 : 1;
  // The kernel requantizes each output unit (axis 0 of [units, depth]) with
  // its own scale.
  if (weights) {
    const Ume_ErrorHandle_t status = checkWeightQuantization(m_graphHandle, m_opConfig.typeName, m_opConfig.name,
                                                             *weights, 0, ZeroPointsTaken::OnePerTensor);
    if (status != UME_SUCCESS) return status;
  }
  // Weights are bound even when null, keeping the bias in third place.
  addKernelWeights(weights);
  if (m_opConfig.numOfInputs == 3) {
    const Ume_ErrorHandle_t status = bindBias();
    if (status != UME_SUCCESS) return status;
  } else {
    addKernelInput(nullptr, true);  // the kernel always sees three inputs
  }
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  std::shared_ptr<CpuTensor> output = getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0]));
  addKernelOutput(output, true, false);
  // Read from the op config again, so the kernel and checkFullyConnectedRows see the same flag.
  m_params.keep_num_dims = fullyConnectedKeepsDims(m_opConfig);
  const Ume_ErrorHandle_t status = checkFullyConnectedRows(
      m_opConfig, m_graphHandle, getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), weights, output);
  if (status != UME_SUCCESS) return status;
  // Set last, once every field of the parameter block is final.
  return setBuiltinData(&m_params);
}

Ume_ErrorHandle_t UmeNode_TfFullyConnected::execute() {
  // Without an owned bias, no conversion or extra release is needed.
  if (!m_bias.tensor()) return UmeNode_Tflite::execute();
  // Refreshing first makes the kernel read a bias converted from this execute's data.
  if (m_bias.refresh() != UME_SUCCESS) return refuse("m_bias.refresh() == UME_SUCCESS");
  const Ume_ErrorHandle_t status = UmeNode_Tflite::execute();
  // On failure the graph bias is not released.
  if (status != UME_SUCCESS) return status;
  // The kernel read the node's copy: the graph's bias is done with all the
  // same.
  m_bias.source()->releaseConsumer(m_graphHandle);
  return UME_SUCCESS;
}

UmeNode_TfMatMul::UmeNode_TfMatMul() {
  setRegistration(tflite::ops::custom::Register_MATMUL());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfMatMul::configure() {
  if (m_opConfig.numOfInputs < 2 || m_opConfig.numOfInputs > 3) {
    return refuse("m_opConfig.numOfInputs >= 2 && m_opConfig.numOfInputs <= 3");
  }
  // The right operand holds the weights.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) {
    std::shared_ptr<CpuTensor> operand = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i]));
    if (i == 1) {
      addKernelWeights(std::move(operand));
    } else {
      addKernelInput(std::move(operand), false);
    }
  }
  if (m_opConfig.numOfOutputs != 1) return refuse("m_opConfig.numOfOutputs == 1");
  addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0])), true, false);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    // Any non-scalar or unknown parameter refuses the node; a repeated flag keeps its last value.
    if (param.paramType != UME_PARAMTYPE_SCALAR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const std::string name = param.name != nullptr ? param.name : "";
    const bool value = getScalarParam<bool>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
    if (name == "transpose_in0") {
      m_params.transpose_in0 = value;
    } else if (name == "transpose_in1") {
      m_params.transpose_in1 = value;
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  // The kernel takes one zero point for the right operand and requantizes
  // each of its columns (the last axis, the second last transposed) with
  // its own scale.
  std::shared_ptr<CpuTensor> right = getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[1]));
  // The lookup runs after the parameters are read so that transpose_in1 picks the column axis.
  // Right operands below rank 2 skip the check.
  if (right && right->getRank() >= 2) {
    // Example: a right operand [2,4,8] uses axis 2, or axis 1 when transposed.
    const auto columnAxis = static_cast<int32_t>(right->getRank() - (m_params.transpose_in1 ? 2 : 1));
    const Ume_ErrorHandle_t status = checkWeightQuantization(m_graphHandle, m_opConfig.typeName, m_opConfig.name,
                                                             *right, columnAxis, ZeroPointsTaken::OnePerTensor);
    if (status != UME_SUCCESS) return status;
  }
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
