// Blocks of the device calls, with the platform-information tree a device
// config can carry (children are declared before their parents).
#include <string>
#include <vector>

#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/RecordedBlock.hpp"
#include "Tools/Saver/RecorderHandles.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "common/RecordFields.hpp"

namespace ume::saver {

namespace {

// Logs the unsupported version and returns the not-supported code; every info level refuses the
// whole call this way.
uint64_t refuseVersion(const char* format, int version) {
  saverLog(UME_LOG_LEVEL_ERROR, format, version);
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}

uint64_t writeCoreInfo(const UmeDevice_CoreInfo_t& core, const std::string& name, CodeStream& s) {
  // Only version 1 is written, and the literal (UmeDevice_CoreInfoVersion_t)1 below matches this
  // check.
  if (fieldWord(core.version) != UME_DEVICE_CORE_INFO_VERSION_1) {
    return refuseVersion("Unsupported coreInfo version: %d", static_cast<int>(fieldWord(core.version)));
  }
  // The extension pointer is never followed. The record keeps NULL in its place, and the call only
  // warns.
  if (core.v1.coreInfoExtension != nullptr) {
    saverLog(UME_LOG_LEVEL_WARN, "Parsing of backend-specific coreInfo extensions not supported");
  }
  // Example: coreId 3 and coreType 1 give {3, 1, NULL} in <name>_v1, and <name> wraps it with .v1
  // = <name>_v1.
  declareStruct(s, "UmeDevice_CoreInfoV1_t", name + "_v1", {toText(core.v1.coreId), toText(core.v1.coreType), "NULL"});
  declareStruct(s, "UmeDevice_CoreInfo_t", name, {"(UmeDevice_CoreInfoVersion_t)1", ".v1 = " + name + "_v1"});
  return UME_SUCCESS;
}

uint64_t writeHardwareDeviceInfo(Saver& saver, const UmeDevice_HardwareDeviceInfo_t& device, const std::string& name,
                                 CodeStream& s) {
  if (fieldWord(device.version) != UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1) {
    return refuseVersion("Unsupported deviceInfo version: %d", static_cast<int>(fieldWord(device.version)));
  }
  const UmeDevice_HardwareDeviceInfoV1_t& v1 = device.v1;
  std::string cores = "NULL";
  if (v1.cores != nullptr) {
    std::vector<std::string> names;
    // Each core is declared under its own name before the array that lists it, so children precede
    // parents. The first refused core ends the walk.
    for (uint32_t i = 0; i < v1.numCores; ++i) {
      names.push_back(saver.makeVariableName(name + "_core"));
      if (const uint64_t status = writeCoreInfo(v1.cores[i], names.back(), s)) return status;
    }
    // With a null cores pointer the field is NULL, while numCores is still written as given.
    cores = name + "_cores";
    declareArray(s, "UmeDevice_CoreInfo_t", cores, names);
  }
  if (v1.deviceInfoExtension != nullptr) {
    saverLog(UME_LOG_LEVEL_WARN, "Parsing of backend-specific deviceInfo extensions not supported");
  }
  declareStruct(s, "UmeDevice_HardwareDeviceInfoV1_t", name + "_v1",
                {toText(v1.deviceId), toText(v1.deviceType), toText(v1.numCores), cores, "NULL"});
  declareStruct(s, "UmeDevice_HardwareDeviceInfo_t", name,
                {"(UmeDevice_HardwareDeviceInfoVersion_t)1", ".v1 = " + name + "_v1"});
  return UME_SUCCESS;
}

uint64_t writePlatformInfo(Saver& saver, const UmeDevice_PlatformInfo_t& info, const std::string& name, CodeStream& s) {
  if (fieldWord(info.version) != UME_DEVICE_PLATFORM_INFO_VERSION_1) {
    return refuseVersion("Unsupported platformInfo version: %d", static_cast<int>(fieldWord(info.version)));
  }
  std::string devices = "NULL";
  if (info.v1.hwDevices != nullptr) {
    std::vector<std::string> names;
    // The same pattern one level up: each hardware device, with its cores, is fully declared
    // before the hwDevices array and the platform structs.
    for (uint32_t i = 0; i < info.v1.numHwDevices; ++i) {
      names.push_back(saver.makeVariableName(name + "_hwDevice"));
      if (const uint64_t status = writeHardwareDeviceInfo(saver, info.v1.hwDevices[i], names.back(), s)) {
        return status;
      }
    }
    devices = name + "_hwDevices";
    declareArray(s, "UmeDevice_HardwareDeviceInfo_t", devices, names);
  }
  declareStruct(s, "UmeDevice_PlatformInfoV1_t", name + "_v1", {toText(info.v1.numHwDevices), devices});
  declareStruct(s, "UmeDevice_PlatformInfo_t", name, {"(UmeDevice_PlatformInfoVersion_t)1", ".v1 = " + name + "_v1"});
  return UME_SUCCESS;
}

uint64_t writeDeviceConfig(Saver& saver, const SaverDevice& device, const UmeDevice_Config_t& config,
                           std::vector<std::string>& elements, CodeStream& s) {
  switch (fieldWord(config.option)) {
    case UME_DEVICE_CONFIG_OPTION_CUSTOM: {
      // The name is drawn before the payload is inspected, so it is taken even when the record is
      // then skipped or refused.
      const std::string name = saver.makeVariableName(device.name + "_customConfig");
      // A null payload is recorded as .customConfig = NULL. A non-null one is skipped with a
      // warning when no backend id is chosen, and refused otherwise.
      if (config.customConfig == nullptr) {
        declareStruct(s, "UmeDevice_Config_t", name, {"UME_DEVICE_CONFIG_OPTION_CUSTOM", ".customConfig = NULL"});
        elements.push_back("&" + name);
        return UME_SUCCESS;
      }
      if (saver.getBackendId() == 0) {
        warnCustomConfigWithoutBackendId();
        return UME_SUCCESS;
      }
      saverLog(UME_LOG_LEVEL_ERROR, "Custom device config parsing not supported for chosen backend ID");
      return UME_COMMON_ERROR_NOT_SUPPORTED;
    }
    case UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO: {
      // The info name roots the whole platform tree, and the config record takes that name plus
      // _config.
      const std::string info = saver.makeVariableName(device.name + "_hardwareInfo");
      const std::string record = info + "_config";
      std::string value = ".hardwareInfo = NULL";
      // A null hardwareInfo is recorded as NULL. Otherwise the tree is written first, so the
      // record can take its address.
      if (config.hardwareInfo != nullptr) {
        if (const uint64_t status = writePlatformInfo(saver, *config.hardwareInfo, info, s)) return status;
        value = ".hardwareInfo = &" + info;
      }
      declareStruct(s, "UmeDevice_Config_t", record, {"UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO", value});
      elements.push_back("&" + record);
      return UME_SUCCESS;
    }
    // An unknown option refuses the whole call with invalid argument.
    default:
      saverLog(UME_LOG_LEVEL_ERROR, "Unknown config option provided: %d", static_cast<int>(fieldWord(config.option)));
      return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
}

uint64_t writeDeviceConfigList(Saver& saver, const SaverDevice& device, const UmeDevice_Config_t** config,
                               CodeStream& s, std::string& array) {
  std::vector<std::string> elements;
  // Walks the null-terminated list, with a blank line after each record. The first refusal returns
  // before the array is declared, and a null list gives {NULL}.
  for (const UmeDevice_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    if (const uint64_t status = writeDeviceConfig(saver, device, **entry, elements, s)) return status;
    s.writeBlankLine();
  }
  elements.push_back("NULL");
  array = saver.makeVariableName(device.name + "_config");
  declareArray(s, "const UmeDevice_Config_t*", array, elements);
  return UME_SUCCESS;
}

// Shared by the two platform-info queries. first is the leading argument text, and out is only
// tested for null, never read.
uint64_t recordPlatformInfoQuery(Saver& saver, const std::string& first, const void* out, const char* member) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kDeviceWriteFailed);
  std::string infoArg = "NULL";
  if (out != nullptr) {
    const std::string name = saver.makeVariableName("platformInfo");
    // The replay program receives the info through the address of a fresh const pointer variable;
    // no values are captured in the record.
    declareVariable(block.stream(), "const UmeDevice_PlatformInfo_t*", name);
    infoArg = "&" + name;
  }
  return block.finish(member, {first, infoArg}, kRecordedWithoutOutputs);
}

}  // namespace

