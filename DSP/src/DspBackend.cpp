#include "DSP/src/DspBackend.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/BackendApiSupport.hpp"
#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspBackendConfig.h"
#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspLogger.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/NativeOps.hpp"
#include "DSP/src/OpValidator.hpp"
#include "DSP/src/RemoteSideLiveness.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "api/UmeError.h"
#include "common/ExitSafeStatic.hpp"
#include "common/HandleRegistry.hpp"
#include "common/RecordFields.hpp"
#include "common/SharedObjectFile.hpp"

namespace ume::dsp {

namespace {

HandleRegistry<DspBackend>& backendRegistry() {
  static ExitSafeStatic<HandleRegistry<DspBackend>> registry(&whileRemoteSideLive<HandleRegistry<DspBackend>>);
  return registry.get();
}

// Guards every DspBackend's fields.
std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

Ume_ErrorHandle_t guarded(Ume_ErrorHandle_t code) { return recordApiError(code, kBackendErrorBucketHandle); }

Ume_ErrorHandle_t logExit(const char* function, Ume_ErrorHandle_t code) {
  UME_DSP_LOGI("%s exits with %u\n", function, static_cast<unsigned>(code));
  return code;
}

bool isSupportedDspArch(uint32_t arch) {
  return arch == 0 || arch == 21 || arch == 22 || arch == 24 || arch == 25 || arch == 29;
}

// Every registered backend with its handle, taken under the registry's lock.
std::vector<std::pair<uint64_t, std::shared_ptr<DspBackend>>> registeredBackends() {
  std::vector<std::pair<uint64_t, std::shared_ptr<DspBackend>>> all;
  backendRegistry().findObjectLocked([&all](uint64_t handle, const std::shared_ptr<DspBackend>& backend) {
    all.emplace_back(handle, backend);
    return false;
  });
  return all;
}

bool isPdSessionConsistent(uint8_t pdSession) {
  const auto all = registeredBackends();
  std::lock_guard<std::mutex> lock(backendMutex());
  for (const auto& entry : all)
    if (entry.second->pdSession != pdSession) return false;
  return true;
}

void getLogObject(DspBackend& backend, Ume_LogHandle_t logger) {
  const std::shared_ptr<DspLogger> object = lookupDspLogger(logger);
  if (!object) {
    UME_DSP_LOGE("Fail to get Log obj, log handle invalid\n");
    return;
  }
  object->applyLevel();
  std::lock_guard<std::mutex> lock(backendMutex());
  backend.logHandle = logger;
}

// The contexts a backend's free releases, each with its graphs held from
// before the first is released (DspContext::holdForTeardown): refused from
// the log callback, the free has released nothing. Let go in the reverse
// order of taking.
class HeldContexts {
public:
  HeldContexts() = default;
  ~HeldContexts() { release(); }
  HeldContexts(const HeldContexts&) = delete;
  HeldContexts& operator=(const HeldContexts&) = delete;

