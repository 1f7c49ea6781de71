// The accelerator stub's logging: through the log getters the backend hands
// over, read again for every message; nothing is written without them.
#pragma once

#include <cstdint>

#include "MOX/src/MoxStubInterface.hpp"

namespace ume::moxstub {

enum : uint32_t { kLogError = 1, kLogWarning = 2, kLogInfo = 3 };

void setLogGetters(GetLogCallbackFn getLogCallback, GetLogLevelFn getLogLevel);
// format carries its own "UmeDsp <E> " style prefix and line end.
void stubLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ume::moxstub
