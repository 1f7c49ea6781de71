/* Devices: platform description, device configuration and infrastructure. */
#ifndef UME_DEVICE_H
#define UME_DEVICE_H

#include "UmeCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Two 4-byte ids and then an 8-byte pointer make 16 bytes. */
typedef struct {
  uint32_t coreId;
  uint32_t coreType;
  void* coreInfoExtension;
} UmeDevice_CoreInfoV1_t;

typedef enum {
  UME_DEVICE_CORE_INFO_VERSION_1 = 1,
  UME_DEVICE_CORE_INFO_VERSION_UNDEFINED = 0x7FFFFFFF
} UmeDevice_CoreInfoVersion_t;

/* version selects the union member; the tag padded to 8 plus the 16-byte v1 record gives the 24
   bytes checked below. */
typedef struct {
  UmeDevice_CoreInfoVersion_t version;
  union {
    UmeDevice_CoreInfoV1_t v1;
  };
} UmeDevice_CoreInfo_t;

/* Three 4-byte fields pad to 16 before two pointers, 32 bytes in all; cores points to numCores
   records. */
typedef struct {
  uint32_t deviceId;
  uint32_t deviceType;
  uint32_t numCores;
  UmeDevice_CoreInfo_t* cores;
  void* deviceInfoExtension;
} UmeDevice_HardwareDeviceInfoV1_t;

typedef enum {
  UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1 = 1,
  UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_UNDEFINED = 0x7FFFFFFF
} UmeDevice_HardwareDeviceInfoVersion_t;

/* With its padded tag this record is 40 bytes. */
typedef struct {
  UmeDevice_HardwareDeviceInfoVersion_t version;
  union {
    UmeDevice_HardwareDeviceInfoV1_t v1;
  };
} UmeDevice_HardwareDeviceInfo_t;

/* hwDevices points to numHwDevices records; 16 bytes, 24 with the version tag. */
typedef struct {
  uint32_t numHwDevices;
  UmeDevice_HardwareDeviceInfo_t* hwDevices;
} UmeDevice_PlatformInfoV1_t;

typedef enum {
  UME_DEVICE_PLATFORM_INFO_VERSION_1 = 1,
  UME_DEVICE_PLATFORM_INFO_VERSION_UNDEFINED = 0x7FFFFFFF
} UmeDevice_PlatformInfoVersion_t;

typedef struct {
  UmeDevice_PlatformInfoVersion_t version;
  union {
    UmeDevice_PlatformInfoV1_t v1;
  };
} UmeDevice_PlatformInfo_t;

typedef enum {
  UME_DEVICE_CONFIG_OPTION_CUSTOM = 0,
  UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO = 1,
  UME_DEVICE_CONFIG_OPTION_UNDEFINED = 0x7FFFFFFF
} UmeDevice_ConfigOption_t;

/* hardwareInfo points to a versioned platform description whose tag says whether v1 applies. */
typedef struct {
  UmeDevice_ConfigOption_t option;
  union {
    void* customConfig;
    const UmeDevice_PlatformInfo_t* hardwareInfo;
  };
} UmeDevice_Config_t;

/* Backend-specific infrastructure table (opaque to the common API). */
typedef void* UmeDevice_Infrastructure_t;

UME_STATIC_ASSERT(sizeof(UmeDevice_CoreInfo_t) == 24, "UmeDevice_CoreInfo_t layout");
UME_STATIC_ASSERT(sizeof(UmeDevice_HardwareDeviceInfo_t) == 40, "UmeDevice_HardwareDeviceInfo_t layout");
UME_STATIC_ASSERT(sizeof(UmeDevice_PlatformInfo_t) == 24, "UmeDevice_PlatformInfo_t layout");
UME_STATIC_ASSERT(sizeof(UmeDevice_Config_t) == 16, "UmeDevice_Config_t layout");

#ifdef __cplusplus
}
#endif

#endif
