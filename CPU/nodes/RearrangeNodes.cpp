/*
 * Turns each rearrangement node's op config into kernel bindings and a filled parameter block.
 * Every constructor sets the registration, declares its required names and then calls initKernel.
 * Each configure binds graph tensors as kernel inputs and outputs, walks the parameters and marks
 * each required one seen, then hands m_params to the kernel through setBuiltinData. Space to batch
 * and batch to space differ: their parameters are graph tensors bound as extra kernel inputs, and
 * no parameter block is set.
 */
#include "CPU/nodes/RearrangeNodes.hpp"

#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"
#include "common/Logger.hpp"
#include "common/ScalarWord.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

constexpr Ume_ErrorHandle_t kInvalid = UME_GRAPH_ERROR_INVALID_ARGUMENT;

// A parameter without a name compares as the empty string, so it matches no known name and takes
// each node's unknown-name path.
std::string nameOf(const Ume_Param_t& param) { return param.name != nullptr ? param.name : ""; }

template <typename T>
T scalarOf(const Ume_Param_t& param) {
  return getScalarParam<T>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

std::shared_ptr<CpuTensor> tensorOf(Ume_GraphHandle_t graph, const Ume_Tensor_t& record) {
  return getGraphTensor(graph, recordId(record));
}

}  // namespace

// One input and one output, each checked with its logged condition.
#define UME_BIND_SINGLE_INPUT_AND_OUTPUT()                                                  \
  do {                                                                                      \
    UME_API_ENSURE(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1", kInvalid);   \
    addKernelInput(tensorOf(m_graphHandle, m_opConfig.inputTensors[0]), false);             \
    UME_API_ENSURE(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1", kInvalid); \
    addKernelOutput(tensorOf(m_graphHandle, m_opConfig.outputTensors[0]), true, false);     \
  } while (false)

