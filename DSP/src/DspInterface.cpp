/*
 * Builds the backend's interface table and registers it as a provider. makeTable fills the slots
 * shared with other backends from the api namespace and sets this backend's own. Device slots get
 * stubs that succeed and null their out-parameters; signal and some profile and memory slots
 * report not-supported through the API error guard. makeDspInterfaceTable passes the table through
 * guardInterfaceTable, and registerDspInterface checks the core graph and tensor entries before
 * adding the record.
 */
#include "DSP/src/DspInterface.hpp"

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/ContextBinaryEntries.hpp"
#include "DSP/src/ContextEntries.hpp"
#include "DSP/src/DspApiEntries.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspLogger.hpp"
#include "DSP/src/GraphEntries.hpp"
#include "DSP/src/PerfInfrastructure.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "DSP/src/TensorEntries.hpp"
#include "common/BackendInterfaceTable.hpp"
#include "common/GuardedInterfaceTable.hpp"
#include "common/ProviderRegistry.hpp"

namespace ume::dsp {

namespace {

// The device slots without an out-parameter succeed without doing anything.
template <typename Fn>
struct DoesNothing;
// Matching the slot's function-pointer type deduces its parameters, so one stub with exactly that
// signature exists for each slot type.
template <typename... Args>
struct DoesNothing<Ume_ErrorHandle_t (*)(Args...)> {
  static Ume_ErrorHandle_t fn(Args...) { return UME_SUCCESS; }
};
template <typename Fn>
constexpr Fn doesNothingFor(Fn) {
  // The argument only supplies the type; the slot's current value, null in the fresh table, is
  // never read.
  return &DoesNothing<Fn>::fn;
}

// Unsupported slots whose answer passes through the API error guard.
template <typename Fn>
struct GuardedNotSupported;
template <typename... Args>
struct GuardedNotSupported<Ume_ErrorHandle_t (*)(Args...)> {
  // The caller receives whatever recordApiError returns for the not-supported code.
  static Ume_ErrorHandle_t fn(Args...) { return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED); }
};
template <typename Fn>
constexpr Fn guardedNotSupportedFor(Fn) {
  return &GuardedNotSupported<Fn>::fn;
}

struct DspTable {
  static UME_INTERFACE_VER_TYPE makeTable();
};

UME_INTERFACE_VER_TYPE DspTable::makeTable() {
  // Value-initialised, so any slot not assigned here or by the shared-slot macro stays null.
  UME_INTERFACE_VER_TYPE t{};
  UME_FILL_BACKEND_SHARED_SLOTS(t, api);
  t.contextSetConfig = api::contextSetConfig;
  t.profileGetExtendedEventData = guardedNotSupportedFor(t.profileGetExtendedEventData);
  t.memRegister = api::memRegister;
  t.memDeregister = guardedNotSupportedFor(t.memDeregister);
  // This backend has no devices: the out-parameters say so, rather than
  // leaving whatever the caller had there to be taken for a device.
  t.deviceGetPlatformInfo = [](Ume_LogHandle_t, const UmeDevice_PlatformInfo_t** info) -> Ume_ErrorHandle_t {
    if (info != nullptr) *info = nullptr;
    return UME_SUCCESS;
  };
  t.deviceFreePlatformInfo = doesNothingFor(t.deviceFreePlatformInfo);
  t.deviceGetInfrastructure = [](const UmeDevice_Infrastructure_t* infrastructure) -> Ume_ErrorHandle_t {
    return getPerfInfrastructure(infrastructure);
  };
  t.deviceCreate = [](Ume_LogHandle_t, const UmeDevice_Config_t**, Ume_DeviceHandle_t* device) -> Ume_ErrorHandle_t {
    // Handle 0 stands for the device this backend does not have.
    if (device != nullptr) *device = 0;
    return UME_SUCCESS;
  };
  t.deviceSetConfig = doesNothingFor(t.deviceSetConfig);
  t.deviceGetInfo = [](Ume_DeviceHandle_t, const UmeDevice_PlatformInfo_t** info) -> Ume_ErrorHandle_t {
    if (info != nullptr) *info = nullptr;
    return UME_SUCCESS;
  };
  t.deviceFree = doesNothingFor(t.deviceFree);
  t.signalCreate = guardedNotSupportedFor(t.signalCreate);
  t.signalSetConfig = guardedNotSupportedFor(t.signalSetConfig);
  t.signalTrigger = guardedNotSupportedFor(t.signalTrigger);
  t.signalFree = guardedNotSupportedFor(t.signalFree);
  return t;
}

}  // namespace

UME_INTERFACE_VER_TYPE makeDspInterfaceTable() { return guardInterfaceTable<DspTable>(); }

bool registerDspInterface(const UME_INTERFACE_VER_TYPE& table) {
  // Only these seven entries are checked; any other slot may be null and registration still
  // proceeds.
  const bool complete = table.graphCreate != nullptr && table.graphAddNode != nullptr &&
                        table.graphFinalize != nullptr && table.graphRetrieve != nullptr &&
                        table.graphExecute != nullptr && table.tensorCreateContextTensor != nullptr &&
                        table.tensorCreateGraphTensor != nullptr;
  if (!complete) {
    UME_DSP_LOGE("Failed to register Cv2 interface with interface manager\n");
    return false;
  }
  UmeInterface_t record{};
  record.backendId = kDspBackendId;
  record.providerName = kDspProviderName;
  record.apiVersion = {kDspCoreApiVersion, kDspBackendApiVersion};
  record.UME_INTERFACE_VER_NAME = table;
  // The record goes to the process-wide provider registry; false is returned only for an
  // incomplete table.
  getProviderRegistry().add(record);
  return true;
}

}  // namespace ume::dsp
