// Loggers behind the API's log handles, and the convention internal code
// uses to emit a line through a handle.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "api/UmeLog.h"
#include "common/HandleRegistry.hpp"

#define UME_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

namespace ume::log {

// The default printer: one line of at most 1024 bytes on standard output,
// "%8.1fms [%-7s] " followed by the message.
void defaultLogCallback(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args);

// Name the default printer shows for a level (seven characters, or empty).
const char* levelName(uint32_t level);

class Logger {
public:
  Logger(UmeLog_Callback_t callback, uint32_t maxLogLevel);

  // Creates and registers a logger. With a status pointer, a level outside
  // 1..5 sets it to UME_LOG_ERROR_INVALID_ARGUMENT and nothing is registered
  // (handle 0).
  static uint64_t create(UmeLog_Callback_t callback, uint32_t maxLogLevel, uint64_t* status);

  // Emits the line when the level is admitted. file and line are not used.
  void log(uint32_t level, const char* file, int line, const char* fmt, ...) UME_PRINTF_FORMAT(5, 6);
  // Emit unconditionally; the caller has checked the level.
  void logWithLocation(uint32_t level, const char* file, int line, const char* fmt, va_list args);
  void logVa(uint32_t level, const char* fmt, va_list args);

  // Raises the process-wide admission bound before the level takes effect.
  bool setMaxLevel(uint32_t level);
  uint32_t maxLevel() const { return m_maxLogLevel.load(); }
  // Levels compare as signed 32-bit values, so level 0 is always admitted.
  bool admits(uint32_t level) const {
    return static_cast<int32_t>(level) <= static_cast<int32_t>(m_maxLogLevel.load());
  }

private:
  void emit(uint32_t level, const char* fmt, va_list args);

  UmeLog_Callback_t m_callback;
  std::atomic<uint32_t> m_maxLogLevel;
  uint64_t m_startTime;
};

HandleRegistry<Logger>& loggerRegistry();

// The registered logger, or empty (handle 0 never names a logger).
std::shared_ptr<Logger> lookupLogger(uint64_t handle);

// The highest level (compared as a signed value, like Logger::admits) any
// logger has admitted since the library loaded: it only rises. A line above
// it reaches no logger, so it is dropped without the registry's lock.
int32_t admissionBound();

// Whether some logger could admit a line at that level; false lets a caller
// skip even finding the handle to log through.
inline bool anyLoggerMayAdmit(uint32_t level) { return static_cast<int32_t>(level) <= admissionBound(); }

// Whether a line at that level through that handle could reach a logger:
// the cheap tests only (handle 0 names none; nothing admits the level). A
// true answer still needs the logger's own admits.
inline bool mayAdmit(uint64_t handle, uint32_t level) { return handle != 0 && anyLoggerMayAdmit(level); }

// Internal convention: look the logger up and emit when it admits the level.
void logMessage(uint64_t handle, uint32_t level, const char* fmt, ...) UME_PRINTF_FORMAT(3, 4);
void logMessageVa(uint64_t handle, uint32_t level, const char* fmt, va_list args);

// Whether a logger's callback is on the calling thread's stack: an API
// entry that sees it was called back from the application's log callback.
bool inCallbackOnThisThread();

// A failed internal check: "%s was not true." at error level through log
// handle 0, with the text of the condition.
void logCheckFailed(const char* condition);

bool isValidLevel(uint32_t level);

}  // namespace ume::log
