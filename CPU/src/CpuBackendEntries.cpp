// Capability query, backend, context and log entries. Each checks its
// arguments and handles in a fixed order and returns the first failing code.
#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuApiEntries.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuInterface.hpp"
#include "CPU/src/CpuOpPackageMgr.hpp"
#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "common/soc/CpuSocUtility.hpp"

#ifndef UME_BUILD_ID
// Used as the build id when the build defines no UME_BUILD_ID; backendGetBuildId returns it as is.
#define UME_BUILD_ID "v1.1.0.000000000000_0"
#endif

namespace ume::cpu::api {

namespace {

// Keys the backend reports as supported. The search is linear, so the order of the keys does not
// matter.
constexpr UmeProperty_Key_t kSupportedKeys[] = {105, 107, 311, 313, 401, 403, 404, 503, 1301, 1302, 1401, 1404};
// Keys that are recognised but unsupported. A key in neither list is unknown. No key may appear in
// both lists, because the supported list is searched first and would win.
constexpr UmeProperty_Key_t kKnownUnsupportedKeys[] = {
    106, 202, 205, 206, 207, 208, 209,  302,  303,  304,  305,  306,  307,  308,  309,  310,  312,  314,  315,  316,
    317, 318, 319, 320, 402, 502, 1001, 1002, 1101, 1102, 1103, 1201, 1202, 1203, 1402, 1403, 1405, 1501, 1502, 2001};

// The shared first two steps of the backend entries: handle 0 is refused with
// UME_BACKEND_ERROR_INVALID_HANDLE, an unregistered one with the entry's own
// code.
Ume_ErrorHandle_t findBackend(Ume_BackendHandle_t handle, Ume_ErrorHandle_t unregistered,
                              std::shared_ptr<CpuBackend>& backend) {
  // Zero is tested before the registry, so it always gets its own code and log line, whatever
  // unregistered code the caller passes.
  if (handle == 0) {
    logFixedError(" Invalid backend handle.");
    return UME_BACKEND_ERROR_INVALID_HANDLE;
  }
  // A failed lookup returns the caller's code: UME_COMMON_ERROR_MEM_ALLOC for register, validate
  // and free, and UME_BACKEND_ERROR_INVALID_HANDLE for getSupportedOperations.
  backend = lookupBackend(handle);
  UME_API_ENSURE(backend, "umeBackend", unregistered);
  return UME_SUCCESS;
}

// The arrays are taken by reference so that N is deduced and std::end marks their exact end.
template <size_t N>
bool contains(const UmeProperty_Key_t (&keys)[N], UmeProperty_Key_t key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

}  // namespace

// Example: 401 is in the supported list and gives UME_SUCCESS; 402 is in the other list and gives
// UME_COMMON_ERROR_NOT_SUPPORTED; 9999 is in neither and gives UME_PROPERTY_ERROR_UNKNOWN_KEY.
Ume_ErrorHandle_t propertyHasCapability(UmeProperty_Key_t key) {
  if (contains(kSupportedKeys, key)) return UME_SUCCESS;
  if (contains(kKnownUnsupportedKeys, key)) return UME_COMMON_ERROR_NOT_SUPPORTED;
  return UME_PROPERTY_ERROR_UNKNOWN_KEY;
}

Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t logHandle, const UmeBackend_Config_t** config,
                                Ume_BackendHandle_t* backend) {
  logApiName("UmeBackend_create");
  // Checked before the out-pointer, so an unsupported platform is reported even when the pointer
  // is null.
  if (!isPlatformSupported()) return UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED;
  if (backend == nullptr) {
    logFixedError(" Null backend handle reference.");
    return UME_BACKEND_ERROR_INVALID_HANDLE;
  }
  // With nothrow new, an allocation failure becomes UME_COMMON_ERROR_MEM_ALLOC instead of an
  // exception.
  std::shared_ptr<CpuBackend> cpuBackend(new (std::nothrow) CpuBackend());
  if (!cpuBackend) {
    logFixedError(" Failed to allocate memory to create backend.");
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // initialize creates the op-package manager that is dereferenced below, so it must succeed
  // before the backend is registered.
  const Ume_ErrorHandle_t status = cpuBackend->initialize(config, logHandle);
  UME_API_ENSURE_STATUS(status, "status == UME_BACKEND_NO_ERROR");
  // The backend is registered only after a successful initialize. The new handle is then set on
  // both the backend and its package manager before the caller receives it.
  const uint64_t handle = backendRegistry().insert(cpuBackend);
  cpuBackend->setBackendHandle(handle);
  cpuBackend->getOpPackageMgr()->setBackendHandle(handle);
  *backend = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendSetConfig(Ume_BackendHandle_t backend, const UmeBackend_Config_t** config) {
  // Zero is the only handle rejected here; a nonzero handle is never looked up in the registry.
  if (backend == 0) return UME_BACKEND_ERROR_INVALID_HANDLE;
  if (config == nullptr || config[0] == nullptr) return UME_SUCCESS;
  switch (config[0]->option) {
    case UME_BACKEND_CONFIG_OPTION_CUSTOM:
    case UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING:
    case UME_BACKEND_CONFIG_OPTION_PLATFORM: return UME_BACKEND_ERROR_NOT_SUPPORTED;
    default: return UME_BACKEND_ERROR_INVALID_CONFIG;
  }
}

Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* apiVersion) {
  if (apiVersion == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  *apiVersion = kCpuApiVersion;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendGetBuildId(const char** buildId) {
  if (buildId == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  // Being static, the array outlives the call, so the pointer written below stays valid.
  static const char kBuildId[] = UME_BUILD_ID;
  *buildId = kBuildId;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t backend, const char* libraryPath,
                                           const char* providerSymbol, const char* /*target*/) {
  std::shared_ptr<CpuBackend> cpuBackend;
  if (Ume_ErrorHandle_t status = findBackend(backend, UME_COMMON_ERROR_MEM_ALLOC, cpuBackend)) return status;
  return logIfFailed(cpuBackend->registerOpPackage(libraryPath, providerSymbol), "status == UME_BACKEND_NO_ERROR");
}

Ume_ErrorHandle_t backendGetSupportedOperations(Ume_BackendHandle_t backend, uint32_t* numOperations,
                                                const UmeBackend_OperationName_t** operations) {
  std::shared_ptr<CpuBackend> cpuBackend;
  // The handle is checked before the out-pointers, so a bad handle is reported even when the
  // arguments are null.
  if (Ume_ErrorHandle_t status = findBackend(backend, UME_BACKEND_ERROR_INVALID_HANDLE, cpuBackend)) return status;
  UME_API_ENSURE(numOperations != nullptr, "numOperations", UME_BACKEND_ERROR_INVALID_ARGUMENT);
  UME_API_ENSURE(operations != nullptr, "operations", UME_BACKEND_ERROR_INVALID_ARGUMENT);
  return cpuBackend->getSupportedOperations(numOperations, operations);
}

Ume_ErrorHandle_t backendValidateOpConfig(Ume_BackendHandle_t backend, Ume_OpConfig_t opConfig) {
  std::shared_ptr<CpuBackend> cpuBackend;
  if (Ume_ErrorHandle_t status = findBackend(backend, UME_COMMON_ERROR_MEM_ALLOC, cpuBackend)) return status;
  const Ume_ErrorHandle_t status = cpuBackend->validateOpConfig(opConfig);
  return logIfFailed(status, "status == UME_BACKEND_NO_ERROR");
}

Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t backend) {
  logApiName("UmeBackend_free");
  std::shared_ptr<CpuBackend> cpuBackend;
  if (Ume_ErrorHandle_t status = findBackend(backend, UME_COMMON_ERROR_MEM_ALLOC, cpuBackend)) return status;
  // The handle is passed so that free can unregister the backend after its contexts. The
  // shared_ptr held here keeps the object alive until the call returns.
  return logIfFailed(cpuBackend->free(backend), "status == UME_BACKEND_NO_ERROR");
}

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t backend, Ume_DeviceHandle_t /*device*/,
                                const UmeContext_Config_t** config, Ume_ContextHandle_t* context) {
  logApiName("UmeContext_create");
  // Unlike findBackend, this path reports every failed lookup, a freed backend included, as
  // UME_BACKEND_ERROR_INVALID_HANDLE.
  auto cpuBackend = lookupBackend(backend);
  if (!cpuBackend) {
    logFixedError(" Invalid backend handle");
    return UME_BACKEND_ERROR_INVALID_HANDLE;
  }
  if (context == nullptr) {
    // From this point on, the backend's own logger receives the messages.
    log::logMessage(cpuBackend->getLogHandle(), UME_LOG_LEVEL_ERROR, " Null context handle reference.");
    return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  }
  std::shared_ptr<CpuContext> cpuContext(new (std::nothrow) CpuContext());
  if (!cpuContext) {
    logFixedError(" Failed to allocate memory to create context.");
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // Both setters always return UME_SUCCESS, so their results go unchecked.
  cpuContext->setConfig(config);
  cpuContext->attachBackend(cpuBackend);
  // Registered before the backend lists it, so that a free of the backend
  // that finds it in the list also finds the context to release.
  const uint64_t handle = contextRegistry().insert(cpuContext);
  // Registered in both places or in neither: a context the backend does not
  // list would never be released with it, and one refused by a backend being
  // freed gives no handle out.
  Ume_ErrorHandle_t status = UME_COMMON_ERROR_MEM_ALLOC;
  // If addContext throws (its push_back can), the catch removes the registry entry before
  // rethrowing, so the context is never left registered but unlisted.
  try {
    status = cpuBackend->addContext(handle);
  } catch (...) {
    contextRegistry().erase(handle);
    throw;
  }
  // addContext refuses a backend that is being freed or already freed, and a duplicate handle. The
  // context is dropped and the caller receives no handle.
  if (status != UME_SUCCESS) {
    contextRegistry().erase(handle);
    return logIfFailed(status, "status == UME_CONTEXT_NO_ERROR");
  }
  *context = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextGetBinarySize(Ume_ContextHandle_t, Ume_ContextBinarySize_t*) {
  logApiName("UmeContext_getBinarySize");
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t contextGetBinary(Ume_ContextHandle_t, void*, Ume_ContextBinarySize_t, Ume_ContextBinarySize_t*) {
  logApiName("UmeContext_getBinary");
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t contextCreateFromBinary(Ume_BackendHandle_t, Ume_DeviceHandle_t, const UmeContext_Config_t**,
                                          const void*, Ume_ContextBinarySize_t, Ume_ContextHandle_t*,
                                          Ume_ProfileHandle_t) {
  logApiName("UmeContext_createFromBinary");
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t context, Ume_ProfileHandle_t profile) {
  logApiName("UmeContext_free");
  // resetProfileEvents runs before the context lookup, so a failing profile stops the call even
  // for a valid context.
  Ume_ErrorHandle_t status = resetProfileEvents(profile);
  if (status != UME_SUCCESS) return status;
  auto cpuContext = lookupContext(context);
  UME_API_ENSURE(cpuContext, "umeContext", UME_CONTEXT_ERROR_INVALID_HANDLE);
  auto cpuBackend = cpuContext->getBackend();
  // A context with no backend is treated as an invalid handle.
  UME_API_ENSURE(cpuBackend, "cpuBackend", UME_CONTEXT_ERROR_INVALID_HANDLE);
  // release can refuse when called from inside a backend callback; the context then stays in the
  // backend's list and in the registry.
  status = cpuContext->release(profile);
  UME_API_ENSURE_STATUS(status, "status == UME_BACKEND_NO_ERROR");
  // The result is ignored because a backend free running on another thread may already have taken
  // the handle off the list.
  cpuBackend->removeContext(context);
  contextRegistry().erase(context);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t logCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger) {
  // A null out-pointer could never receive the handle: refuse it before a
  // logger is made that nobody could free.
  UME_API_ENSURE(logger != nullptr, "status == UME_LOG_NO_ERROR", UME_LOG_ERROR_INVALID_ARGUMENT);
  // Logger::create writes its status through this pointer; the returned handle is stored whatever
  // the status.
  uint64_t status = UME_SUCCESS;
  *logger = log::Logger::create(callback, maxLogLevel, &status);
  return logIfFailed(status, "status == UME_LOG_NO_ERROR");
}

Ume_ErrorHandle_t logSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel) {
  auto logObject = log::lookupLogger(logger);
  UME_API_ENSURE(logObject, "logObject", UME_LOG_ERROR_INVALID_HANDLE);
  // setMaxLevel's boolean result alone decides between success and UME_LOG_ERROR_INVALID_ARGUMENT.
  UME_API_ENSURE(logObject->setMaxLevel(maxLogLevel), "logObject->setMaxLevel(maxLogLevel)",
                 UME_LOG_ERROR_INVALID_ARGUMENT);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t logFree(Ume_LogHandle_t logger) {
  UME_API_ENSURE(log::lookupLogger(logger), "ume::log::Logger::isValid(logger)", UME_LOG_ERROR_INVALID_HANDLE);
  log::loggerRegistry().erase(logger);
  return UME_SUCCESS;
}

}  // namespace ume::cpu::api
