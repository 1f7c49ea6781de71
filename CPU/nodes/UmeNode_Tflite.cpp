/*
 * Drives a node's kernel through its adapter over the node's life. The constructor makes the
 * adapter, and a derived constructor sets the registration and calls initKernel. Configure binds
 * tensors and the parameter block. Prepare turns the bindings into the kernel node's index arrays
 * and runs the kernel's prepare, while execute acquires output memory, invokes the kernel and
 * releases the inputs. Kernel exceptions become an invalid-argument status, and after release,
 * prepare and execute only report invalid argument.
 */
#include "CPU/nodes/UmeNode_Tflite.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/OpSupport.hpp"
#include "CPU/src/Prefetch.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {

TfLiteIntArray* toIndexArray(const std::vector<int32_t>& indices) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(static_cast<int>(indices.size()));
  // A null result is caught by prepareKernel, which then refuses the node.
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < indices.size(); ++i) array->data[i] = indices[i];
  return array;
}

}  // namespace

UmeNode_Tflite::UmeNode_Tflite() : m_adapter(std::make_unique<TfliteAdapter>()) {}

Ume_ErrorHandle_t UmeNode_Tflite::validate(Ume_OpConfig_t opConfig) {
  if (std::shared_ptr<CpuGraph> graph = lookupGraph(m_graphHandle)) {
    const bool v1 = opConfig.version == UME_OPCONFIG_VERSION_1;
    // A config of another version is logged with both names as "(null)"; the log is skipped when
    // the handle finds no graph, but validation still runs.
    const char* typeName = v1 ? opConfig.v1.typeName : nullptr;
    const char* nodeName = v1 ? opConfig.v1.name : nullptr;
    log::logMessage(graph->logHandle(), UME_LOG_LEVEL_VERBOSE, "validate\tNode-Type : %s\tNode-Name : %s",
                    typeName ? typeName : "(null)", nodeName ? nodeName : "(null)");
  }
  return validateOpSupport(opConfig);
}

void UmeNode_Tflite::setRegistration(TfLiteRegistration* registration) { m_adapter->registration = registration; }

void UmeNode_Tflite::initKernel() {
  TfLiteRegistration* registration = m_adapter->registration;
  if (registration != nullptr && registration->init != nullptr) {
    // The kernel's op data goes into user_data; a registration without init leaves user_data
    // unchanged.
    m_adapter->getNode()->user_data = registration->init(m_adapter->getContext(), nullptr, 0);
  }
}

void UmeNode_Tflite::switchKernel(TfLiteRegistration* registration) {
  TfLiteNode* node = m_adapter->getNode();
  TfLiteRegistration* old = m_adapter->registration;
  if (old != nullptr && old->free != nullptr && node->user_data != nullptr) {
    old->free(m_adapter->getContext(), node->user_data);
  }
  // user_data is cleared even when nothing was freed, so a new registration without init never
  // sees the old op data.
  node->user_data = nullptr;
  setRegistration(registration);
  initKernel();
}

