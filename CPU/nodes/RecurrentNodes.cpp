#include "CPU/nodes/RecurrentNodes.hpp"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

namespace custom = tflite::ops::custom;

Ume_ErrorHandle_t refuse(const char* failedCheck, Ume_ErrorHandle_t status = UME_GRAPH_ERROR_INVALID_ARGUMENT) {
  if (failedCheck != nullptr) log::logCheckFailed(failedCheck);
  return status;
}

template <typename T>
T scalarAs(const Ume_Param_t& param) {
  return getScalarParam<T>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

// Runs read(name, param) for every scalar parameter in op-config order; a
// tensor parameter is refused, and so is any name `read` refuses.
template <typename Read>
Ume_ErrorHandle_t readScalars(const NodeOpConfig& config, Read read) {
  for (uint32_t i = 0; i < config.numOfParams; ++i) {
    const Ume_Param_t& param = config.params[i];
    if (param.paramType != UME_PARAMTYPE_SCALAR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const Ume_ErrorHandle_t status = read(std::string(param.name != nullptr ? param.name : ""), param);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

// Input `i` of the op config, or an absent optional input past the end.
std::shared_ptr<CpuTensor> inputOf(const NodeOpConfig& config, Ume_GraphHandle_t graph, uint32_t i) {
  return i < config.numOfInputs ? getGraphTensor(graph, recordId(config.inputTensors[i])) : nullptr;
}

std::shared_ptr<CpuTensor> outputOf(const NodeOpConfig& config, Ume_GraphHandle_t graph, uint32_t i) {
  return i < config.numOfOutputs ? getGraphTensor(graph, recordId(config.outputTensors[i])) : nullptr;
}

bool present(const std::shared_ptr<CpuTensor>& tensor) { return tensor && tensor->getType() != UME_TENSOR_TYPE_NULL; }

// A STATIC float tensor of the graph, shaped like `like`, holding zeros;
// not registered with the graph, so no application call reaches it.
std::shared_ptr<CpuTensor> makeStateBuffer(const CpuTensor& like, Ume_GraphHandle_t graph, const char* name) {
  std::vector<uint8_t> zeros(like.getByteSize());
  Ume_Tensor_t record = defaultTensorRecord();
  record.version = UME_TENSOR_VERSION_1;
  record.v1.name = name;
  record.v1.type = UME_TENSOR_TYPE_STATIC;
  record.v1.dataType = like.getDataType();
  record.v1.rank = like.getRank();
  record.v1.dimensions = const_cast<uint32_t*>(like.getDimensions());
  record.v1.memType = UME_TENSORMEMTYPE_RAW;
  record.v1.clientBuf.dataSize = static_cast<uint32_t>(zeros.size());
  std::shared_ptr<CpuTensor> buffer = makeParamTensor(record, graph, zeros.data());
  if (buffer->getByteSize() != like.getByteSize() || (like.getByteSize() != 0 && buffer->getData() == nullptr)) {
    return nullptr;
  }
  return buffer;
}

// GRU: 14 inputs, 2 outputs.
constexpr uint32_t kGruInputs = 14;
constexpr uint32_t kGruOutputs = 2;

// LSTM: op-config input of each of the kernel's 24 input slots, and
// whether the slot may stay empty.
struct LstmSlot {
  uint32_t input;
  bool optional;
};
constexpr LstmSlot kLstmSlots[] = {
    {0, false}, {16, true}, {1, false},  {2, false},  {3, false}, {17, true}, {4, false}, {5, false},
    {6, false}, {18, true}, {19, true},  {20, true},  {21, true}, {7, false}, {8, false}, {9, false},
    {22, true}, {23, true}, {10, false}, {11, false}, {12, true}, {13, true}, {14, true}, {15, true},
};
constexpr uint32_t kLstmMinInputs = 12;
constexpr uint32_t kLstmMinOutputs = 3;
constexpr uint32_t kLstmOutputStateInput = 10;
constexpr uint32_t kLstmCellStateInput = 11;
constexpr uint32_t kLstmTimeMajorInput = 24;
constexpr uint32_t kLstmOutputSlots = 8;
constexpr int kLstmOutputStateSlot = 18;
constexpr int kLstmCellStateSlot = 19;

}  // namespace

UmeNode_TfGru::UmeNode_TfGru() {
  setRegistration(custom::Register_GRU());
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfGru::configure() {
  if (m_opConfig.numOfInputs > kGruInputs) return refuse("m_opConfig.numOfInputs < 15");
  if (m_opConfig.numOfOutputs > kGruOutputs) return refuse("m_opConfig.numOfOutputs < 3");
  if (m_opConfig.numOfInputs < kGruInputs || m_opConfig.numOfOutputs < kGruOutputs) return refuse(nullptr);
  for (uint32_t i = 0; i < kGruInputs; ++i) addKernelInput(inputOf(m_opConfig, m_graphHandle, i), false);
  for (uint32_t i = 0; i < kGruOutputs; ++i) addKernelOutput(outputOf(m_opConfig, m_graphHandle, i), true, false);
  // The kernel runs forward with the reset gate applied before the
  // candidate's recurrent product: other variants are refused rather than
  // run as that one.
  const Ume_ErrorHandle_t status =
      readScalars(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
        if (name == "direction") {
          m_params.direction = scalarAs<uint32_t>(param) == 0 ? 1 : 0;
          if (m_params.direction != 1) return refuse("direction == 0", UME_COMMON_ERROR_NOT_SUPPORTED);
        } else if (name == "linear_before_reset") {
          m_params.linear_before_reset = scalarAs<uint32_t>(param);
          if (m_params.linear_before_reset != 0) {
            return refuse("linear_before_reset == 0", UME_COMMON_ERROR_NOT_SUPPORTED);
          }
        } else {
          return UME_GRAPH_ERROR_INVALID_ARGUMENT;
        }
        return UME_SUCCESS;
      });
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

UmeNode_TfLstm::UmeNode_TfLstm() {
  setRegistration(custom::Register_LSTM());
  initKernel();
  m_params.activation = kTfLiteActTanh;
  m_params.kernel_type = kTfLiteLSTMFullKernel;
  m_params.asymmetric_quantize_inputs = true;  // forward
}

// The state inputs, the node's own state buffers, and the state outputs,
// which must take exactly the state's bytes.
Ume_ErrorHandle_t UmeNode_TfLstm::configureStates() {
  m_outputStateInput = inputOf(m_opConfig, m_graphHandle, kLstmOutputStateInput);
  m_cellStateInput = inputOf(m_opConfig, m_graphHandle, kLstmCellStateInput);
  if (!present(m_outputStateInput)) return refuse("m_outputStateInput != nullptr");
  if (!present(m_cellStateInput)) return refuse("m_cellStateInput != nullptr");
  m_outputState = makeStateBuffer(*m_outputStateInput, m_graphHandle, "lstm_output_state");
  m_cellState = makeStateBuffer(*m_cellStateInput, m_graphHandle, "lstm_cell_state");
  if (!m_outputState || !m_cellState) return refuse("stateBuffer != nullptr", UME_COMMON_ERROR_MEM_ALLOC);
  m_cellStateOutput = outputOf(m_opConfig, m_graphHandle, 1);
  m_outputStateOutput = outputOf(m_opConfig, m_graphHandle, 2);
  if (!present(m_cellStateOutput) || m_cellStateOutput->getByteSize() != m_cellStateInput->getByteSize()) {
    return refuse("m_cellStateOutput->getByteSize() == m_cellStateInput->getByteSize()");
  }
  if (!present(m_outputStateOutput) || m_outputStateOutput->getByteSize() != m_outputStateInput->getByteSize()) {
    return refuse("m_outputStateOutput->getByteSize() == m_outputStateInput->getByteSize()");
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_TfLstm::readParams() {
  return readScalars(m_opConfig, [&](const std::string& name, const Ume_Param_t& param) -> Ume_ErrorHandle_t {
    if (name == "direction") {
      m_params.asymmetric_quantize_inputs = scalarAs<uint32_t>(param) == 0;
    } else if (name == "cell_clip_threshold") {
      m_params.cell_clip = scalarAs<float>(param);
    } else if (name == "output_clip_threshold") {
      m_params.proj_clip = scalarAs<float>(param);
    } else if (name != "input_gate_qscale" && name != "forget_gate_qscale" && name != "cell_gate_qscale" &&
               name != "output_gate_qscale" && name != "hidden_state_offset" && name != "hidden_state_qscale") {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;  // the scales only matter to fixed-point cells
    }
    return UME_SUCCESS;
  });
}

Ume_ErrorHandle_t UmeNode_TfLstm::configure() {
  if (m_opConfig.numOfInputs < kLstmMinInputs) return refuse("m_opConfig.numOfInputs >= 12");
  if (m_opConfig.numOfOutputs < kLstmMinOutputs) return refuse("m_opConfig.numOfOutputs >= 3");
  // The kernel reads a sequence time-major; a time-major flag tensor that
  // is not a constant true cannot be honoured.
  std::shared_ptr<CpuTensor> timeMajor = inputOf(m_opConfig, m_graphHandle, kLstmTimeMajorInput);
  if (present(timeMajor) &&
      (timeMajor->getType() != UME_TENSOR_TYPE_STATIC || timeMajor->getData() == nullptr ||
       timeMajor->getByteSize() == 0 || *static_cast<const uint8_t*>(timeMajor->getData()) == 0)) {
    return refuse("time_major == true", UME_COMMON_ERROR_NOT_SUPPORTED);
  }
  Ume_ErrorHandle_t status = configureStates();
  if (status != UME_SUCCESS) return status;

  for (int slot = 0; slot < static_cast<int>(std::size(kLstmSlots)); ++slot) {
    if (slot == kLstmOutputStateSlot) {
      addKernelInput(m_outputState, false);
    } else if (slot == kLstmCellStateSlot) {
      addKernelInput(m_cellState, false);
    } else {
      addKernelInput(inputOf(m_opConfig, m_graphHandle, kLstmSlots[slot].input), kLstmSlots[slot].optional);
    }
  }
  addKernelOutput(outputOf(m_opConfig, m_graphHandle, 0), true, false);
  addKernelOutput(m_cellStateOutput, false, false);
  addKernelOutput(m_outputStateOutput, false, false);
  for (uint32_t k = kLstmMinOutputs; k < kLstmOutputSlots; ++k) {
    addKernelOutput(outputOf(m_opConfig, m_graphHandle, k), true, true);
  }

  status = readParams();
  if (status != UME_SUCCESS) return status;
  return setBuiltinData(&m_params);
}

// The state buffers hold their graph: they go with the release, or graph
// and node would keep each other alive.
Ume_ErrorHandle_t UmeNode_TfLstm::release() {
  const Ume_ErrorHandle_t status = UmeNode_Tflite::release();
  for (std::shared_ptr<CpuTensor>* state : {&m_outputState, &m_cellState}) {
    if (*state) (*state)->freeData();
    state->reset();
  }
  m_outputStateInput.reset();
  m_cellStateInput.reset();
  m_outputStateOutput.reset();
  m_cellStateOutput.reset();
  return status;
}

Ume_ErrorHandle_t UmeNode_TfLstm::execute() {
  try {
    return run();
  } catch (...) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
}

Ume_ErrorHandle_t UmeNode_TfLstm::run() {
  if (!m_adapter) return UME_GRAPH_ERROR_INVALID_ARGUMENT;  // released nodes never run
  Ume_ErrorHandle_t status = acquireTensorMemory();
  if (status != UME_SUCCESS) return refuse("status == UME_SUCCESS", status);
  // Every execute starts from the states the inputs hold now.
  for (const auto& [from, to] : {std::pair{m_outputStateInput.get(), m_outputState.get()},
                                 std::pair{m_cellStateInput.get(), m_cellState.get()}}) {
    if (from->getData() == nullptr)
      return refuse("stateInput->getData() != nullptr", UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    std::memcpy(to->getData(), from->getData(), to->getByteSize());
  }
  if (m_adapter->invoke() != kTfLiteOk) return refuse("tfStatus == kTfLiteOk");
  // configure matched the state outputs' sizes to the states'.
  for (const auto& [from, to] : {std::pair{m_outputState.get(), m_outputStateOutput.get()},
                                 std::pair{m_cellState.get(), m_cellStateOutput.get()}}) {
    if (to->getData() == nullptr)
      return refuse("stateOutput->getData() != nullptr", UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
    std::memcpy(to->getData(), from->getData(), from->getByteSize());
  }
  status = finishExecute();
  if (status != UME_SUCCESS) return refuse("status == UME_SUCCESS", status);
  // The state inputs are read through the node's own buffers, not as kernel
  // inputs: their consumers are counted here.
  m_outputStateInput->releaseConsumer(m_graphHandle);
  m_cellStateInput->releaseConsumer(m_graphHandle);
  return UME_SUCCESS;
}

}  // namespace ume::cpu