Ume_ErrorHandle_t recordDeviceCreate(Saver& saver, SaverDevice& device, const UmeDevice_Config_t** config) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kDeviceWriteFailed);
  std::string array;
  if (const uint64_t status = writeDeviceConfigList(saver, device, config, block.stream(), array)) return status;
  // The records come before the handle, so the config array is already declared when the call line
  // uses it.
  declareVariable(block.stream(), "Ume_DeviceHandle_t", device.name);
  // loghandle is passed as the first argument text. The handle variable takes the device name, and
  // its address is the out argument.
  return block.finish("deviceCreate", {"loghandle", array, "&" + device.name});
}

Ume_ErrorHandle_t recordDeviceSetConfig(Saver& saver, SaverDevice& device, const UmeDevice_Config_t** config) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kDeviceWriteFailed);
  std::string array;
  if (const uint64_t status = writeDeviceConfigList(saver, device, config, block.stream(), array)) return status;
  // No new handle is declared; the existing device variable is passed with the new array.
  return block.finish("deviceSetConfig", {device.name, array});
}

Ume_ErrorHandle_t recordDeviceGetInfo(Saver& saver, SaverDevice& device,
                                      const UmeDevice_PlatformInfo_t** platformInfo) {
  return recordPlatformInfoQuery(saver, device.name, platformInfo, "deviceGetInfo");
}

Ume_ErrorHandle_t recordDeviceGetPlatformInfo(Saver& saver, const UmeDevice_PlatformInfo_t** platformInfo) {
  // Here the leading argument is loghandle rather than a device variable.
  return recordPlatformInfoQuery(saver, "loghandle", platformInfo, "deviceGetPlatformInfo");
}

Ume_ErrorHandle_t recordDeviceGetInfrastructure(Saver& saver, const UmeDevice_Infrastructure_t* infrastructure) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kDeviceWriteFailed);
  std::string infraArg = "NULL";
  if (infrastructure != nullptr) {
    // The note is written into the replay program as a C comment, ahead of the declaration.
    block.stream().writeLine(
        "// Saver does not record calls to backend-specific APIs via device infrastructure, they must be manually "
        "inserted if desired.");
    const std::string name = saver.makeVariableName("deviceInfra");
    declareVariable(block.stream(), "UmeDevice_Infrastructure_t", name);
    infraArg = "&" + name;
  }
  // Nothing the call returns through infrastructure is captured; the block is finished with
  // kRecordedWithoutOutputs.
  return block.finish("deviceGetInfrastructure", {infraArg}, kRecordedWithoutOutputs);
}

Ume_ErrorHandle_t recordDeviceFree(Saver& saver, SaverDevice& device) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kDeviceWriteFailed);
  return block.finish("deviceFree", {device.name});
}

}  // namespace ume::saver
