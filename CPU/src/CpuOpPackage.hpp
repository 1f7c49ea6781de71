// One loaded operation-package library and the interface it provides.
#pragma once

#include <cstdint>

#include "api/UmeError.h"
#include "api/UmeOpPackage.h"

namespace ume::cpu {

class CpuOpPackage {
public:
  explicit CpuOpPackage(uint64_t backendHandle) : m_backendHandle(backendHandle) {}
  // Terminates the package if its init ran and closes the library, so that
  // a failed or dropped registration leaves nothing behind.
  ~CpuOpPackage();
  CpuOpPackage(const CpuOpPackage&) = delete;
  CpuOpPackage& operator=(const CpuOpPackage&) = delete;

  // Opens the library, has the provider fill the interface, checks it,
  // initialises the package and reads its info record.
  Ume_ErrorHandle_t load(const char* libraryPath, const char* interfaceProvider);
  Ume_ErrorHandle_t initialize(OpPkgInterfaceProviderFn_t provider);
  Ume_ErrorHandle_t verifyInterface();
  Ume_ErrorHandle_t getPackageInfo();
  Ume_ErrorHandle_t computeIdentityHash();

  const OpPkgInfo* packageInfo() const { return m_packageInfo; }
  const OpPkgInterface& interface() const { return m_interface; }
  uint64_t identityHash() const { return m_identityHash; }

private:
  void logError(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

  uint64_t m_backendHandle;
  const OpPkgInfo* m_packageInfo = nullptr;
  OpPkgInterface m_interface{};
  uint64_t m_identityHash = 0;
  void* m_libraryHandle = nullptr;
  bool m_initialized = false;
};

// FNV-1a over the sorted names, each with its terminating zero byte so that
// {"ab", "c"} and {"a", "bc"} differ. Depends only on the set of names.
uint64_t opPackageIdentityHash(const char* packageName, const char* const* operationNames, uint32_t count);

}  // namespace ume::cpu
