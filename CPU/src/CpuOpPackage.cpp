#include "CPU/src/CpuOpPackage.hpp"

#include <algorithm>
#include <cstdarg>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "common/DynamicLoading.hpp"
#include "common/Logger.hpp"
#include "common/SharedObjectFile.hpp"

namespace ume::cpu {

namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

void fnv1a(uint64_t& hash, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= kFnvPrime;
  }
}

// Package objects that initialised each loaded library. A library registered
// twice is the same library: it is terminated only when the last object that
// initialised it goes away, so a refused duplicate leaves the first usable.
std::mutex g_initMutex;
// Never destroyed: packages still registered when the library unloads are
// destroyed with the backend registry, after every static made later than
// it, and still count here then. Its entries are gone by that time.
std::map<void*, int>& initialisedObjects() {
  alignas(std::map<void*, int>) static unsigned char storage[sizeof(std::map<void*, int>)];
  static std::map<void*, int>* counts = new (storage) std::map<void*, int>();
  return *counts;
}

void noteInitialised(void* library) {
  std::lock_guard<std::mutex> lock(g_initMutex);
  ++initialisedObjects()[library];
}

// True when the caller held the library's last initialisation.
bool releaseInitialised(void* library) {
  std::lock_guard<std::mutex> lock(g_initMutex);
  auto it = initialisedObjects().find(library);
  if (it == initialisedObjects().end()) return false;
  if (--it->second > 0) return false;
  initialisedObjects().erase(it);
  return true;
}

}  // namespace

uint64_t opPackageIdentityHash(const char* packageName, const char* const* operationNames, uint32_t count) {
  std::vector<std::string> names;
  names.reserve(count + 1);
  for (uint32_t i = 0; i < count; ++i) names.emplace_back(operationNames[i] != nullptr ? operationNames[i] : "");
  names.emplace_back(packageName != nullptr ? packageName : "");
  std::sort(names.begin(), names.end());
  uint64_t hash = kFnvOffsetBasis;
  for (const std::string& name : names) fnv1a(hash, name.c_str(), name.size() + 1);
  return hash;
}

CpuOpPackage::~CpuOpPackage() {
  if (m_initialized && releaseInitialised(m_libraryHandle) && m_interface.terminate != nullptr) {
    m_interface.terminate();
  }
  if (m_libraryHandle != nullptr) dl::dlclose(m_libraryHandle);
}

void CpuOpPackage::logError(const char* fmt, ...) const {
  auto backend = lookupBackend(m_backendHandle);
  if (!backend) return;
  va_list args;
  va_start(args, fmt);
  log::logMessageVa(backend->getLogHandle(), UME_LOG_LEVEL_ERROR, fmt, args);
  va_end(args);
}

Ume_ErrorHandle_t CpuOpPackage::load(const char* libraryPath, const char* interfaceProvider) {
  // Checked before the loader sees it: a cut-short file would end the
  // process with SIGBUS there, and a FIFO would keep its open waiting.
  if (libraryPath != nullptr && isTruncatedOrNotSharedObject(libraryPath)) {
    logError("%s is truncated or not a shared library\n", libraryPath);
    return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  }
  m_libraryHandle = dl::dlopen(libraryPath, dl::DL_NOW);
  if (m_libraryHandle == nullptr) {
    logError("Failed to open library %s. Error: %s\n", libraryPath != nullptr ? libraryPath : "", dl::dlerror());
    return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  }
  auto provider = reinterpret_cast<OpPkgInterfaceProviderFn_t>(dl::dlsym(m_libraryHandle, interfaceProvider));
  if (provider == nullptr) {
    logError("Symbol lookup failed for interface provider: %s\n",
             interfaceProvider != nullptr ? interfaceProvider : "");
    return UME_BACKEND_ERROR_OP_PACKAGE_IF_PROVIDER_NOT_FOUND;
  }
  const Ume_ErrorHandle_t status = initialize(provider);
  if (status != UME_SUCCESS) {
    logError("failed to invoke interface provider: %s\n", interfaceProvider);
    return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuOpPackage::initialize(OpPkgInterfaceProviderFn_t provider) {
  Ume_ErrorHandle_t status = provider(&m_interface);
  if (status != UME_SUCCESS) {
    logError("failed to invoke interface provider\n");
    return status;
  }
  if (m_interface.interfaceVersion.major != 1) {
    logError("mismatched interface major version: %d\n", static_cast<int>(m_interface.interfaceVersion.major));
    return UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION;
  }
  if (verifyInterface() != UME_SUCCESS) {
    logError("failed to verify interface methods for op package\n");
    return UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION;
  }
  status = m_interface.init(nullptr);
  if (status != UME_SUCCESS) {
    logError("failed to initialize op package\n");
    return status;
  }
  m_initialized = true;
  noteInitialised(m_libraryHandle);
  status = getPackageInfo();
  if (status != UME_SUCCESS) {
    logError("failed to get info on op package\n");
    return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuOpPackage::verifyInterface() {
  // Each message is its own format text, as the logger's callback sees it.
#define UME_REQUIRE_METHOD(method)                           \
  if (m_interface.method == nullptr) {                       \
    logError("Missing interface method: " #method "\n");     \
    return UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED; \
  }
  UME_REQUIRE_METHOD(init)
  UME_REQUIRE_METHOD(terminate)
  UME_REQUIRE_METHOD(getInfo)
  UME_REQUIRE_METHOD(validateOpConfig)
  UME_REQUIRE_METHOD(createOpImpl)
  UME_REQUIRE_METHOD(freeOpImpl)
  UME_REQUIRE_METHOD(logInitialize)
  UME_REQUIRE_METHOD(logSetLevel)
  UME_REQUIRE_METHOD(logTerminate)
#undef UME_REQUIRE_METHOD
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuOpPackage::getPackageInfo() {
  UME_API_ENSURE(m_interface.getInfo(&m_packageInfo) == UME_SUCCESS, "status == UME_SUCCESS",
                 UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED);
  UME_API_ENSURE(m_packageInfo != nullptr, "m_packageInfo != nullptr",
                 UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED);
  UME_API_ENSURE_STATUS(computeIdentityHash(), "status == UME_SUCCESS");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuOpPackage::computeIdentityHash() {
  if (m_packageInfo->operationNames == nullptr || m_packageInfo->numOperations == 0) {
    return UME_OP_PACKAGE_ERROR_INVALID_INFO;
  }
  m_identityHash =
      opPackageIdentityHash(m_packageInfo->packageName, m_packageInfo->operationNames, m_packageInfo->numOperations);
  return UME_SUCCESS;
}

}  // namespace ume::cpu
