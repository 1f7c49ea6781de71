// Loads libUmeCpu.so from the build output, as an application would.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/Ume.h"

namespace ume::test {

class CpuLibrary {
public:
  explicit CpuLibrary(const char* path = UME_CPU_LIBRARY) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~CpuLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  CpuLibrary(const CpuLibrary&) = delete;
  CpuLibrary& operator=(const CpuLibrary&) = delete;

  bool loaded() const { return m_handle != nullptr; }

  UmeInterface_GetProvidersFn_t getProviders() const {
    return reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_handle, "UmeInterface_getProviders"));
  }

  // The CPU provider's interface table (fails the test when absent).
  const UmeInterface_t* provider() const {
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    auto fn = getProviders();
    if (fn == nullptr || fn(&list, &count) != UME_SUCCESS || count != 1) return nullptr;
    return list[0];
  }

private:
  void* m_handle;
};

}  // namespace ume::test
