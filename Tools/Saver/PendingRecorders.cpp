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
