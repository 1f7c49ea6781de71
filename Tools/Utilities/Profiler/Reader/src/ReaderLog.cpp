/*
 * Keeps the readers' logger handle in atomics and sends readerLog lines to it; useReaderLogger
 * installs a host-callback logger and erases the one it installed before.
 */
#include "ReaderLog.hpp"

#include <atomic>
#include <cstdarg>

#include "api/UmeError.h"

namespace ume::profiling {
namespace {
// The handle readerLog uses; setReaderLogHandle sets it without touching the owned one.
std::atomic<uint64_t> g_logHandle{0};
// The handle of the logger useReaderLogger registered, which it owns.
std::atomic<uint64_t> g_hostLogHandle{0};
}  // namespace

uint64_t readerLogHandle() { return g_logHandle.load(); }
void setReaderLogHandle(uint64_t handle) { g_logHandle.store(handle); }

uint64_t useReaderLogger(UmeLog_Callback_t callback, uint32_t maxLevel) {
  uint64_t status = 0;
  const uint64_t handle = log::Logger::create(callback, maxLevel, &status);
  if (status != 0) return status;
  if (handle == 0) return uint64_t{UME_LOG_ERROR_INITIALIZATION};
  g_logHandle.store(handle);
  // The new handle is current before the previous owned logger is erased.
  const uint64_t previous = g_hostLogHandle.exchange(handle);
  if (previous != 0) log::loggerRegistry().erase(previous);
  return 0;
}

void readerLog(uint32_t level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log::logMessageVa(g_logHandle.load(), level, fmt, args);
  va_end(args);
}

}  // namespace ume::profiling
