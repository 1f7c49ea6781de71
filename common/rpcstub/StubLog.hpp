// The logging of the RPC stub libraries: through the log getters the loading
// backend hands over, read again for every message; nothing is written
// without them. Each stub library carries its own copy of the getters.
#pragma once

#include <cstdint>

#include "api/UmeLog.h"

namespace ume::rpcstub {

using GetLogCallbackFn = UmeLog_Callback_t (*)();
using GetLogLevelFn = uint32_t (*)();

enum : uint32_t { kLogError = 1, kLogWarning = 2, kLogInfo = 3 };

void setLogGetters(GetLogCallbackFn getLogCallback, GetLogLevelFn getLogLevel);
// format carries its own "UmeDsp <E> " style prefix and line end. Without a
// level getter only errors pass; without a callback nothing is written.
void stubLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ume::rpcstub
