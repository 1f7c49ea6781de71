// The log lines of the API entries: the entry's name on the way in and the
// failed-check and fixed error lines, all through log handle 0; and the two
// "check, log, return" steps every entry is made of, which the backend's
// objects below the entries (backend, context, graph, tensors, nodes) use
// for their failed-check lines too.
#pragma once

#include "api/UmeError.h"
#include "common/Logger.hpp"

namespace ume::cpu::api {

inline void logApiName(const char* name) { log::logMessage(0, UME_LOG_LEVEL_DEBUG, "%s", name); }
inline void logFailedCheck(const char* condition) { log::logCheckFailed(condition); }
inline void logFixedError(const char* text) { log::logMessage(0, UME_LOG_LEVEL_ERROR, "%s", text); }

// An entry's last step: the status as it is, after the failed-check line
// with text unless it is UME_SUCCESS.
inline Ume_ErrorHandle_t logIfFailed(Ume_ErrorHandle_t status, const char* text) {
  if (status != UME_SUCCESS) logFailedCheck(text);
  return status;
}

}  // namespace ume::cpu::api

// Unless ok holds, logs the failed-check line with text and leaves the
// entry with code.
#define UME_API_ENSURE(ok, text, code)       \
  do {                                       \
    if (!(ok)) {                             \
      ::ume::cpu::api::logFailedCheck(text); \
      return (code);                         \
    }                                        \
  } while (0)

// Evaluates status once; unless it is UME_SUCCESS, logs the failed-check
// line with text and leaves the entry with that status.
#define UME_API_ENSURE_STATUS(status, text)            \
  do {                                                 \
    const Ume_ErrorHandle_t ensuredStatus_ = (status); \
    if (ensuredStatus_ != UME_SUCCESS) {               \
      ::ume::cpu::api::logFailedCheck(text);           \
      return ensuredStatus_;                           \
    }                                                  \
  } while (0)
