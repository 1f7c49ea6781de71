/*
 * Test doubles for the node layer: a kernel on the TfLite kernel interface that writes input + 1,
 * adapter nodes built on it, an XNNPACK clamp node, and helpers that make graph tensors and scalar
 * parameters. The kernel's init creates an AddOneOpData, prepare adds two temporaries once and
 * sizes them to the output's element count, invoke fills the scratch temporary and copies it
 * through the arena temporary to the output, and free deletes the op data. Each entry point
 * appends to one process-wide KernelTrace, and the adapter node appends its steps to nodeSteps(),
 * so tests can check the order of calls.
 */
#include "CPU/src/support/NodeLayerDoubles.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <pthreadpool.h>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu::test {

namespace {

// Context indices of the two temporaries this kernel adds; both stay -1 until the first prepare
// has added them.
struct AddOneOpData {
  int scratchIndex = -1;
  int arenaIndex = -1;
};

// Logs "init" and returns a new op data object, which prepare and invoke read back as
// node->user_data and addOneFree deletes.
void* addOneInit(TfLiteContext*, const char*, size_t) {
  kernelTrace().calls.push_back("init");
  return new AddOneOpData;
}

void addOneFree(TfLiteContext*, void* buffer) {
  kernelTrace().calls.push_back("free");
  delete static_cast<AddOneOpData*>(buffer);
}

// Product of all dimensions: rank 0 gives 1 and any zero dimension gives 0, e.g. {2, 3} gives 6.
int elementCount(const TfLiteIntArray* dims) {
  int count = 1;
  for (int i = 0; i < dims->size; ++i) count *= dims->data[i];
  return count;
}

TfLiteStatus addOnePrepare(TfLiteContext* context, TfLiteNode* node) {
  kernelTrace().calls.push_back("prepare");
  auto* data = static_cast<AddOneOpData*>(node->user_data);
  TfLiteTensor& output = context->tensors[node->outputs->data[0]];
  // Asking for the output's own shape is granted.
  if (context->ResizeTensor(context, &output, TfLiteIntArrayCopy(output.dims)) != kTfLiteOk) return kTfLiteError;
  const int count = elementCount(context->tensors[node->outputs->data[0]].dims);
  // Only the first prepare adds tensors, so a repeated prepare reuses the same two indices.
  // AddTensors reports the first new index in first, and the second temporary is the next one; the
  // node's temporaries list is replaced by exactly these two.
  if (data->scratchIndex < 0) {
    int first = 0;
    context->AddTensors(context, 2, &first);
    data->scratchIndex = first;
    data->arenaIndex = first + 1;
    TfLiteIntArrayFree(node->temporaries);
    node->temporaries = TfLiteIntArrayCreate(2);
    node->temporaries->data[0] = data->scratchIndex;
    node->temporaries->data[1] = data->arenaIndex;
  }
  // The scratch temporary is kTfLiteMemNone with bytes set for count floats, so this kernel gives
  // it no memory itself; invoke fails if it still has none.
  TfLiteTensor& scratch = context->tensors[data->scratchIndex];
  scratch.type = kTfLiteFloat32;
  scratch.allocation_type = kTfLiteMemNone;
  scratch.bytes = static_cast<size_t>(count) * sizeof(float);
  TfLiteIntArray* scratchDims = TfLiteIntArrayCreate(1);
  scratchDims->data[0] = count;
  if (context->ResizeTensor(context, &scratch, scratchDims) != kTfLiteOk) return kTfLiteError;
  // The arena temporary is kTfLiteArenaRw, sized to the same count floats as the scratch one.
  TfLiteTensor& arena = context->tensors[data->arenaIndex];
  arena.type = kTfLiteFloat32;
  arena.allocation_type = kTfLiteArenaRw;
  TfLiteIntArray* arenaDims = TfLiteIntArrayCreate(1);
  arenaDims->data[0] = count;
  return context->ResizeTensor(context, &arena, arenaDims);
}

// Records whether the CPU backend context can be reached and whether scratch had memory, then
// returns kTfLiteError if either temporary has none. Otherwise, for input {1, 2} the scratch gets
// {2, 3}, which is copied to the arena and then to the output.
TfLiteStatus addOneInvoke(TfLiteContext* context, TfLiteNode* node) {
  KernelTrace& trace = kernelTrace();
  trace.calls.push_back("invoke");
  trace.externalContextSeen = context->GetExternalContext(context, kTfLiteCpuBackendContext) != nullptr;
  auto* data = static_cast<AddOneOpData*>(node->user_data);
  const TfLiteTensor& input = context->tensors[node->inputs->data[0]];
  TfLiteTensor& output = context->tensors[node->outputs->data[0]];
  TfLiteTensor& scratch = context->tensors[data->scratchIndex];
  TfLiteTensor& arena = context->tensors[data->arenaIndex];
  trace.scratchSeenDuringInvoke = scratch.data.data != nullptr;
  if (scratch.data.f == nullptr || arena.data.f == nullptr) return kTfLiteError;
  const int count = elementCount(output.dims);
  for (int i = 0; i < count; ++i) scratch.data.f[i] = input.data.f[i] + 1.0f;
  std::memcpy(arena.data.f, scratch.data.f, static_cast<size_t>(count) * sizeof(float));
  std::memcpy(output.data.f, arena.data.f, static_cast<size_t>(count) * sizeof(float));
  return kTfLiteOk;
}

// Index whose task throws in parallelInvoke; -1 matches no index.
int g_failingTask = -1;

TfLiteStatus parallelInvoke(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor& input = context->tensors[node->inputs->data[0]];
  TfLiteTensor& output = context->tensors[node->outputs->data[0]];
  // Read once before the region, so every task compares against the same value.
  const int failing = g_failingTask;
  // One task per output element; the task at the injected index throws instead of writing its
  // element.
  tflite::ops::custom::runParallel(elementCount(output.dims), [&](int32_t i) {
    if (i == failing) throw std::runtime_error("injected task failure");
    output.data.f[i] = input.data.f[i] + 1.0f;
  });
  return kTfLiteOk;
}

// Both throw instead of returning a status.
TfLiteStatus throwingPrepare(TfLiteContext*, TfLiteNode*) { throw std::runtime_error("kernel prepare"); }
TfLiteStatus throwingInvoke(TfLiteContext*, TfLiteNode*) { throw std::runtime_error("kernel invoke"); }

// True only for a version-1 config with a non-null name equal to name; a config of any other
// version never matches.
bool nameIs(const Ume_OpConfig_t& config, const char* name) {
  return config.version == UME_OPCONFIG_VERSION_1 && config.v1.name != nullptr &&
         std::strcmp(config.v1.name, name) == 0;
}

}  // namespace

