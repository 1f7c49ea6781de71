#include "Platform/Mox/MoxGraphs.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Mox/MoxMemory.hpp"
#include "Platform/Mox/MoxState.hpp"

namespace ume::moxsim {

namespace {

// Custom config sizes the backend takes, by kind.
constexpr size_t kDeviceCustomBytes = 12;
constexpr size_t kContextCustomBytes = 24;
constexpr size_t kGraphCustomBytes = 16;

constexpr Ume_DeviceHandle_t kDeviceHandle = 0xD0;
constexpr Ume_ContextHandle_t kContextHandle = 0xC0;

std::mutex g_mutex;
bool g_device = false;
bool g_context = false;
std::map<Ume_GraphHandle_t, std::string> g_graphs;  // handle to name
Ume_GraphHandle_t g_nextGraph = 0x60;
uint32_t g_nextTensorId = 1;

// " [custom <hex words>]" per custom config, " [option n]" for another
// option; "" for no list.
template <typename Config>
std::string configText(const Config** configs, size_t customBytes) {
  std::string text;
  for (size_t i = 0; configs != nullptr && configs[i] != nullptr; ++i) {
    if (static_cast<uint32_t>(configs[i]->option) != 0 || configs[i]->customConfig == nullptr) {
      text += " [option " + std::to_string(static_cast<uint32_t>(configs[i]->option)) + "]";
      continue;
    }
    const auto* bytes = static_cast<const uint8_t*>(configs[i]->customConfig);
    text += " [custom";
    for (size_t b = 0; b < customBytes; ++b) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", bytes[b]);
      text += (b % 4 == 0 ? " " : "") + std::string(hex);
    }
    text += "]";
  }
  return text;
}

uint64_t tensorBytes(const Ume_Tensor_t& tensor) {
  const uint32_t code = static_cast<uint32_t>(tensor.v1.dataType);
  uint64_t bytes = (((code >> 4) & 0xFu) * 10 + (code & 0xFu)) / 8;
  for (uint32_t i = 0; i < tensor.v1.rank && tensor.v1.dimensions != nullptr; ++i) bytes *= tensor.v1.dimensions[i];
  return bytes;
}

// A tensor's data as this backend reaches it: the client buffer, or the
// registered slice mapped from the block's descriptor.
class TensorData {
public:
  TensorData(const Ume_Tensor_t& tensor, std::string* why) : m_bytes(tensorBytes(tensor)) {
    if (tensor.v1.memType == UME_TENSORMEMTYPE_RAW) {
      m_data = static_cast<uint8_t*>(tensor.v1.clientBuf.data);
      if (m_data == nullptr || tensor.v1.clientBuf.dataSize < m_bytes) *why = "raw buffer too small";
      m_label = "raw";
      return;
    }
    int fd = -1;
    uint64_t blockSize = 0;
    uint64_t offset = 0;
    if (tensor.v1.memType != UME_TENSORMEMTYPE_MEMHANDLE ||
        !findRegistration(tensor.v1.memHandle, &fd, &blockSize, &offset)) {
      *why = "unregistered memory handle";
      return;
    }
    if (offset > blockSize || m_bytes > blockSize - offset) {
      *why = "slice outside its block";
      return;
    }
    void* mapping = mmap(nullptr, blockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
      *why = "cannot map the shared block";
      return;
    }
    m_mapping = mapping;
    m_mappingSize = blockSize;
    m_data = static_cast<uint8_t*>(mapping) + offset;
    m_label = "mem:" + std::to_string(reinterpret_cast<uintptr_t>(tensor.v1.memHandle)) + "@" + std::to_string(offset);
  }
  ~TensorData() {
    if (m_mapping != nullptr) munmap(m_mapping, m_mappingSize);
  }
  TensorData(const TensorData&) = delete;
  TensorData& operator=(const TensorData&) = delete;

