// The saver's own logger: every message of the saver goes through the logger
// that the last successful logCreate installed, and is dropped without one.
#pragma once

#include <cstdint>

#include "api/UmeLog.h"
#include "common/Logger.hpp"

namespace ume::saver {

void saverLog(uint32_t level, const char* fmt, ...) UME_PRINTF_FORMAT(2, 3);

// The log entries of the interface table.
Ume_ErrorHandle_t saverLogCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger);
Ume_ErrorHandle_t saverLogSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel);
Ume_ErrorHandle_t saverLogFree(Ume_LogHandle_t logger);

}  // namespace ume::saver