// block_size is declared required; configure marks it seen only after reading it successfully.
UmeNode_TfSpaceToDepth::UmeNode_TfSpaceToDepth() {
  setRegistration(tflite::ops::custom::Register_SPACE_TO_DEPTH());
  addRequiredParams({"block_size"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfSpaceToDepth::configure() {
  UME_BIND_SINGLE_INPUT_AND_OUTPUT();
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (param.paramType == UME_PARAMTYPE_TENSOR) {
      // Tensor parameters other than block_size are skipped, not refused.
      if (name != "block_size") continue;
      int32_t block[2] = {0, 0};
      // block_size arrives as a two-value tensor and must be square: {2, 2} gives block_size 2,
      // while {2, 3} or a failed read refuses the node.
      if (readTensorParam(param, block, 2) != UME_SUCCESS || block[0] != block[1]) return kInvalid;
      m_params.block_size = block[0];
      (void)markParamSeen(name);
    } else if (param.paramType == UME_PARAMTYPE_SCALAR) {
      // Only a scalar named mode is read and other scalar names are ignored; any type other than
      // tensor or scalar is refused.
      if (name == "mode") m_params.mode = scalarOf<uint32_t>(param);
    } else {
      return kInvalid;
    }
  }
  // m_params is a member, so the block handed to the kernel lives as long as the node.
  return setBuiltinData(&m_params);
}

UmeNode_TfDepthToSpace::UmeNode_TfDepthToSpace() {
  setRegistration(tflite::ops::custom::Register_DEPTH_TO_SPACE());
  addRequiredParams({"block_size"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfDepthToSpace::configure() {
  UME_BIND_SINGLE_INPUT_AND_OUTPUT();
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    // Stricter on names than space to depth: a tensor other than block_size or a scalar other than
    // mode refuses the node, while a parameter of neither type falls through and is skipped.
    if (param.paramType == UME_PARAMTYPE_TENSOR) {
      int32_t block[2] = {0, 0};
      if (name != "block_size" || readTensorParam(param, block, 2) != UME_SUCCESS) return kInvalid;
      // The block need not be square: {2, 3} gives block_size 2, block_height 2 and block_width 3.
      m_params.block_size = block[0];
      m_params.block_height = block[0];
      m_params.block_width = block[1];
      (void)markParamSeen(name);
    } else if (param.paramType == UME_PARAMTYPE_SCALAR) {
      if (name != "mode") return kInvalid;
      m_params.mode = scalarOf<uint32_t>(param);
    }
  }
  return setBuiltinData(&m_params);
}

// The amounts name is kept as a pointer; both derived constructors pass string literals, which
// live for the whole program.
UmeNode_TfSpaceBatch::UmeNode_TfSpaceBatch(TfLiteRegistration* registration, const char* amountsName)
    : m_amountsName(amountsName) {
  setRegistration(registration);
  addRequiredParams({"block_size"});
  initKernel();
}

// Only tensor parameters named block_size or the amounts name are accepted; if a name repeats, the
// later parameter replaces the earlier one.
Ume_ErrorHandle_t UmeNode_TfSpaceBatch::configure() {
  UME_BIND_SINGLE_INPUT_AND_OUTPUT();
  const Ume_Param_t* block = nullptr;
  const Ume_Param_t* amounts = nullptr;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (param.paramType != UME_PARAMTYPE_TENSOR) return kInvalid;
    const std::string name = nameOf(param);
    if (name == "block_size") {
      block = &param;
    } else if (name == m_amountsName) {
      amounts = &param;
    } else {
      return kInvalid;
    }
  }
  // Bound by role: the kernel reads input 1 as the block shape and input 2
  // as the paddings (crops). Without the amounts the kernel's prepare
  // refuses the node at finalize.
  if (block != nullptr) {
    addKernelInput(tensorOf(m_graphHandle, block->tensorParam), false);
    (void)markParamSeen("block_size");
  }
  if (amounts != nullptr) addKernelInput(tensorOf(m_graphHandle, amounts->tensorParam), false);
  return UME_SUCCESS;
}

// Space to batch calls its amounts pad_amount; batch to space calls them crops.
UmeNode_TfSpaceToBatch::UmeNode_TfSpaceToBatch()
    : UmeNode_TfSpaceBatch(tflite::ops::builtin::Register_SPACE_TO_BATCH_ND(), "pad_amount") {}

UmeNode_TfBatchToSpace::UmeNode_TfBatchToSpace()
    : UmeNode_TfSpaceBatch(tflite::ops::builtin::Register_BATCH_TO_SPACE_ND(), "crops") {}

UmeNode_TfChannelShuffle::UmeNode_TfChannelShuffle() {
  setRegistration(tflite::ops::custom::Register_CHANNEL_SHUFFLE());
  addRequiredParams({"num_groups"});
  initKernel();
}

Ume_ErrorHandle_t UmeNode_TfChannelShuffle::configure() {
  if (m_opConfig.numOfInputs != 1) return kInvalid;
  std::shared_ptr<CpuTensor> input = tensorOf(m_graphHandle, m_opConfig.inputTensors[0]);
  addKernelInput(input, false);
  // The default axis is the input's last dimension and is set before the parameters, so an
  // explicit axis overrides it: a rank-4 input gives 3, a null input gives -1.
  m_params.axis = input ? static_cast<int32_t>(input->getRank()) - 1 : -1;
  if (m_opConfig.numOfOutputs != 1) return kInvalid;
  addKernelOutput(tensorOf(m_graphHandle, m_opConfig.outputTensors[0]), true, false);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    // Only scalars are taken: any tensor parameter, or a name other than num_groups or axis,
    // refuses the node.
    if (param.paramType == UME_PARAMTYPE_TENSOR) return kInvalid;
    const std::string name = nameOf(param);
    if (name == "num_groups") {
      m_params.num_groups = scalarOf<uint32_t>(param);
      (void)markParamSeen(name);
    } else if (name == "axis") {
      m_params.axis = scalarOf<int32_t>(param);
    } else {
      return kInvalid;
    }
  }
  return setBuiltinData(&m_params);
}

UmeNode_TfExtractPatches::UmeNode_TfExtractPatches() {
  setRegistration(tflite::ops::custom::Register_EXTRACTPATCHES());
  addRequiredParams({"size", "stride", "rate", "padding"});
  initKernel();
}

// Every input and output is bound in op-config order, with no count check.
Ume_ErrorHandle_t UmeNode_TfExtractPatches::configure() {
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) {
    addKernelInput(tensorOf(m_graphHandle, m_opConfig.inputTensors[i]), false);
  }
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) {
    addKernelOutput(tensorOf(m_graphHandle, m_opConfig.outputTensors[i]), true, false);
  }
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (param.paramType == UME_PARAMTYPE_TENSOR) {
      int32_t pair[2] = {0, 0};
      int32_t* height = nullptr;
      int32_t* width = nullptr;
      // The pointer pair picks the block fields so one read serves size, stride and rate; pair[0]
      // is height and pair[1] width, so stride {2, 1} gives stride_height 2 and stride_width 1.
      if (name == "size") {
        height = &m_params.size_height;
        width = &m_params.size_width;
      } else if (name == "stride") {
        height = &m_params.stride_height;
        width = &m_params.stride_width;
      } else if (name == "rate") {
        height = &m_params.rate_height;
        width = &m_params.rate_width;
      } else {
        return kInvalid;
      }
      if (readTensorParam(param, pair, 2) != UME_SUCCESS) return kInvalid;
      *height = pair[0];
      *width = pair[1];
      (void)markParamSeen(name);
    } else if (param.paramType == UME_PARAMTYPE_SCALAR) {
      // padding is the only scalar accepted; parameters of any other type are refused.
      if (name != "padding") return kInvalid;
      m_params.padding = scalarOf<uint32_t>(param);
      (void)markParamSeen(name);
    } else {
      return kInvalid;
    }
  }
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
