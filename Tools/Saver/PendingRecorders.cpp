// Calls whose block this saver does not write yet: they answer 1000 and
// leave both output files unchanged, so a replay never holds half a call.
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"

namespace ume::saver {

namespace {
Ume_ErrorHandle_t notRecorded(const char* call) {
  saverLog(UME_LOG_LEVEL_WARN, "%s is not recorded by this saver", call);
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}
}  // namespace

Ume_ErrorHandle_t recordPropertyHasCapability(Saver&, UmeProperty_Key_t) { return notRecorded("propertyHasCapability"); }
Ume_ErrorHandle_t recordBackendCreate(Saver&, const UmeBackend_Config_t**, Ume_BackendHandle_t*) {
  return notRecorded("backendCreate");
}
Ume_ErrorHandle_t recordBackendSetConfig(Saver&, Ume_BackendHandle_t, const UmeBackend_Config_t**) {
  return notRecorded("backendSetConfig");
}
Ume_ErrorHandle_t recordBackendRegisterOpPackage(Saver&, Ume_BackendHandle_t, const char*, const char*, const char*) {
  return notRecorded("backendRegisterOpPackage");
}
Ume_ErrorHandle_t recordBackendGetSupportedOperations(Saver&, Ume_BackendHandle_t, uint32_t*,
                                                      const UmeBackend_OperationName_t**) {
  return notRecorded("backendGetSupportedOperations");
}
Ume_ErrorHandle_t recordBackendValidateOpConfig(Saver&, Ume_BackendHandle_t, const Ume_OpConfig_t&) {
  return notRecorded("backendValidateOpConfig");
}
Ume_ErrorHandle_t recordBackendFree(Saver&, Ume_BackendHandle_t) { return notRecorded("backendFree"); }
Ume_ErrorHandle_t recordContextCreate(Saver&, SaverContext&, Ume_BackendHandle_t, Ume_DeviceHandle_t,
                                      const UmeContext_Config_t**) {
  return notRecorded("contextCreate");
}
Ume_ErrorHandle_t recordContextSetConfig(Saver&, SaverContext&, const UmeContext_Config_t**) {
  return notRecorded("contextSetConfig");
}
Ume_ErrorHandle_t recordContextGetBinarySize(Saver&, SaverContext&, Ume_ContextBinarySize_t*) {
  return notRecorded("contextGetBinarySize");
}
Ume_ErrorHandle_t recordContextGetBinary(Saver&, SaverContext&, void*, Ume_ContextBinarySize_t,
                                         Ume_ContextBinarySize_t*) {
  return notRecorded("contextGetBinary");
}
Ume_ErrorHandle_t recordContextCreateFromBinary(Saver&, SaverContext&, Ume_BackendHandle_t, Ume_DeviceHandle_t,
                                                const UmeContext_Config_t**, const void*, Ume_ContextBinarySize_t,
                                                Ume_ProfileHandle_t) {
  return notRecorded("contextCreateFromBinary");
}
Ume_ErrorHandle_t recordContextFree(Saver&, SaverContext&, Ume_ProfileHandle_t) { return notRecorded("contextFree"); }
Ume_ErrorHandle_t recordGraphCreate(Saver&, SaverGraph&, const UmeGraph_Config_t**, const std::string&) {
  return notRecorded("graphCreate");
}
Ume_ErrorHandle_t recordGraphCreateSubgraph(Saver&, SaverGraph&, const std::string&) {
  return notRecorded("graphCreateSubgraph");
}
Ume_ErrorHandle_t recordGraphRetrieve(Saver&, SaverContext&, SaverGraph&, const char*, bool) {
  return notRecorded("graphRetrieve");
}
Ume_ErrorHandle_t recordGraphSetConfig(Saver&, SaverGraph&, const UmeGraph_Config_t**) {
  return notRecorded("graphSetConfig");
}
Ume_ErrorHandle_t recordGraphAddNode(Saver&, SaverGraph&, const Ume_OpConfig_t&) { return notRecorded("graphAddNode"); }
Ume_ErrorHandle_t recordGraphFinalize(Saver&, SaverGraph&, Ume_ProfileHandle_t, Ume_SignalHandle_t) {
  return notRecorded("graphFinalize");
}
Ume_ErrorHandle_t recordGraphExecute(Saver&, SaverGraph&, const Ume_Tensor_t*, uint32_t, Ume_Tensor_t*, uint32_t,
                                     Ume_ProfileHandle_t, Ume_SignalHandle_t) {
  return notRecorded("graphExecute");
}
Ume_ErrorHandle_t recordTensorCreate(Saver&, const Ume_Tensor_t&, TensorOwnerKind, const std::string&,
                                     const std::string&) {
  return notRecorded("tensorCreate");
}
Ume_ErrorHandle_t recordProfileCreate(Saver&, SaverProfile&, Ume_BackendHandle_t, UmeProfile_Level_t) {
  return notRecorded("profileCreate");
}
Ume_ErrorHandle_t recordProfileSetConfig(Saver&, SaverProfile&, const UmeProfile_Config_t**) {
  return notRecorded("profileSetConfig");
}
Ume_ErrorHandle_t recordProfileGetEvents(Saver&, SaverProfile&, const UmeProfile_EventId_t**, uint32_t*) {
  return notRecorded("profileGetEvents");
}
Ume_ErrorHandle_t recordProfileGetSubEvents(Saver&, UmeProfile_EventId_t, const UmeProfile_EventId_t**, uint32_t*) {
  return notRecorded("profileGetSubEvents");
}
Ume_ErrorHandle_t recordProfileGetEventData(Saver&, UmeProfile_EventId_t, UmeProfile_EventData_t*) {
  return notRecorded("profileGetEventData");
}
Ume_ErrorHandle_t recordProfileGetExtendedEventData(Saver&, UmeProfile_EventId_t, UmeProfile_ExtendedEventData_t*) {
  return notRecorded("profileGetExtendedEventData");
}
Ume_ErrorHandle_t recordProfileFree(Saver&, SaverProfile&) { return notRecorded("profileFree"); }
Ume_ErrorHandle_t recordDeviceGetPlatformInfo(Saver&, const UmeDevice_PlatformInfo_t**) {
  return notRecorded("deviceGetPlatformInfo");
}
Ume_ErrorHandle_t recordDeviceGetInfrastructure(Saver&, const UmeDevice_Infrastructure_t*) {
  return notRecorded("deviceGetInfrastructure");
}
Ume_ErrorHandle_t recordDeviceCreate(Saver&, SaverDevice&, const UmeDevice_Config_t**) {
  return notRecorded("deviceCreate");
}
Ume_ErrorHandle_t recordDeviceSetConfig(Saver&, SaverDevice&, const UmeDevice_Config_t**) {
  return notRecorded("deviceSetConfig");
}
Ume_ErrorHandle_t recordDeviceGetInfo(Saver&, SaverDevice&, const UmeDevice_PlatformInfo_t**) {
  return notRecorded("deviceGetInfo");
}
Ume_ErrorHandle_t recordDeviceFree(Saver&, SaverDevice&) { return notRecorded("deviceFree"); }

}  // namespace ume::saver
