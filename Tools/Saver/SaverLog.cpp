#include "Tools/Saver/SaverLog.hpp"

#include <cstdarg>

#include "api/UmeError.h"

namespace ume::saver {

namespace {

// Handle of the installed logger (0: none yet) and the logCreate calls not
// yet matched by logFree. Entries hold the saver's entry lock around these.
uint64_t g_saverLogHandle = 0;
uint32_t g_logCreateCount = 0;

// The saver hands out the same log handle whatever logger is installed.
constexpr Ume_LogHandle_t kSaverLogHandleValue = 1;

}  // namespace

void saverLog(uint32_t level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log::logMessageVa(g_saverLogHandle, level, fmt, args);
  va_end(args);
}

Ume_ErrorHandle_t saverLogCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger) {
  if (!log::isValidLevel(maxLogLevel)) return UME_LOG_ERROR_INVALID_ARGUMENT;
  // A null out-pointer installs nothing: the caller could never free it.
  if (logger == nullptr) return UME_LOG_ERROR_INVALID_ARGUMENT;
  log::loggerRegistry().erase(g_saverLogHandle);
  uint64_t status = UME_SUCCESS;
  const uint64_t handle = log::Logger::create(callback, maxLogLevel, &status);
  if (status != UME_SUCCESS || handle == 0) {
    g_saverLogHandle = 0;
    return UME_LOG_ERROR_INITIALIZATION;
  }
  g_saverLogHandle = handle;
  ++g_logCreateCount;
  *logger = kSaverLogHandleValue;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t saverLogSetLevel(Ume_LogHandle_t /*logger*/, UmeLog_Level_t maxLogLevel) {
  auto installed = log::lookupLogger(g_saverLogHandle);
  if (!installed) return UME_LOG_ERROR_INITIALIZATION;
  if (!log::isValidLevel(maxLogLevel)) return UME_LOG_ERROR_INVALID_ARGUMENT;
  if (!installed->setMaxLevel(maxLogLevel)) return 11999;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t saverLogFree(Ume_LogHandle_t /*logger*/) {
  if (!log::lookupLogger(g_saverLogHandle)) return UME_LOG_ERROR_INITIALIZATION;
  if (g_logCreateCount == 0) return UME_LOG_ERROR_INITIALIZATION;
  if (--g_logCreateCount == 0) log::loggerRegistry().erase(g_saverLogHandle);
  return UME_SUCCESS;
}

}  // namespace ume::saver
