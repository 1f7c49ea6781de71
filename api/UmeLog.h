/* Logging: levels and the application's callback. */
#ifndef UME_LOG_H
#define UME_LOG_H

#include <stdarg.h>
#include "UmeCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  UME_LOG_LEVEL_ERROR = 1,
  UME_LOG_LEVEL_WARN = 2,
  UME_LOG_LEVEL_INFO = 3,
  UME_LOG_LEVEL_VERBOSE = 4,
  UME_LOG_LEVEL_DEBUG = 5,
  UME_LOG_LEVEL_MAX = 0x7FFFFFFF
} UmeLog_Level_t;

/* timestamp: nanoseconds since the logger was created. The format text is
 * only valid for the duration of the call. */
typedef void (*UmeLog_Callback_t)(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args);

#ifdef __cplusplus
}
#endif

#endif
