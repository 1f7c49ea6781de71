// The provider record of the simulated tensor-accelerator backend and its
// control exports. Slots other than those below and the device, context and
// graph slots answer UME_COMMON_ERROR_NOT_SUPPORTED.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/Mox/MoxGraphs.hpp"
#include "Platform/Mox/MoxMemory.hpp"
#include "Platform/Mox/MoxPerfInfrastructure.hpp"
#include "Platform/Mox/MoxState.hpp"
#include "Platform/Mox/MoxStubLoad.hpp"
#include "Platform/Mox/UmeMoxControl.h"
#include "api/UmeInterface.h"
#include "common/GuardedInterfaceTable.hpp"
#include "common/NotSupported.hpp"

// Default visibility keeps the exported symbols visible even when the library is built with hidden
// visibility.
#define UME_MOX_PROVIDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace ume::moxsim {

namespace {

// The only handle backendCreate hands out; backendFree accepts nothing else.
constexpr Ume_BackendHandle_t kBackendHandle = 0xB0;

std::mutex g_backendMutex;
// At most one backend exists at a time; set by backendCreate, cleared by backendFree, and not
// touched by UmeMox_reset.
bool g_backendCreated = false;

Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* version) {
  if (version == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  // Settings are read on each call, so a later UmeMox_setProvider changes the version reported
  // from then on.
  const ProviderSettings settings = providerSettings();
  // Same core version the provider record carries in UmeInterface_getProviders.
  version->coreApiVersion = {2, 12, 0};
  version->backendApiVersion = {settings.apiMajor, settings.apiMinor, settings.apiPatch};
  return UME_SUCCESS;
}

// The log handle and configs are ignored.
Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t, const UmeBackend_Config_t**, Ume_BackendHandle_t* backend) {
  if (backend == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (g_backendCreated) {
    journal("backendCreate refused: one backend at a time");
    return UME_BACKEND_ERROR_CANNOT_INITIALIZE;
  }
  std::string detail;
  const bool loadStub = providerSettings().loadStub;
  // Loading happens only when enabled through UmeMox_setLoadStub; the detail it leaves is
  // journaled whether loading fails or succeeds.
  if (loadStub && !loadAcceleratorStub(&detail)) {
    journal("backendCreate refused: " + detail);
    return UME_BACKEND_ERROR_CANNOT_INITIALIZE;
  }
  // A backend that cannot be answered for is not created: the stub goes
  // again.
  std::string line;
  // Building the line is the only step after loading that can throw; catching it unloads the stub,
  // so a failed create leaves nothing loaded and g_backendCreated still false.
  try {
    line = "backendCreate" + (detail.empty() ? "" : " " + detail);
  } catch (...) {
    if (loadStub) unloadAcceleratorStub();
    throw;
  }
  // Set only after every step that can throw, so a retry after an exception is not refused as a
  // second backend.
  g_backendCreated = true;
  *backend = kBackendHandle;
  journal(line);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  // A second free, or any handle other than kBackendHandle, is refused without journaling.
  if (!g_backendCreated || backend != kBackendHandle) return UME_BACKEND_ERROR_INVALID_HANDLE;
  // Called whether or not backendCreate loaded the stub.
  unloadAcceleratorStub();
  g_backendCreated = false;
  journal("backendFree");
  return UME_SUCCESS;
}

// Every slot answers "not supported" unless this backend implements it.
struct MoxTable {
  static UME_INTERFACE_VER_TYPE makeTable();
};

UME_INTERFACE_VER_TYPE MoxTable::makeTable() {
  // Value-initialising zeroes every slot before any assignment below.
  UME_INTERFACE_VER_TYPE t{};
  t.propertyHasCapability = notSupportedFor(t.propertyHasCapability);
  t.backendCreate = backendCreate;
  t.backendSetConfig = notSupportedFor(t.backendSetConfig);
  t.backendGetApiVersion = backendGetApiVersion;
  t.backendGetBuildId = notSupportedFor(t.backendGetBuildId);
  t.backendRegisterOpPackage = notSupportedFor(t.backendRegisterOpPackage);
  t.backendGetSupportedOperations = notSupportedFor(t.backendGetSupportedOperations);
  t.backendValidateOpConfig = notSupportedFor(t.backendValidateOpConfig);
  t.backendFree = backendFree;
  t.contextCreate = notSupportedFor(t.contextCreate);
  t.contextSetConfig = notSupportedFor(t.contextSetConfig);
  t.contextGetBinarySize = notSupportedFor(t.contextGetBinarySize);
  t.contextGetBinary = notSupportedFor(t.contextGetBinary);
  t.contextCreateFromBinary = notSupportedFor(t.contextCreateFromBinary);
  t.contextFree = notSupportedFor(t.contextFree);
  t.graphCreate = notSupportedFor(t.graphCreate);
  t.graphCreateSubgraph = notSupportedFor(t.graphCreateSubgraph);
  t.graphSetConfig = notSupportedFor(t.graphSetConfig);
  t.graphAddNode = notSupportedFor(t.graphAddNode);
  t.graphFinalize = notSupportedFor(t.graphFinalize);
  t.graphRetrieve = notSupportedFor(t.graphRetrieve);
  t.graphExecute = notSupportedFor(t.graphExecute);
  t.graphExecuteAsync = notSupportedFor(t.graphExecuteAsync);
  t.tensorCreateContextTensor = notSupportedFor(t.tensorCreateContextTensor);
  t.tensorCreateGraphTensor = notSupportedFor(t.tensorCreateGraphTensor);
  t.logCreate = notSupportedFor(t.logCreate);
  t.logSetLevel = notSupportedFor(t.logSetLevel);
  t.logFree = notSupportedFor(t.logFree);
  t.profileCreate = notSupportedFor(t.profileCreate);
  t.profileSetConfig = notSupportedFor(t.profileSetConfig);
  t.profileGetEvents = notSupportedFor(t.profileGetEvents);
  t.profileGetSubEvents = notSupportedFor(t.profileGetSubEvents);
  t.profileGetEventData = notSupportedFor(t.profileGetEventData);
  t.profileGetExtendedEventData = notSupportedFor(t.profileGetExtendedEventData);
  t.profileFree = notSupportedFor(t.profileFree);
  t.memRegister = memRegister;
  t.memDeregister = memDeregister;
  t.deviceGetPlatformInfo = notSupportedFor(t.deviceGetPlatformInfo);
  t.deviceFreePlatformInfo = notSupportedFor(t.deviceFreePlatformInfo);
  t.deviceGetInfrastructure = deviceGetInfrastructure;
  t.deviceCreate = notSupportedFor(t.deviceCreate);
  t.deviceSetConfig = notSupportedFor(t.deviceSetConfig);
  t.deviceGetInfo = notSupportedFor(t.deviceGetInfo);
  t.deviceFree = notSupportedFor(t.deviceFree);
  t.signalCreate = notSupportedFor(t.signalCreate);
  t.signalSetConfig = notSupportedFor(t.signalSetConfig);
  t.signalTrigger = notSupportedFor(t.signalTrigger);
  t.signalFree = notSupportedFor(t.signalFree);
  t.errorGetMessage = notSupportedFor(t.errorGetMessage);
  t.errorReserved1 = notSupportedFor(t.errorReserved1);
  t.errorReserved2 = notSupportedFor(t.errorReserved2);
  t.graphPrepareDescriptors = notSupportedFor(t.graphPrepareDescriptors);
  t.graphReleaseDescriptors = notSupportedFor(t.graphReleaseDescriptors);
  t.graphGetProperty = notSupportedFor(t.graphGetProperty);
  // Runs last, so whatever it sets replaces the not-supported entries assigned above.
  fillGraphSlots(&t);
  return t;
}

}  // namespace

}  // namespace ume::moxsim

