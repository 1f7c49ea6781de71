#include "Platform/DspStub/StubLog.hpp"

#include <atomic>
#include <cstdarg>

namespace ume::dspstub {
namespace {

// The getters are read again for every message, so the backend's later
// changes of callback and level take effect at once.
std::atomic<GetLogCallbackFn> g_getLogCallback{nullptr};
std::atomic<GetLogLevelFn> g_getLogLevel{nullptr};

}  // namespace

void setLogGetters(GetLogCallbackFn getLogCallback, GetLogLevelFn getLogLevel) {
  g_getLogCallback = getLogCallback;
  g_getLogLevel = getLogLevel;
}

void stubLog(uint32_t level, const char* format, ...) {
  const GetLogLevelFn getLevel = g_getLogLevel;
  const GetLogCallbackFn getCallback = g_getLogCallback;
  const uint32_t maximum = getLevel != nullptr ? getLevel() : kLogError;
  if (level > maximum || getCallback == nullptr) return;
  const UmeLog_Callback_t callback = getCallback();
  if (callback == nullptr) return;
  va_list args;
  va_start(args, format);
  callback(format, static_cast<UmeLog_Level_t>(level), 0, args);
  va_end(args);
}

}  // namespace ume::dspstub