Ume_ErrorHandle_t UmeNode_Tflite::setBuiltinData(void* parameters) {
  // Only the pointer is stored, so the block must outlive the kernel; derived nodes pass their own
  // member.
  m_adapter->getNode()->builtin_data = parameters;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_Tflite::addKernelInput(std::shared_ptr<CpuTensor> tensor, bool optional) {
  m_adapter->addInput(std::move(tensor), optional);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_Tflite::addKernelWeights(std::shared_ptr<CpuTensor> weights) {
  m_adapter->addInput(std::move(weights), false);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_Tflite::addKernelOutput(std::shared_ptr<CpuTensor> tensor, bool kernelOutput, bool optional) {
  m_adapter->addOutput(std::move(tensor), kernelOutput, optional);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_Tflite::setKernelTensor(std::shared_ptr<CpuTensor> tensor, int index) {
  m_adapter->setTensor(tensor, index);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_Tflite::prepare() {
  // Kernels are third-party code as far as the graph is concerned: nothing
  // they throw may cross the node interface.
  try {
    return prepareKernel();
  } catch (const std::exception&) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  } catch (...) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
}

Ume_ErrorHandle_t UmeNode_Tflite::prepareKernel() {
  if (!m_adapter) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  TfLiteNode* node = m_adapter->getNode();
  // The previous arrays are freed and rebuilt from the bindings on every call, so prepare may run
  // again after the bindings change; positions follow the order in which configure added tensors.
  TfLiteIntArrayFree(node->inputs);
  TfLiteIntArrayFree(node->outputs);
  node->inputs = toIndexArray(TfliteAdapter::getTensorIndices(m_adapter->getInputs()));
  node->outputs = toIndexArray(TfliteAdapter::getTensorIndices(m_adapter->getOutputs()));
  if (node->inputs == nullptr || node->outputs == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  TfLiteRegistration* registration = m_adapter->registration;
  // A registration with no prepare callback passes unchecked.
  if (registration != nullptr && registration->prepare != nullptr &&
      registration->prepare(m_adapter->getContext(), node) != kTfLiteOk) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  return UME_SUCCESS;
}

void UmeNode_Tflite::listRunState(std::vector<MemoryRegion>& regions) const {
  regions.push_back({this, sizeof(*this)});
  if (!m_adapter) return;
  regions.push_back({m_adapter.get(), sizeof(TfliteAdapter)});
  m_adapter->listRunState(regions);
}

Ume_ErrorHandle_t UmeNode_Tflite::execute() {
  try {
    return executeKernel();
  } catch (...) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
}

Ume_ErrorHandle_t UmeNode_Tflite::executeKernel() {
  if (!m_adapter) return UME_GRAPH_ERROR_INVALID_ARGUMENT;  // released nodes never run
  // Output memory is acquired and bound before invoke; any failure returns before the kernel runs.
  const Ume_ErrorHandle_t memoryStatus = acquireTensorMemory();
  if (memoryStatus != UME_SUCCESS) return memoryStatus;
  if (m_adapter->invoke() != kTfLiteOk) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  return finishExecute();
}

Ume_ErrorHandle_t UmeNode_Tflite::acquireTensorMemory() {
  for (const auto* list : {&m_adapter->getOutputs(), &m_adapter->getMemoryOutputs()}) {
    for (const TensorBinding& binding : *list) {
      // Only NATIVE tensors acquire memory here; empty bindings and other tensor types are passed
      // over in both the output and memory-output lists.
      if (!binding.tensor || binding.tensor->getType() != UME_TENSOR_TYPE_NATIVE) continue;
      const Ume_ErrorHandle_t status = binding.tensor->acquireMemory(m_graphHandle);
      if (status != UME_SUCCESS) return status;
    }
  }
  // A nonzero result from bindTensorData is reported as invalid argument.
  return m_adapter->bindTensorData() == 0 ? UME_SUCCESS : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t UmeNode_Tflite::finishExecute() {
  std::shared_ptr<CpuGraph> held;
  CpuGraph* graph = executingGraph(held);
  UME_API_ENSURE(graph != nullptr, "umeGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  // The node callback runs before any input is released; if it fails, no input is released for
  // this run.
  const Ume_ErrorHandle_t callbackStatus = runNodeCallback(*graph, "copyStatus == UME_GRAPH_NO_ERROR");
  if (callbackStatus != UME_SUCCESS) return callbackStatus;
  const std::vector<TensorBinding>& inputs = m_adapter->getInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Many inputs lie far apart: the records a few places on are fetched
    // while this one is released.
    if (i + kBindAhead < inputs.size()) prefetchForRead(inputs[i + kBindAhead].tensor.get());
    // Inputs are released in binding order, and empty optional bindings are skipped.
    if (inputs[i].tensor) inputs[i].tensor->releaseConsumer(m_graphHandle);
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_Tflite::release() {
  if (m_adapter) {
    m_adapter->freeKernel();
    m_adapter.reset();
  }
  m_requiredParams.clear();
  // The pointers are nulled so nothing later reads the freed arrays through m_opConfig; a later
  // execute finds no adapter and returns invalid argument.
  freeNodeOpConfigArrays(m_opConfig, m_allocator);
  m_opConfig.params = nullptr;
  m_opConfig.inputTensors = nullptr;
  m_opConfig.outputTensors = nullptr;
  return UME_SUCCESS;
}

}  // namespace ume::cpu
