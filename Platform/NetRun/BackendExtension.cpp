/*
 * Loads a backend-extension plug-in, resolves its create and destroy entry points, and owns both
 * the library handle and the created IBackend object until unload. prepare hands that object the
 * runner's setup, and HandedGraphConfigs turns the graph configs a hook handed out into the model
 * library's form.
 */
#include "Platform/NetRun/BackendExtension.hpp"

#include <dlfcn.h>

#include "common/SharedObjectFile.hpp"

namespace ume::tools::netrun {

// Rebuilt on each call. Null entries are skipped rather than ending the list: count 3 with {A,
// null, B} gives two pointers and size() 2. Pointers are taken only after m_infos is complete,
// since a later push_back could move earlier entries. They stay valid until the next call.
const UmeModel_GraphConfigInfo_t** HandedGraphConfigs::list() {
  m_infos.clear();
  m_pointers.clear();
  for (uint32_t i = 0; m_array != nullptr && i < m_count; ++i) {
    if (m_array[i] != nullptr) m_infos.push_back({m_array[i]->graphName, m_array[i]->graphConfigs});
  }
  for (const UmeModel_GraphConfigInfo_t& info : m_infos) m_pointers.push_back(&info);
  return m_pointers.empty() ? nullptr : m_pointers.data();
}

// After dlopen succeeds, the handle is kept in m_library even when a later step fails; unload, or
// the destructor, closes it.
bool BackendExtension::load(const std::string& path, std::string* error) {
  if (isTruncatedOrNotSharedObject(path)) {
    *error = path + " is truncated or not a shared library";
    return false;
  }
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_library == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
    return false;
  }
  auto create = reinterpret_cast<CreateBackendInterfaceFn_t>(dlsym(m_library, UME_CREATE_BACKEND_INTERFACE_SYMBOL));
  m_destroy = reinterpret_cast<DestroyBackendInterfaceFn_t>(dlsym(m_library, UME_DESTROY_BACKEND_INTERFACE_SYMBOL));
  if (create == nullptr || m_destroy == nullptr) {
    *error = path + " is not a backend extension: it does not export " +
             (create == nullptr ? UME_CREATE_BACKEND_INTERFACE_SYMBOL : UME_DESTROY_BACKEND_INTERFACE_SYMBOL);
    return false;
  }
  m_backend = create();
  if (m_backend == nullptr) *error = "the backend extension " + path + " could not create its object";
  return m_backend != nullptr;
}

// Needs a successful load, since m_backend is used unchecked. The setup stops at the first step
// the extension refuses.
bool BackendExtension::prepare(UmeLog_Callback_t logCallback, UmeLog_Level_t maxLogLevel, void* backendModule,
                               const std::string& configFile, int32_t perfProfile, std::string* error) {
  if (!m_backend->setupLogging(logCallback, maxLogLevel)) {
    *error = "the backend extension refused its logger";
    return false;
  }
  if (!m_backend->initialize(backendModule)) {
    *error = "the backend extension cannot work with this backend (see the messages above)";
    return false;
  }
  if (!m_backend->loadConfig(configFile)) {
    *error = "the backend extension could not load the config file '" + configFile + "' (see the messages above)";
    return false;
  }
  if (!m_backend->setPerfProfile(static_cast<PerfProfile>(perfProfile))) {
    *error = "the backend extension refused the performance profile";
    return false;
  }
  return true;
}

// The object is destroyed before dlclose because the destroy function lives in the library. Both
// fields are cleared, so a second call does nothing.
void BackendExtension::unload() {
  if (m_backend != nullptr) m_destroy(m_backend);
  m_backend = nullptr;
  if (m_library != nullptr) dlclose(m_library);
  m_library = nullptr;
}

}  // namespace ume::tools::netrun
