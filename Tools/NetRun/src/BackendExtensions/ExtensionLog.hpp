// Log lines of a backend extension plug-in. Each plug-in library holds one
// log handle for the whole process, 0 until setupLogging succeeds; while it
// is 0 every line is dropped.
#pragma once

#include <cstdint>

#include "common/Logger.hpp"

namespace ume::tools::netrun {

uint64_t extensionLogHandle();
void setExtensionLogHandle(uint64_t handle);

// Levels used: UME_LOG_LEVEL_ERROR, UME_LOG_LEVEL_WARN, UME_LOG_LEVEL_INFO.
void extensionLog(uint32_t level, const char* fmt, ...) UME_PRINTF_FORMAT(2, 3);

}  // namespace ume::tools::netrun