  uint8_t* data() const { return m_data; }
  uint64_t bytes() const { return m_bytes; }
  const std::string& label() const { return m_label; }

private:
  uint64_t m_bytes;
  uint8_t* m_data = nullptr;
  void* m_mapping = nullptr;
  size_t m_mappingSize = 0;
  std::string m_label;
};

Ume_ErrorHandle_t logCreate(UmeLog_Callback_t, UmeLog_Level_t, Ume_LogHandle_t* logger) {
  if (logger == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  *logger = 0x10;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t logFree(Ume_LogHandle_t) { return UME_SUCCESS; }

Ume_ErrorHandle_t deviceCreate(Ume_LogHandle_t, const UmeDevice_Config_t** config, Ume_DeviceHandle_t* device) {
  if (device == nullptr) return UME_DEVICE_ERROR_INVALID_CONFIG;
  // Each slot makes its journal line before it changes anything, so a
  // slot that runs out of memory has done nothing.
  const std::string line = "deviceCreate" + configText(config, kDeviceCustomBytes);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_device = true;
  *device = kDeviceHandle;
  journal(line);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t deviceFree(Ume_DeviceHandle_t device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_device || device != kDeviceHandle) return UME_DEVICE_ERROR_INVALID_HANDLE;
  g_device = false;
  journal("deviceFree");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t, Ume_DeviceHandle_t device, const UmeContext_Config_t** config,
                                Ume_ContextHandle_t* context) {
  if (context == nullptr) return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  const std::string line = "contextCreate device=" + std::string(device == kDeviceHandle ? "yes" : "none") +
                           configText(config, kContextCustomBytes);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_context = true;
  *context = kContextHandle;
  journal(line);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t context, Ume_ProfileHandle_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_context || context != kContextHandle) return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  g_context = false;
  g_graphs.clear();
  journal("contextFree");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t context, const char* name, const UmeGraph_Config_t** config,
                              Ume_GraphHandle_t* graph) {
  if (name == nullptr || graph == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const std::string line = std::string("graphCreate ") + name + configText(config, kGraphCustomBytes);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_context || context != kContextHandle) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  g_graphs[g_nextGraph] = name;
  *graph = g_nextGraph++;
  journal(line);
  return UME_SUCCESS;
}

// The graph's name, or empty for an unknown handle.
std::string graphName(Ume_GraphHandle_t graph) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_graphs.find(graph);
  return it == g_graphs.end() ? std::string() : it->second;
}

Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t graph, const UmeGraph_Config_t** config) {
  const std::string name = graphName(graph);
  if (name.empty()) return UME_GRAPH_ERROR_INVALID_HANDLE;
  journal("graphSetConfig " + name + configText(config, kGraphCustomBytes));
  return UME_SUCCESS;
}

Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor) {
  if (tensor == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  if (graphName(graph).empty()) return UME_GRAPH_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(g_mutex);
  tensor->v1.id = g_nextTensorId++;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t graph, Ume_OpConfig_t) {
  return graphName(graph).empty() ? UME_GRAPH_ERROR_INVALID_HANDLE : UME_SUCCESS;
}

Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t graph, Ume_ProfileHandle_t, Ume_SignalHandle_t) {
  const std::string name = graphName(graph);
  if (name.empty()) return UME_GRAPH_ERROR_INVALID_HANDLE;
  journal("graphFinalize " + name);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                               Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t, Ume_SignalHandle_t) {
  const std::string name = graphName(graph);
  if (name.empty()) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if ((numInputs > 0 && inputs == nullptr) || (numOutputs > 0 && outputs == nullptr)) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  std::string line = "graphExecute " + name + " inputs=";
  std::string why;
  std::vector<std::unique_ptr<TensorData>> in;
  for (uint32_t i = 0; i < numInputs; ++i) {
    in.push_back(std::make_unique<TensorData>(inputs[i], &why));
    line += (i == 0 ? "" : ",") + in.back()->label();
  }
  line += " outputs=";
  std::vector<std::unique_ptr<TensorData>> out;
  for (uint32_t i = 0; i < numOutputs; ++i) {
    out.push_back(std::make_unique<TensorData>(outputs[i], &why));
    line += (i == 0 ? "" : ",") + out.back()->label();
  }
  if (!why.empty()) {
    journal(line + " refused: " + why);
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  for (const auto& o : out) {
    std::memset(o->data(), 0, o->bytes());
    if (!in.empty()) std::memcpy(o->data(), in[0]->data(), std::min(o->bytes(), in[0]->bytes()));
  }
  journal(line);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t, const char** message) {
  if (message == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  *message = "simulated accelerator backend error";
  return UME_SUCCESS;
}

}  // namespace

void fillGraphSlots(UME_INTERFACE_VER_TYPE* t) {
  t->logCreate = logCreate;
  t->logFree = logFree;
  t->deviceCreate = deviceCreate;
  t->deviceFree = deviceFree;
  t->contextCreate = contextCreate;
  t->contextFree = contextFree;
  t->graphCreate = graphCreate;
  t->graphSetConfig = graphSetConfig;
  t->tensorCreateGraphTensor = tensorCreateGraphTensor;
  t->graphAddNode = graphAddNode;
  t->graphFinalize = graphFinalize;
  t->graphExecute = graphExecute;
  t->errorGetMessage = errorGetMessage;
}

void forgetGraphs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_device = false;
  g_context = false;
  g_graphs.clear();
}

}  // namespace ume::moxsim
