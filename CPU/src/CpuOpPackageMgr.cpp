/*
 * Loads operation packages and keeps them in a handle registry guarded by one mutex. createPackage
 * builds a package bound to the manager's backend handle and loads it. It passes the package to
 * addPackage only when loading succeeded; otherwise the last shared_ptr is dropped and the
 * destructor terminates and closes the library. addPackage refuses a package whose identity hash
 * equals a registered one. findByName scans for an exact package-name match.
 */
#include "CPU/src/CpuOpPackageMgr.hpp"

#include <cstring>

namespace ume::cpu {

Ume_ErrorHandle_t CpuOpPackageMgr::createPackage(const char* libraryPath, const char* interfaceProvider) {
  // The backend handle should be set first, since the package uses it to find the backend's log
  // when reporting errors.
  auto package = std::make_shared<CpuOpPackage>(m_backendHandle);
  const Ume_ErrorHandle_t status = package->load(libraryPath, interfaceProvider);
  if (status != UME_SUCCESS) return status;
  return addPackage(package);
}

Ume_ErrorHandle_t CpuOpPackageMgr::addPackage(const std::shared_ptr<CpuOpPackage>& package) {
  if (!package) return UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t hash = package->identityHash();
  const uint64_t existing =
      m_registry.findIf([hash](uint64_t, const std::shared_ptr<CpuOpPackage>& p) { return p->identityHash() == hash; });
  // The hash covers the package name and its op names, so the same name with a different op set is
  // still accepted.
  if (existing != HandleRegistry<CpuOpPackage>::nullHandle) return UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
  if (m_registry.insert(package) == HandleRegistry<CpuOpPackage>::nullHandle) {
    return UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
  }
  return UME_SUCCESS;
}

util::Return<std::shared_ptr<CpuOpPackage>> CpuOpPackageMgr::findByName(const std::string& packageName) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t handle = m_registry.findIf([&packageName](uint64_t, const std::shared_ptr<CpuOpPackage>& p) {
    const char* name = p->packageInfo()->packageName;
    return name != nullptr && packageName == name;
  });
  if (handle == HandleRegistry<CpuOpPackage>::nullHandle) return {UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND};
  // The lock is still held, so no other manager call can change the registry between findIf and
  // lookup.
  return {UME_SUCCESS, m_registry.lookup(handle)};
}

}  // namespace ume::cpu