using namespace ume::moxsim;

UME_MOX_PROVIDER_EXPORT Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providers,
                                                                    uint32_t* count) {
  // Null out-pointers are refused before the lock and before any settings are read.
  if (providers == nullptr || count == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  static std::mutex mutex;
  static UmeInterface_t provider{};
  // Static, so the list and the record it points to stay valid after the call returns; every
  // caller gets the same record.
  static const UmeInterface_t* list[] = {&provider};
  // Serialises rewrites of the shared record, since each call refreshes it in place from the
  // current settings.
  std::lock_guard<std::mutex> lock(mutex);
  const ProviderSettings settings = providerSettings();
  // A call after UmeMox_setProvider rewrites the id and version in the same record that earlier
  // callers still hold.
  provider.backendId = settings.backendId;
  provider.providerName = "MOX_SIMULATED";
  provider.apiVersion.coreApiVersion = {2, 12, 0};
  provider.apiVersion.backendApiVersion = {settings.apiMajor, settings.apiMinor, settings.apiPatch};
  // Every slot runs at the entry boundary, as the other providers' do.
  provider.UME_INTERFACE_VER_NAME = ume::guardInterfaceTable<MoxTable>();
  *providers = list;
  *count = 1;
  return UME_SUCCESS;
}

UME_MOX_EXPORT void UmeMox_reset(void) {
  // Clears the journal, queued failures and provider settings, then registrations and graphs; the
  // backend flag and the power config counter are left as they are.
  resetState();
  forgetRegistrations();
  forgetGraphs();
}

UME_MOX_EXPORT void UmeMox_setProvider(uint32_t backendId, uint32_t apiMajor, uint32_t apiMinor, uint32_t apiPatch) {
  // Read, change, write back, so the loadStub setting is kept.
  ProviderSettings settings = providerSettings();
  settings.backendId = backendId;
  settings.apiMajor = apiMajor;
  settings.apiMinor = apiMinor;
  settings.apiPatch = apiPatch;
  setProviderSettings(settings);
}

UME_MOX_EXPORT void UmeMox_setLoadStub(int load) {
  ProviderSettings settings = providerSettings();
  // Any nonzero value enables loading; it takes effect at the next backendCreate.
  settings.loadStub = load != 0;
  setProviderSettings(settings);
}

UME_MOX_EXPORT int UmeMox_failCall(const char* name, int32_t status, uint32_t skip) {
  // 0 when queued, -1 for a null name or one addFailure does not accept.
  return name != nullptr && addFailure(name, status, skip) ? 0 : -1;
}

UME_MOX_EXPORT size_t UmeMox_readJournal(char* buffer, size_t capacity) {
  const std::string text = journalText();
  // snprintf truncates and null-terminates. For example, a 10-character journal with capacity 4
  // fills "abc" plus the terminator and returns 10, so text.size() + 1 bytes are needed for the
  // whole journal.
  if (buffer != nullptr && capacity > 0) std::snprintf(buffer, capacity, "%s", text.c_str());
  // The full length is returned even for a null buffer, so a caller can size its buffer first.
  return text.size();
}

UME_MOX_EXPORT uint32_t UmeMox_getRegisteredMemory(void) { return registeredMemory(); }
