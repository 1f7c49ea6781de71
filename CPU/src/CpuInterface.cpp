/*
 * Builds the CPU backend's provider record and adds it to the provider registry.
 * CpuTable::makeTable starts from a zeroed interface table and lets UME_FILL_BACKEND_SHARED_SLOTS
 * fill its common slots from the api entries. It then sets the extended-event-data slot and
 * replaces each slot for a feature the backend lacks with the result of notSupportedFor.
 * makeCpuInterface pairs the table, passed through guardInterfaceTable, with the backend id,
 * provider name and API version, and registerCpuInterface hands that record to
 * getProviderRegistry.
 */
#include "CPU/src/CpuInterface.hpp"

#include "CPU/src/CpuApiEntries.hpp"
#include "common/BackendInterfaceTable.hpp"
#include "common/GuardedInterfaceTable.hpp"
#include "common/NotSupported.hpp"
#include "common/ProviderRegistry.hpp"

namespace ume::cpu {

namespace {

// Passed to guardInterfaceTable as a type; its static makeTable yields the table before guarding.
struct CpuTable {
  static UME_INTERFACE_VER_TYPE makeTable();
};

UME_INTERFACE_VER_TYPE CpuTable::makeTable() {
  // Value-initialised, so any slot that neither the macro nor the lines below set stays null.
  UME_INTERFACE_VER_TYPE t{};
  UME_FILL_BACKEND_SHARED_SLOTS(t, api);
  t.profileGetExtendedEventData = api::profileGetExtendedEventData;
  // Slots whose feature the CPU backend lacks answer
  // UME_COMMON_ERROR_NOT_SUPPORTED.
  t.contextSetConfig = notSupportedFor(t.contextSetConfig);
  // These overrides come after the shared fill so they replace what it wrote; placed above it,
  // they would be overwritten.
  t.memRegister = notSupportedFor(t.memRegister);
  t.memDeregister = notSupportedFor(t.memDeregister);
  t.deviceGetPlatformInfo = notSupportedFor(t.deviceGetPlatformInfo);
  t.deviceFreePlatformInfo = notSupportedFor(t.deviceFreePlatformInfo);
  t.deviceGetInfrastructure = notSupportedFor(t.deviceGetInfrastructure);
  t.deviceCreate = notSupportedFor(t.deviceCreate);
  t.deviceSetConfig = notSupportedFor(t.deviceSetConfig);
  t.deviceGetInfo = notSupportedFor(t.deviceGetInfo);
  t.deviceFree = notSupportedFor(t.deviceFree);
  t.signalCreate = notSupportedFor(t.signalCreate);
  t.signalSetConfig = notSupportedFor(t.signalSetConfig);
  t.signalTrigger = notSupportedFor(t.signalTrigger);
  t.signalFree = notSupportedFor(t.signalFree);
  return t;
}

}  // namespace

UmeInterface_t makeCpuInterface() {
  UmeInterface_t record{};
  record.backendId = kCpuBackendId;
  record.providerName = kCpuProviderName;
  record.apiVersion = kCpuApiVersion;
  record.UME_INTERFACE_VER_NAME = guardInterfaceTable<CpuTable>();
  return record;
}

void registerCpuInterface() { getProviderRegistry().add(makeCpuInterface()); }

}  // namespace ume::cpu
