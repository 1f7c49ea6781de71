// Log lines of the reader plug-ins. The plug-ins register no logger of their
// own: their lines reach one only when the host hands them a callback
// (setReaderLogCallback) or, in the tests, registers one and sets the handle.
#pragma once

#include <cstdint>

#include "common/Logger.hpp"

namespace ume::profiling {

// Levels of the readers' lines: errors, and details of the loading.
constexpr uint32_t kReaderLogError = UME_LOG_LEVEL_ERROR;
constexpr uint32_t kReaderLogDetail = UME_LOG_LEVEL_DEBUG;

uint64_t readerLogHandle();
void setReaderLogHandle(uint64_t handle);

// Registers a logger with the host's callback (null: the default printer) and
// maximum level and makes it the readers' handle; a logger registered so
// before is removed. Returns the logger's creation status; on failure the
// handle stays as it was.
uint64_t useReaderLogger(UmeLog_Callback_t callback, uint32_t maxLevel);

void readerLog(uint32_t level, const char* fmt, ...) UME_PRINTF_FORMAT(2, 3);

}  // namespace ume::profiling
