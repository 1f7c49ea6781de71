#include "DSP/src/DspLog.hpp"

#include <atomic>
#include <cstdarg>

#include "DSP/src/CountedLock.hpp"

namespace ume::dsp {

namespace {

// Read by every thread without a lock; atomics keep those reads defined
// without ordering them against anything else.
std::atomic<UmeLog_Callback_t> g_callback{nullptr};
std::atomic<uint32_t> g_maxLevel{kDspDefaultLogLevel};

}  // namespace

UmeLog_Callback_t getLogCallback() { return g_callback.load(std::memory_order_relaxed); }
uint32_t getLogLevel() { return g_maxLevel.load(std::memory_order_relaxed); }

void setDspLogCallback(UmeLog_Callback_t callback) { g_callback.store(callback, std::memory_order_relaxed); }
void setDspLogLevel(uint32_t level) { g_maxLevel.store(level, std::memory_order_relaxed); }

void forwardLibraryLine(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
  const UmeLog_Callback_t callback = getLogCallback();
  if (callback == nullptr) return;
  const InsideLogCallback inside;
  callback(fmt, level, timestamp, args);
}

void dspLogPrint(uint32_t level, const char* fmt, ...) {
  if (level > getLogLevel()) return;
  // With no callback the message goes nowhere: the backend has no printer.
  UmeLog_Callback_t callback = getLogCallback();
  if (callback == nullptr) return;
  va_list args;
  va_start(args, fmt);
  const InsideLogCallback inside;
  callback(fmt, static_cast<UmeLog_Level_t>(level), 0, args);
  va_end(args);
}

}  // namespace ume::dsp