// One trace shared by every kernel double in the process, built on first use.
KernelTrace& kernelTrace() {
  static KernelTrace trace;
  return trace;
}

// Replaces the trace with a default one: no calls and both flags false.
void resetKernelTrace() { kernelTrace() = KernelTrace{}; }

TfLiteRegistration* addOneKernel() {
  // One static record returned to every caller, in the order init, free, prepare, invoke.
  static TfLiteRegistration registration = {addOneInit, addOneFree, addOnePrepare, addOneInvoke};
  return &registration;
}

TfLiteRegistration* addOneKernelWithoutFree() {
  // With no init or free entry, prepare and invoke use whatever user_data the node holds; nothing
  // in this record allocates or deletes op data.
  static TfLiteRegistration registration = {nullptr, nullptr, addOnePrepare, addOneInvoke};
  return &registration;
}

std::vector<std::string>& nodeSteps() {
  static std::vector<std::string> steps;
  return steps;
}

AddOneAdapterNode::AddOneAdapterNode() {
  // The registration and the required parameter are set before initKernel is called.
  setRegistration(addOneKernel());
  addRequiredParams({"required"});
  initKernel();
}

AddOneAdapterNode::~AddOneAdapterNode() { nodeSteps().push_back("destroyed"); }

Ume_ErrorHandle_t AddOneAdapterNode::setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  nodeSteps().push_back("setOpConfig");
  return UmeNode_Tflite::setOpConfig(opConfig, graph);
}

Ume_ErrorHandle_t AddOneAdapterNode::validate(Ume_OpConfig_t opConfig) {
  nodeSteps().push_back("validate");
  // A "fail-validate" name fails before the base class validates anything.
  if (nameIs(opConfig, "fail-validate")) return UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  return UmeNode_Tflite::validate(opConfig);
}

Ume_ErrorHandle_t AddOneAdapterNode::configure() {
  nodeSteps().push_back("configure");
  if (m_opConfig.name == "fail-configure") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // Exactly one input and one output; the checks run before any kernel tensor is added.
  if (m_opConfig.numOfInputs != 1 || m_opConfig.numOfOutputs != 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  addKernelInput(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])), false);
  // Every parameter must be named "required": a null or other name rejects the config, and a
  // repeated "required" just marks it again.
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (param.name == nullptr || std::strcmp(param.name, "required") != 0) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    markParamSeen("required");
  }
  addKernelOutput(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0])), true, false);
  return UME_SUCCESS;
}

ThrowingKernelNode::ThrowingKernelNode() {
  // The op data made by the base's kernel is still freed by this one.
  static TfLiteRegistration registration = {addOneInit, addOneFree, throwingPrepare, throwingInvoke};
  setRegistration(&registration);
}

