#include "CPU/src/CpuInterface.hpp"

#include "common/ErrorText.hpp"
#include "common/NotSupported.hpp"
#include "common/ProviderRegistry.hpp"

namespace ume::cpu {

namespace {

// Slots 51 and 52 share one function.
Ume_ErrorHandle_t graphDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** descriptors,
                                   uint32_t count) {
  return NotSupported<UmeGraph_DescriptorsFn_t>::fn(graph, descriptors, count);
}

}  // namespace

UmeInterface_t makeCpuInterface() {
  UmeInterface_t record{};
  record.backendId = kCpuBackendId;
  record.providerName = kCpuProviderName;
  record.apiVersion = kCpuApiVersion;

  UME_INTERFACE_VER_TYPE& t = record.UME_INTERFACE_VER_NAME;
  // Entries not built yet hold notSupported until their step lands.
  t.propertyHasCapability = notSupportedFor(t.propertyHasCapability);
  t.backendCreate = notSupportedFor(t.backendCreate);
  t.backendSetConfig = notSupportedFor(t.backendSetConfig);
  t.backendGetApiVersion = notSupportedFor(t.backendGetApiVersion);
  t.backendGetBuildId = notSupportedFor(t.backendGetBuildId);
  t.backendRegisterOpPackage = notSupportedFor(t.backendRegisterOpPackage);
  t.backendGetSupportedOperations = notSupportedFor(t.backendGetSupportedOperations);
  t.backendValidateOpConfig = notSupportedFor(t.backendValidateOpConfig);
  t.backendFree = notSupportedFor(t.backendFree);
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
  t.graphPrepareDescriptors = graphDescriptors;
  t.graphReleaseDescriptors = graphDescriptors;
  t.graphGetProperty = notSupportedFor(t.graphGetProperty);
  return record;
}

void registerCpuInterface() { getProviderRegistry().add(makeCpuInterface()); }

}  // namespace ume::cpu
