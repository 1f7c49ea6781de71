#include "CPU/src/CpuInterface.hpp"

#include "CPU/src/CpuApiEntries.hpp"
#include "common/ErrorText.hpp"
#include "common/NotSupported.hpp"
#include "common/ProviderRegistry.hpp"

namespace ume::cpu {

UmeInterface_t makeCpuInterface() {
  UmeInterface_t record{};
  record.backendId = kCpuBackendId;
  record.providerName = kCpuProviderName;
  record.apiVersion = kCpuApiVersion;

  UME_INTERFACE_VER_TYPE& t = record.UME_INTERFACE_VER_NAME;
  // Slots whose feature the CPU backend lacks answer
  // UME_COMMON_ERROR_NOT_SUPPORTED; slots 51 and 52 share one function.
  t.propertyHasCapability = api::propertyHasCapability;
  t.backendCreate = api::backendCreate;
  t.backendSetConfig = api::backendSetConfig;
  t.backendGetApiVersion = api::backendGetApiVersion;
  t.backendGetBuildId = api::backendGetBuildId;
  t.backendRegisterOpPackage = api::backendRegisterOpPackage;
  t.backendGetSupportedOperations = api::backendGetSupportedOperations;
  t.backendValidateOpConfig = api::backendValidateOpConfig;
  t.backendFree = api::backendFree;
  t.contextCreate = api::contextCreate;
  t.contextSetConfig = notSupportedFor(t.contextSetConfig);
  t.contextGetBinarySize = api::contextGetBinarySize;
  t.contextGetBinary = api::contextGetBinary;
  t.contextCreateFromBinary = api::contextCreateFromBinary;
  t.contextFree = api::contextFree;
  t.graphCreate = api::graphCreate;
  t.graphCreateSubgraph = notSupportedFor(t.graphCreateSubgraph);
  t.graphSetConfig = api::graphSetConfig;
  t.graphAddNode = api::graphAddNode;
  t.graphFinalize = api::graphFinalize;
  t.graphRetrieve = api::graphRetrieve;
  t.graphExecute = api::graphExecute;
  t.graphExecuteAsync = api::graphExecuteAsync;
  t.tensorCreateContextTensor = api::tensorCreateContextTensor;
  t.tensorCreateGraphTensor = api::tensorCreateGraphTensor;
  t.logCreate = api::logCreate;
  t.logSetLevel = api::logSetLevel;
  t.logFree = api::logFree;
  t.profileCreate = api::profileCreate;
  t.profileSetConfig = api::profileSetConfig;
  t.profileGetEvents = api::profileGetEvents;
  t.profileGetSubEvents = api::profileGetSubEvents;
  t.profileGetEventData = api::profileGetEventData;
  t.profileGetExtendedEventData = api::profileGetExtendedEventData;
  t.profileFree = api::profileFree;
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
  t.errorGetMessage = errorGetMessage;
  t.errorReserved1 = notSupportedFor(t.errorReserved1);
  t.errorReserved2 = notSupportedFor(t.errorReserved2);
  t.graphPrepareDescriptors = api::graphDescriptors;
  t.graphReleaseDescriptors = api::graphDescriptors;
  t.graphGetProperty = api::graphGetProperty;
  return record;
}

void registerCpuInterface() { getProviderRegistry().add(makeCpuInterface()); }

}  // namespace ume::cpu
