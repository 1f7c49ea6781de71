// Log lines of the reader plug-ins. The plug-ins register no logger: their
// lines reach one only when the host registers it and sets the handle.
#pragma once

#include <cstdint>

#include "common/Logger.hpp"

namespace ume::profiling {

// Levels of the readers' lines: errors, and details of the loading.
constexpr uint32_t kReaderLogError = UME_LOG_LEVEL_ERROR;
constexpr uint32_t kReaderLogDetail = UME_LOG_LEVEL_DEBUG;

uint64_t readerLogHandle();
void setReaderLogHandle(uint64_t handle);

void readerLog(uint32_t level, const char* fmt, ...) UME_PRINTF_FORMAT(2, 3);

}  // namespace ume::profiling