ParallelKernelNode::ParallelKernelNode() {
  // Same init, free and prepare as addOneKernel; only invoke runs as a parallel region.
  static TfLiteRegistration registration = {addOneInit, addOneFree, addOnePrepare, parallelInvoke};
  setRegistration(&registration);
}

void injectTaskFailure(int index) { g_failingTask = index; }

// min_value and max_value start at 0 and +inf and the parameters override them; a non-scalar,
// unnamed or otherwise named parameter rejects the config. The input's last dimension serves as
// channels and as both strides, e.g. dims {4, 8} give 8. The unsigned 8-bit operator clamps to
// 0..255 and ignores m_min and m_max.
Ume_ErrorHandle_t ClampXnnPackNode::configure() {
  if (m_opConfig.numOfInputs != 1 || m_opConfig.numOfOutputs != 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  addInputTensor(getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[0])));
  addOutputTensor(getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[0])));
  m_min = 0.0f;
  m_max = std::numeric_limits<float>::infinity();
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (param.paramType != UME_PARAMTYPE_SCALAR || param.name == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const float value = getScalarParam<float>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
    if (std::strcmp(param.name, "min_value") == 0) {
      m_min = value;
    } else if (std::strcmp(param.name, "max_value") == 0) {
      m_max = value;
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  const std::shared_ptr<CpuTensor>& input = m_inputTensors[0];
  // Rank 0 is rejected, since the channel count is read from the last dimension.
  if (!input || input->getRank() == 0) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const Ume_ErrorHandle_t selector = checkSelectorType(input->getDataType());
  if (selector != UME_SUCCESS) return selector;
  const size_t channels = input->getDimensions()[input->getRank() - 1];
  if (input->getDataType() == UME_DATATYPE_FLOAT_32) {
    return checkXnnStatus(xnn_create_clamp_nc_f32(channels, channels, channels, m_min, m_max, 0, &m_xnnOperator));
  }
  return checkXnnStatus(xnn_create_clamp_nc_u8(channels, channels, channels, 0, 255, 0, &m_xnnOperator));
}

// The tensors are looked up again inside the callback. Batch is the element count over the channel
// count, e.g. 32 elements over 8 channels gives 4, and zero channels gives batch 0. m_lastPool
// keeps the pool the callback was handed.
Ume_ErrorHandle_t ClampXnnPackNode::execute() {
  const uint32_t inputId = recordId(m_opConfig.inputTensors[0]);
  const uint32_t outputId = recordId(m_opConfig.outputTensors[0]);
  const Ume_DataType_t selector = getInputDataType();
  return runOperator(selector, [&](pthreadpool_t threadPool) {
    m_lastPool = threadPool;
    std::shared_ptr<CpuTensor> input = getGraphTensor(m_graphHandle, inputId);
    std::shared_ptr<CpuTensor> output = getGraphTensor(m_graphHandle, outputId);
    if (!input || !output || input->getRank() == 0) return xnn_status_invalid_parameter;
    const size_t channels = input->getDimensions()[input->getRank() - 1];
    const size_t batch = channels == 0 ? 0 : input->getElementCount() / channels;
    if (selector == UME_DATATYPE_FLOAT_32) {
      return xnn_setup_clamp_nc_f32(m_xnnOperator, batch, static_cast<const float*>(input->getData()),
                                    static_cast<float*>(output->getData()), threadPool);
    }
    return xnn_setup_clamp_nc_u8(m_xnnOperator, batch, static_cast<const uint8_t*>(input->getData()),
                                 static_cast<uint8_t*>(output->getData()), threadPool);
  });
}

// Returns UINT32_MAX if the tensor fails to initialize or the graph refuses it; otherwise the
// record's own id.
uint32_t addRecordTensor(GraphHarness& harness, Ume_Tensor_t record) {
  auto tensor = std::make_shared<CpuTensor>();
  if (tensor->initGraphTensor(record, harness.graph) != UME_SUCCESS) return std::numeric_limits<uint32_t>::max();
  if (harness.graph->addTensor(record.v1.id, tensor) != UME_SUCCESS) return std::numeric_limits<uint32_t>::max();
  return record.v1.id;
}

// The parameter is zero-initialized, then bits is stored as the raw uint32 value.
Ume_Param_t scalarBitsParam(const char* name, Ume_DataType_t dataType, uint32_t bits) {
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_SCALAR;
  param.name = name;
  param.scalarParam.dataType = dataType;
  param.scalarParam.uint32Value = bits;
  return param;
}

Ume_Param_t floatParam(const char* name, float value) {
  // Built with bits 0, then the float value is written over it.
  Ume_Param_t param = scalarBitsParam(name, UME_DATATYPE_FLOAT_32, 0);
  param.scalarParam.floatValue = value;
  return param;
}

}  // namespace ume::cpu::test
