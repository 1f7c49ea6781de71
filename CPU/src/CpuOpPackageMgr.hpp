// A backend's table of loaded operation packages.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CPU/src/CpuOpPackage.hpp"
#include "CPU/src/Return.hpp"
#include "common/HandleRegistry.hpp"

namespace ume::cpu {

class CpuOpPackageMgr {
public:
  void setBackendHandle(uint64_t handle) { m_backendHandle = handle; }
  uint64_t getBackendHandle() const { return m_backendHandle; }

  // Loads a package and adds it; a failed package is dropped (and closed).
  Ume_ErrorHandle_t createPackage(const char* libraryPath, const char* interfaceProvider);
  // UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED for a package whose name
  // and op set are already registered.
  Ume_ErrorHandle_t addPackage(const std::shared_ptr<CpuOpPackage>& package);
  // The first package, in registry order, whose name matches exactly;
  // UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND when there is none.
  util::Return<std::shared_ptr<CpuOpPackage>> findByName(const std::string& packageName) const;

private:
  uint64_t m_backendHandle = 0;
  HandleRegistry<CpuOpPackage> m_registry;
  // Keeps the duplicate check and the insert one step, and lookups safe
  // against a registration on another thread.
  mutable std::mutex m_mutex;
};

}  // namespace ume::cpu