  // Holds every context the freed backend lists, or with everyBackend every
  // registered backend does: false, nothing held, when refused. With no
  // memory left for the lists, contexts stay unheld and their teardown is
  // skipped as out of memory.
  bool hold(const std::shared_ptr<DspBackend>& freed, bool everyBackend) {
    release();
    try {
      const std::vector<std::shared_ptr<DspBackend>> backends =
          everyBackend ? backendsListingContexts() : std::vector<std::shared_ptr<DspBackend>>{freed};
      std::vector<uint64_t> handles;
      for (const std::shared_ptr<DspBackend>& backend : backends) {
        std::lock_guard<std::mutex> lock(backendMutex());
        handles.insert(handles.end(), backend->contextHandles.begin(), backend->contextHandles.end());
      }
      for (uint64_t handle : handles) m_contexts.emplace_back(handle, lookupDspContext(handle));
      m_holds.reset(new TeardownHold[m_contexts.size()]);
    } catch (const std::bad_alloc&) {
      release();
      return true;
    }
    for (; m_taken < m_contexts.size(); ++m_taken) {
      const std::shared_ptr<DspContext>& context = m_contexts[m_taken].second;
      if (context && context->holdForTeardown(m_holds[m_taken]) == DspContext::HoldResult::Refused) {
        release();
        return false;
      }
    }
    return true;
  }
  // The context's hold; an empty one for a context not held.
  TeardownHold& of(uint64_t context) {
    for (size_t i = 0; i < m_taken; ++i)
      if (m_contexts[i].first == context) return m_holds[i];
    return m_none;
  }
  void release() {
    while (m_taken != 0) m_holds[--m_taken].release();
    m_holds.reset();
    m_contexts.clear();
  }

private:
  // Kept alive while held: the locks are the contexts' and their graphs'.
  std::vector<std::pair<uint64_t, std::shared_ptr<DspContext>>> m_contexts;
  std::unique_ptr<TeardownHold[]> m_holds;
  size_t m_taken = 0;
  TeardownHold m_none;
};

// Contexts are freed with their backend; their error buckets go first.
uint32_t freeContexts(DspBackend& backend, HeldContexts& held) {
  std::vector<uint64_t> contexts;
  uint64_t profile = 0;
  {
    std::lock_guard<std::mutex> lock(backendMutex());
    contexts.swap(backend.contextHandles);
    profile = backend.profileHandle;
  }
  if (const std::shared_ptr<ErrorManager> manager = sharedErrorManager())
    for (uint64_t context : contexts) manager->removeBucket(context);
  uint32_t result = 0;
  for (uint64_t handle : contexts) {
    // The skeleton drops the context's graphs before the host forgets them.
    if (const std::shared_ptr<DspContext> context = lookupDspContext(handle)) {
      result = context->deinitGraphs(held.of(handle), profile);
      if (result != 0) UME_DSP_LOGE("Fail to free context %u\n", context->getContextId());
    }
    // Out of the registry first: a graph looked up meanwhile then sees it
    // gone (GraphHandles.cpp).
    contextRegistry().erase(handle);
    unregisterContextGraphs(handle);
  }
  return result;
}

void freeAllBackends(HeldContexts& held) {
  for (const auto& [handle, backend] : registeredBackends()) {
    if (freeContexts(*backend, held) != 0) UME_DSP_LOGE("error in cleaning All Backend obj\n");
    backendRegistry().erase(handle);
  }
}

}  // namespace

bool setBackendProfile(Ume_BackendHandle_t handle, uint64_t profile) {
  const std::shared_ptr<DspBackend> backend = lookupDspBackend(handle);
  if (!backend) return false;
  std::lock_guard<std::mutex> lock(backendMutex());
  backend->profileHandle = profile;
  return true;
}

CountedMutex& backendInitMutex() {
  static CountedMutex mutex;
  return mutex;
}

void addBackendContext(DspBackend& backend, uint64_t context) {
  std::lock_guard<std::mutex> lock(backendMutex());
  backend.contextHandles.push_back(context);
}

std::vector<std::shared_ptr<DspBackend>> backendsListingContexts() {
  std::vector<std::shared_ptr<DspBackend>> backends;
  for (auto& entry : registeredBackends()) backends.push_back(std::move(entry.second));
  return backends;
}

void removeBackendContext(const std::vector<std::shared_ptr<DspBackend>>& backends, uint64_t context) {
  for (const std::shared_ptr<DspBackend>& backend : backends) {
    std::lock_guard<std::mutex> lock(backendMutex());
    std::vector<uint64_t>& handles = backend->contextHandles;
    handles.erase(std::remove(handles.begin(), handles.end(), context), handles.end());
  }
}

bool findBackend(Ume_BackendHandle_t handle) { return handle != 0 && backendRegistry().lookup(handle) != nullptr; }

std::shared_ptr<DspBackend> lookupDspBackend(Ume_BackendHandle_t handle) {
  return handle != 0 ? backendRegistry().lookup(handle) : nullptr;
}

size_t registeredBackendCount() { return backendRegistry().size(); }

Ume_ErrorHandle_t readBackendConfig(const UmeBackend_Config_t** config, BackendInitOptions& options,
                                    Ume_ErrorReportingConfig_t& errorReporting) {
  BackendInitOptions read;
  Ume_ErrorReportingConfig_t reporting{};
  for (const UmeBackend_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    if (fieldWord((*entry)->option) == UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING) {
      reporting = (*entry)->errorConfig;
      continue;
    }
    const auto* custom = static_cast<const UmeDspBackend_CustomConfig_t*>((*entry)->customConfig);
    if (custom == nullptr) {
      UME_DSP_LOGE("Invalid custom config pointer\n");
      return UME_BACKEND_ERROR_INCONSISTENT_CONFIG;
    }
    switch (custom->option) {
      case UME_DSP_BACKEND_CUSTOM_OPTION_0: read.option0 = static_cast<uint8_t>(custom->value); break;
      case UME_DSP_BACKEND_CUSTOM_OPTION_1: read.option1 = static_cast<uint8_t>(custom->value); break;
      case UME_DSP_BACKEND_CUSTOM_OPTION_PD_SESSION: read.pdSession = static_cast<uint8_t>(custom->value); break;
      case UME_DSP_BACKEND_CUSTOM_OPTION_DSP_ARCH:
        if (!isSupportedDspArch(custom->value)) {
          UME_DSP_LOGE("Unsupported Dsp Arch %d\n", static_cast<int>(custom->value));
          return UME_BACKEND_ERROR_INVALID_ARGUMENT;
        }
        read.dspArch = custom->value;
        break;
      default:
        UME_DSP_LOGE("Unsupported backend custom config %d\n", static_cast<int>(custom->option));
        return UME_BACKEND_ERROR_INVALID_ARGUMENT;
    }
  }
  options = read;
  errorReporting = reporting;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendInitializeInternal(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                            Ume_BackendHandle_t* backend, bool otherClients) {
  // A step: the set-up waits on the signal processor.
  const CountedLock initLock(backendInitMutex(), CountedLock::Step);
  // Called back from a line logged under it, on this thread or another.
  if (initLock.refused()) {
    UME_DSP_LOGE("A backend cannot be created from a log callback while a backend is busy\n");
    return guarded(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  if (backend == nullptr) {
    UME_DSP_LOGE("fail to initialize backend, null backend handle pointer\n");
    return guarded(UME_BACKEND_ERROR_INVALID_ARGUMENT);
  }
  if (findBackend(*backend)) {
    UME_DSP_LOGE("invalid backend handle, backend already create\n");
    return guarded(UME_BACKEND_ERROR_INVALID_HANDLE);
  }
  if (!BackendApiSupport::instance().validateBackendConfig(config)) {
    UME_DSP_LOGE("fail to initialize backend, invalid config\n");
    return guarded(UME_BACKEND_ERROR_NOT_SUPPORTED);
  }
  BackendInitOptions options;
  Ume_ErrorReportingConfig_t errorReporting{};
  if (const Ume_ErrorHandle_t refused = readBackendConfig(config, options, errorReporting)) return refused;
  if (!isPdSessionConsistent(options.pdSession)) {
    UME_DSP_LOGE("Cannot set inconsistent pd config %d for backend custom config\n", options.pdSession);
    return guarded(UME_BACKEND_ERROR_INCONSISTENT_CONFIG);
  }

  Ume_ErrorHandle_t code = UME_SUCCESS;
  const bool errorStateAcquired = acquireErrorState() == kErrorStateOk;
  if (!errorStateAcquired) {
    UME_DSP_LOGE("exits with %u, fail to allocate memory\n", static_cast<unsigned>(kErrorStateNoMemory));
    code = UME_COMMON_ERROR_MEM_ALLOC;
  }
  // Until a handle is handed out, a failure (an answer or a throw) leaves
  // nothing of this backend behind, and a platform brought up for it alone
  // goes down again.
  struct Rollback {
    bool errorStateAcquired;
    bool otherClients;
    bool done = false;
    void now() {
      if (done) return;
      done = true;
      if (errorStateAcquired) releaseErrorState();
      if (!otherClients) takeDownAfterFailedStart();
    }
    ~Rollback() { now(); }
  } rollback{errorStateAcquired, otherClients};
  if (code == UME_SUCCESS) {
    const uint32_t initResult = umeBackendInit(options);
    if (initResult == kBackendCommsLost) {
      UME_DSP_LOGE("CONN Reset\n");
      code = UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
    } else if (initResult != 0) {
      UME_DSP_LOGE("exits with %u, fail to initialize\n", initResult);
      code = initResult;
    }
  }

  if (code == UME_SUCCESS) code = setUpBackendErrorReporting(errorReporting);

  std::shared_ptr<DspBackend> object;
  if (code == UME_SUCCESS) {
    object.reset(new (std::nothrow) DspBackend());
    if (!object) code = UME_COMMON_ERROR_MEM_ALLOC;
  }
  if (code != UME_SUCCESS) {
    rollback.now();
    return guarded(logExit("backendInitializeInternal", code));
  }
  object->pdSession = options.pdSession;
  getLogObject(*object, logger);
  *backend = backendRegistry().insert(object);
  rollback.done = true;
  return guarded(logExit("backendInitializeInternal", code));
}

Ume_ErrorHandle_t backendTerminateInternal(Ume_BackendHandle_t handle, bool lastClient) {
  const CountedLock initLock(backendInitMutex(), CountedLock::Step);
  if (initLock.refused()) {
    UME_DSP_LOGE("A backend cannot be freed from a log callback while a backend is busy\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  const std::shared_ptr<DspBackend> backend = lookupDspBackend(handle);
  if (!backend) {
    UME_DSP_LOGE("getting backend obj failed, handle invalid \n");
    return UME_BACKEND_ERROR_INVALID_HANDLE;
  }
  // Decided before anything is released: every context the free releases
  // (with the last backend, those of any backend left too) has its graphs
  // held first. Refused from the log callback while one is busy, the
  // backend stays as it was; the lifecycle counts it again.
  HeldContexts held;
  if (!held.hold(backend, lastClient)) {
    UME_DSP_LOGE("A backend cannot be freed from a log callback while one of its graphs is busy\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // The graphs' teardown and the memory's switch-off ask for RPC memory:
  // from the log callback it is reserved here, last, and kept until the
  // platform is down, so a stub call on it that starts meanwhile cannot
  // refuse the free half-way.
  RpcMemoryReservation memory;
  if (memory.refused()) {
    held.release();
    UME_DSP_LOGE("A backend cannot be freed from a log callback while RPC memory is busy\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  freeContexts(*backend, held);
  Ume_ErrorHandle_t code = UME_SUCCESS;
  if (!backendRegistry().erase(handle)) {
    UME_DSP_LOGE("Backend handle not found!, handle : %u\n", static_cast<unsigned>(handle));
    code = UME_BACKEND_ERROR_INVALID_ARGUMENT;
  }
  // Each backend gives up its own use of the error state; the last one's
  // release removes every bucket.
  releaseErrorState();
  if (lastClient) freeAllBackends(held);
  held.release();
  if (lastClient) {
    if (umeBackendTerminate() != 0) {
      UME_DSP_LOGE("exits with %u, fail to terminate\n", static_cast<unsigned>(UME_BACKEND_ERROR_TERMINATE_FAILED));
      code = UME_BACKEND_ERROR_TERMINATE_FAILED;
    }
  }
  memory.release();
  return guarded(logExit("backendTerminateInternal", code));
}

namespace api {

Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                Ume_BackendHandle_t* backend) {
  return BackendLifecycle::instance().addClient(&backendInitializeInternal, logger, config, backend);
}

Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t backend) {
  if (!findBackend(backend)) {
    UME_DSP_LOGE("free backend failed, invalid backend Handle\n");
    return guarded(UME_BACKEND_ERROR_INVALID_HANDLE);
  }
  // Called back from the log callback of a line logged under one of the
  // backend's mutexes, which the free takes: it could only wait for itself.
  if (holdsCountedLock()) {
    UME_DSP_LOGE("A backend cannot be freed from the log callback of a line logged while the backend is busy\n");
    return guarded(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  const Ume_ErrorHandle_t result = BackendLifecycle::instance().terminateClient(&backendTerminateInternal, backend);
  if (result != UME_SUCCESS) UME_DSP_LOGE("terminateClient failed\n");
  return guarded(result);
}

Ume_ErrorHandle_t backendSetConfig(Ume_BackendHandle_t backend, const UmeBackend_Config_t** config) {
  if (backend == 0) return UME_BACKEND_ERROR_INVALID_HANDLE;
  if (config == nullptr || config[0] == nullptr) return UME_SUCCESS;
  switch (fieldWord(config[0]->option)) {
    case UME_BACKEND_CONFIG_OPTION_CUSTOM:
    case UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING:
    case UME_BACKEND_CONFIG_OPTION_PLATFORM: return UME_BACKEND_ERROR_NOT_SUPPORTED;
    default: return UME_BACKEND_ERROR_INVALID_CONFIG;
  }
}

Ume_ErrorHandle_t backendGetSupportedOperations(Ume_BackendHandle_t backend, uint32_t* numOperations,
                                                const UmeBackend_OperationName_t** operations) {
  if (!findBackend(backend)) return guarded(UME_BACKEND_ERROR_INVALID_HANDLE);
  if (numOperations == nullptr || operations == nullptr) return guarded(UME_BACKEND_ERROR_INVALID_ARGUMENT);
  *operations = nativeOperations(numOperations);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t backend, const char* packagePath,
                                           const char* interfaceProvider, const char* target) {
  const CountedApiCall counted(backend);
  if (counted.refused()) return guarded(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  if (!findBackend(backend)) return guarded(UME_BACKEND_ERROR_INVALID_HANDLE);
  if (packagePath == nullptr || interfaceProvider == nullptr) {
    UME_DSP_LOGE("null package path or interface provider passed\n");
    return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  }
  // Checked before the path goes to the skeleton: its loader would map a
  // cut-short file in full and end the process with SIGBUS, or wait on a
  // FIFO for a writer.
  Ume_ErrorHandle_t result = UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  if (isTruncatedOrNotSharedObject(packagePath)) {
    UME_DSP_LOGE("%s is truncated or not a shared library\n", packagePath);
  } else {
    result = umeBackendRegisterOpPackage(packagePath, interfaceProvider, target);
  }
  if (result != UME_SUCCESS) {
    UME_DSP_LOGE(
        "exits with %u, fail to register op pacakge %s with interface "
        "provider %s and for target %s\n",
        static_cast<unsigned>(result), packagePath, interfaceProvider, target != nullptr ? target : "(null)");
  }
  return guarded(logExit("UmeBackend_registerOpPackage", result));
}

Ume_ErrorHandle_t backendValidateOpConfig(Ume_BackendHandle_t backend, Ume_OpConfig_t opConfig) {
  const CountedApiCall counted(backend);
  if (counted.refused()) return guarded(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  if (!findBackend(backend)) return guarded(UME_BACKEND_ERROR_INVALID_HANDLE);
  // The status is a 32-bit code; the dispatcher's wider word carries nothing more.
  return guarded(static_cast<uint32_t>(processOpValidator().validateOpConfig(opConfig)));
}

}  // namespace api

}  // namespace ume::dsp
