#include "common/Logger.hpp"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "api/UmeError.h"
#include "common/Clock.hpp"

namespace ume::log {

namespace {
constexpr size_t kLineBytes = 1024;

// See admissionBound. Relaxed is enough: a line logged after a level was
// raised (in the happens-before sense) sees the raised bound.
std::atomic<int32_t> g_admissionBound{INT32_MIN};

// Logger callbacks on this thread's stack. Trivially destructible, so it
// keeps no library mapped past an unload.
thread_local unsigned t_callbackDepth = 0;

void raiseAdmissionBound(uint32_t level) {
  const auto signedLevel = static_cast<int32_t>(level);
  int32_t bound = g_admissionBound.load(std::memory_order_relaxed);
  while (signedLevel > bound &&
         !g_admissionBound.compare_exchange_weak(bound, signedLevel, std::memory_order_relaxed)) {
  }
}
}  // namespace

int32_t admissionBound() { return g_admissionBound.load(std::memory_order_relaxed); }

const char* levelName(uint32_t level) {
  switch (level) {
    case UME_LOG_LEVEL_ERROR: return " ERROR ";
    case UME_LOG_LEVEL_WARN: return "WARNING";
    case UME_LOG_LEVEL_INFO: return "  INFO ";
    case UME_LOG_LEVEL_VERBOSE: return "VERBOSE";
    case UME_LOG_LEVEL_DEBUG: return " DEBUG ";
    case UME_LOG_LEVEL_MAX: return "UNKNOWN";
    default: return "";
  }
}

void defaultLogCallback(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
  char line[kLineBytes] = {};
  int prefix =
      std::snprintf(line, sizeof line, "%8.1fms [%-7s] ", static_cast<double>(timestamp) / 1000000.0, levelName(level));
  if (prefix < 0) prefix = 0;
  if (static_cast<size_t>(prefix) < sizeof line && fmt != nullptr) {
    std::vsnprintf(line + prefix, sizeof line - static_cast<size_t>(prefix), fmt, args);
  }
  std::printf("%s\n", line);
}

bool isValidLevel(uint32_t level) { return level >= UME_LOG_LEVEL_ERROR && level <= UME_LOG_LEVEL_DEBUG; }

Logger::Logger(UmeLog_Callback_t callback, uint32_t maxLogLevel)
    : m_callback(callback != nullptr ? callback : defaultLogCallback),
      m_maxLogLevel(maxLogLevel),
      m_startTime(clock::wallClockNanos()) {
  raiseAdmissionBound(maxLogLevel);
}

uint64_t Logger::create(UmeLog_Callback_t callback, uint32_t maxLogLevel, uint64_t* status) {
  auto logger = std::make_shared<Logger>(callback, maxLogLevel);
  if (status != nullptr) {
    *status = isValidLevel(maxLogLevel) ? UME_SUCCESS : UME_LOG_ERROR_INVALID_ARGUMENT;
    if (*status != UME_SUCCESS) return 0;
  }
  return loggerRegistry().insert(logger);
}

void Logger::emit(uint32_t level, const char* fmt, va_list args) {
  // The callback gets a copy of the format text that lives for this call.
  // Logging never turns a failure into a crash: with no memory left for the
  // copy (a failure path, a destructor), the line is dropped.
  std::string format;
  try {
    format = fmt != nullptr ? fmt : "";
  } catch (const std::bad_alloc&) {
    return;
  }
  const uint64_t now = clock::wallClockNanos();
  const uint64_t elapsed = now > m_startTime ? now - m_startTime : 0;
  ++t_callbackDepth;
  m_callback(format.c_str(), static_cast<UmeLog_Level_t>(level), elapsed, args);
  --t_callbackDepth;
}

void Logger::log(uint32_t level, const char* /*file*/, int /*line*/, const char* fmt, ...) {
  if (!admits(level)) return;
  va_list args;
  va_start(args, fmt);
  emit(level, fmt, args);
  va_end(args);
}

void Logger::logWithLocation(uint32_t level, const char* /*file*/, int /*line*/, const char* fmt, va_list args) {
  emit(level, fmt, args);
}

void Logger::logVa(uint32_t level, const char* fmt, va_list args) { emit(level, fmt, args); }

bool Logger::setMaxLevel(uint32_t level) {
  if (!isValidLevel(level)) return false;
  raiseAdmissionBound(level);
  m_maxLogLevel.store(level);
  return true;
}

HandleRegistry<Logger>& loggerRegistry() {
  static HandleRegistry<Logger> registry;
  return registry;
}

std::shared_ptr<Logger> lookupLogger(uint64_t handle) {
  if (handle == 0) return nullptr;
  return loggerRegistry().lookup(handle);
}

void logMessageVa(uint64_t handle, uint32_t level, const char* fmt, va_list args) {
  if (!mayAdmit(handle, level)) return;
  auto logger = lookupLogger(handle);
  if (logger && logger->admits(level)) logger->logVa(level, fmt, args);
}

void logMessage(uint64_t handle, uint32_t level, const char* fmt, ...) {
  // Most lines are dropped: decide that before the argument list is set up.
  if (!mayAdmit(handle, level)) return;
  va_list args;
  va_start(args, fmt);
  logMessageVa(handle, level, fmt, args);
  va_end(args);
}

bool inCallbackOnThisThread() { return t_callbackDepth != 0; }

void logCheckFailed(const char* condition) { logMessage(0, UME_LOG_LEVEL_ERROR, "%s was not true.", condition); }

}  // namespace ume::log
