/* Configuration of the saver backend: where the replay program and its data
 * file go, whether they get a time stamp, a header and a footer, and which
 * backend's custom configurations may be recorded. */
#ifndef UME_SAVER_H
#define UME_SAVER_H

#include "api/UmeCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY = 0,
  UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP = 1,
  UME_SAVER_CONFIG_OPTION_BACKEND_ID = 2,
  UME_SAVER_CONFIG_OPTION_FILE_CONFIG = 3,
  UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER = 4,
  UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER = 5,
  UME_SAVER_CONFIG_OPTION_UNDEFINED = 0x7FFFFFFF
} UmeSaver_ConfigOption_t;

typedef struct {
  const char* modelFileName;
  const char* dataFileName;
} UmeSaver_FileConfig_t;

typedef struct {
  UmeSaver_ConfigOption_t option;
  union {
    const char* outputDirectory;
    uint8_t appendTimestamp;
    uint32_t backendId;
    UmeSaver_FileConfig_t fileConfig;
    uint8_t writeOutputHeader;
    uint8_t writeOutputFooter;
  };
} UmeSaver_Config_t;

/* Saver-only status codes. */
enum { UME_SAVER_ERROR_CONFIG_ORDER = 4951, UME_SAVER_ERROR_FILE_SWITCH = 4999 };

/* config: null-terminated array of pointers; null counts as an empty list. */
typedef Ume_ErrorHandle_t (*UmeSaver_InitializeFn_t)(const UmeSaver_Config_t** config);

UME_STATIC_ASSERT(offsetof(UmeSaver_Config_t, outputDirectory) == 8, "UmeSaver_Config_t union");
UME_STATIC_ASSERT(sizeof(UmeSaver_Config_t) == 24, "UmeSaver_Config_t layout");

#ifdef __cplusplus
}
#endif

#endif
