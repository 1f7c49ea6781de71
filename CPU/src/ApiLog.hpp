// The log lines of the API entries: the entry's name on the way in and the
// failed-check and fixed error lines, all through log handle 0.
#pragma once

#include "common/Logger.hpp"

namespace ume::cpu::api {

inline void logApiName(const char* name) { log::logMessage(0, UME_LOG_LEVEL_DEBUG, "%s", name); }
inline void logFailedCheck(const char* condition) { log::logCheckFailed(condition); }
inline void logFixedError(const char* text) { log::logMessage(0, UME_LOG_LEVEL_ERROR, "%s", text); }

}  // namespace ume::cpu::api
