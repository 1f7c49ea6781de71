#include "common/rpcstub/StubLog.hpp"

#include <atomic>
#include <cstdarg>

namespace ume::rpcstub {
namespace {

// Atomics only so that a getter swap on one thread and a message on another
// never tear; the order between them is the backend's business.
std::atomic<GetLogCallbackFn> g_getLogCallback{nullptr};
std::atomic<GetLogLevelFn> g_getLogLevel{nullptr};

}  // namespace

void setLogGetters(GetLogCallbackFn getLogCallback, GetLogLevelFn getLogLevel) {
  g_getLogCallback.store(getLogCallback, std::memory_order_relaxed);
  g_getLogLevel.store(getLogLevel, std::memory_order_relaxed);
}

void stubLog(uint32_t level, const char* format, ...) {
  const GetLogLevelFn getLevel = g_getLogLevel.load(std::memory_order_relaxed);
  const GetLogCallbackFn getCallback = g_getLogCallback.load(std::memory_order_relaxed);
  const uint32_t maximum = getLevel != nullptr ? getLevel() : kLogError;
  if (level > maximum || getCallback == nullptr) return;
  const UmeLog_Callback_t callback = getCallback();
  if (callback == nullptr) return;
  va_list args;
  va_start(args, format);
  callback(format, static_cast<UmeLog_Level_t>(level), 0, args);
  va_end(args);
}

}  // namespace ume::rpcstub
