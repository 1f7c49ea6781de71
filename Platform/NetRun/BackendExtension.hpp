// A backend extension plug-in as ume-net-run drives it: loaded from its
// library, set up with the runner's logger, the backend's module handle, the
// configuration file and the performance profile, then asked before and
// after each API step. Without a plug-in every hook succeeds and hands out
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NetRun/UmeModelLibrary.h"
#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::tools::netrun {

#define UME_CREATE_BACKEND_INTERFACE_SYMBOL "createBackendInterface"
#define UME_DESTROY_BACKEND_INTERFACE_SYMBOL "destroyBackendInterface"

typedef IBackend* (*CreateBackendInterfaceFn_t)();
typedef void (*DestroyBackendInterfaceFn_t)(IBackend*);

// Configs a before-hook handed out, as the null-terminated list an API call
// takes: the first `count` pointers up to a null one, then null. Empty
// (null list) when there are none.
template <typename Config>
class HandedConfigs {
public:
  const Config*** array() { return &m_array; }
  uint32_t* count() { return &m_count; }

  const Config** list() {
    m_list.clear();
    for (uint32_t i = 0; m_array != nullptr && i < m_count && m_array[i] != nullptr; ++i) m_list.push_back(m_array[i]);
    if (m_list.empty()) return nullptr;
    m_list.push_back(nullptr);
    return m_list.data();
  }

private:
  const Config** m_array = nullptr;
  uint32_t m_count = 0;
  std::vector<const Config*> m_list;
};

// The per-graph configs of beforeComposeGraphs, as the model library takes
// them.
class HandedGraphConfigs {
public:
  GraphConfigInfo_t*** array() { return &m_array; }
  uint32_t* count() { return &m_count; }

  const UmeModel_GraphConfigInfo_t** list();
  uint32_t size() const { return static_cast<uint32_t>(m_pointers.size()); }

private:
  GraphConfigInfo_t** m_array = nullptr;
  uint32_t m_count = 0;
  std::vector<UmeModel_GraphConfigInfo_t> m_infos;
  std::vector<const UmeModel_GraphConfigInfo_t*> m_pointers;
};

class BackendExtension {
public:
  BackendExtension() = default;
  BackendExtension(const BackendExtension&) = delete;
  BackendExtension& operator=(const BackendExtension&) = delete;
  ~BackendExtension() { unload(); }

  // Loads the plug-in and creates its extension object.
  bool load(const std::string& path, std::string* error);
  // setupLogging, initialize, loadConfig and setPerfProfile, in this order.
  bool prepare(UmeLog_Callback_t logCallback, UmeLog_Level_t maxLogLevel, void* backendModule,
               const std::string& configFile, int32_t perfProfile, std::string* error);

  bool loaded() const { return m_backend != nullptr; }
  // The profile level the extension asks for; 0 when it asks for none.
  uint32_t profilingLevel() const { return m_backend != nullptr ? m_backend->getProfilingLevel() : 0; }

  // Calls one hook: true without a plug-in, else the hook's result, with
  // the failure named in *error.
  template <typename Call>
  bool hook(const char* name, Call&& call, std::string* error) {
    if (m_backend == nullptr || call(*m_backend)) return true;
    *error = "the backend extension's " + std::string(name) + " hook failed";
    return false;
  }

  // The extension's allocator of input and output tensor data, or empty
  // when the runner keeps its own buffers. It must be destroyed before the
  // plug-in is unloaded.
  std::unique_ptr<iotensor::IBufferAlloc> bufferAllocator() {
    return m_backend != nullptr ? m_backend->getBufferAllocator() : nullptr;
  }

  // Destroys the extension object, then releases the plug-in.
  void unload();

private:
  void* m_library = nullptr;
  IBackend* m_backend = nullptr;
  DestroyBackendInterfaceFn_t m_destroy = nullptr;
};

}  // namespace ume::tools::netrun
