#include "common/DynamicLoading.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ume::dl {

namespace {

thread_local const char* t_errorText = "";

// Modules whose symbols are hidden from the DL_DEFAULT search, with their
// mutex. A detached thread may still have released a module through this
// layer when the process exits: the set is emptied under the mutex before it
// is destroyed, so its destruction comes after that thread's last change.
struct LocalModules {
  std::mutex mutex;
  std::set<void*> modules;

  ~LocalModules() {
    std::lock_guard<std::mutex> lock(mutex);
    modules.clear();
  }
};

LocalModules& localModules() {
  static LocalModules state;
  return state;
}

void fail(const char* text) { t_errorText = text; }

bool isLoaded(const char* filename) {
  void* handle = ::dlopen(filename, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// The module that defines an address, as a loader handle (glibc's handles
// are the modules' link maps).
void* definingModule(void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

void* linkMapOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// Like the platform's per-module lookup: only symbols the module itself
// defines, not those of its dependencies.
void* moduleSymbol(void* handle, const char* symbol) {
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) return nullptr;
  void* owner = definingModule(address);
  return owner != nullptr && owner == linkMapOf(handle) ? address : nullptr;
}

int collectModule(dl_phdr_info* info, size_t, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
  return 0;
}

void* defaultSearch(const char* symbol) {
  std::vector<std::string> names;
  dl_iterate_phdr(collectModule, &names);
  for (const std::string& name : names) {
    // The main program has an empty name; the vDSO has no loader handle.
    void* handle = name.empty() ? ::dlopen(nullptr, RTLD_NOW) : ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    bool local;
    {
      std::lock_guard<std::mutex> lock(localModules().mutex);
      local = localModules().modules.count(handle) != 0;
    }
    void* address = local ? nullptr : moduleSymbol(handle, symbol);
    ::dlclose(handle);
    if (address != nullptr) return address;
  }
  return nullptr;
}

int translateFlags(int flags) {
  int native = RTLD_NOW;
  // Symbols of a library are never injected into the global namespace of
  // the process: DL_GLOBAL only affects this layer's own DL_DEFAULT search.
  native |= RTLD_LOCAL;
  (void)flags;
  return native;
}

}  // namespace

void initializeLoaderState() { localModules(); }

void* dlopen(const char* filename, int flags) {
  if (filename == nullptr || filename[0] == '\0') {
    fail("filename is null or empty");
    return nullptr;
  }
  if (flags == DL_NOLOAD || ((flags & DL_NOLOAD) && (flags & DL_NOW))) {
    // Like a module-handle query: no reference is kept.
    void* handle = ::dlopen(filename, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle;
  }
  if (!(flags & DL_NOW)) {
    fail("flags must either include DL_NOW or only specify DL_NOLOAD");
    return nullptr;
  }
  const bool wasLoaded = isLoaded(filename);
  void* handle = ::dlopen(filename, translateFlags(flags));
  if (handle == nullptr) {
    fail("load library failed");
    return nullptr;
  }
  LocalModules& local = localModules();
  std::lock_guard<std::mutex> lock(local.mutex);
  try {
    if (!wasLoaded && (flags & DL_LOCAL)) local.modules.insert(handle);
  } catch (...) {
    ::dlclose(handle);  // a caller that got no handle could never close it
    throw;
  }
  if (flags & DL_GLOBAL) local.modules.erase(handle);
  return handle;
}

void* dlsym(void* handle, const char* symbol) {
  if (handle == nullptr || symbol == nullptr) return nullptr;
  void* address = handle == DL_DEFAULT ? defaultSearch(symbol) : moduleSymbol(handle, symbol);
  if (address == nullptr) fail("can't resolve symbol");
  return address;
}

int dlclose(void* handle) {
  if (handle == nullptr) return 0;
  if (::dlclose(handle) != 0) {
    fail("free library failed");
    return -1;
  }
  LocalModules& local = localModules();
  std::lock_guard<std::mutex> lock(local.mutex);
  local.modules.erase(handle);
  return 0;
}

void* moduleHandleFromAddress(const void* address) {
  if (address == nullptr) {
    fail("Input address is nullptr");
    return nullptr;
  }
  Dl_info info{};
  void* handle = nullptr;
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  }
  if (handle == nullptr) {
    fail("Failed to get module handle");
    return nullptr;
  }
  // The lookup took a reference; the caller asked for none.
  ::dlclose(handle);
  return handle;
}

void dlcloseAndExitThread(void* handle) {
  dlclose(handle);
  pthread_exit(nullptr);
}

const char* dlerror() {
  const char* text = t_errorText;
  t_errorText = "";
  return text;
}

}  // namespace ume::dl
