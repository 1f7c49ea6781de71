// The one process-wide DSP log: a callback and a maximum level, shared by
// the backend and, through the two getters, by its stub library. There is no
// default printer: without a callback every message is dropped.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "api/UmeLog.h"
#include "common/Logger.hpp"

namespace ume::dsp {

constexpr uint32_t kDspDefaultLogLevel = UME_LOG_LEVEL_WARN;

// The stub reads the current values through these each time it logs.
UmeLog_Callback_t getLogCallback();
uint32_t getLogLevel();

void setDspLogCallback(UmeLog_Callback_t callback);
void setDspLogLevel(uint32_t level);

// True when a message of this level would be printed; call sites test it
// before formatting so that a dropped message costs nothing.
inline bool dspLogAdmits(uint32_t level) { return level <= getLogLevel(); }

// The callback handed to the libraries the backend loads (its stub, the op
// packages' validators): their lines reach the application's current
// callback as the backend's own do, marked as inside the callback.
void forwardLibraryLine(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args);

// Hands the message to the callback with timestamp 0, or drops it.
void dspLogPrint(uint32_t level, const char* fmt, ...) UME_PRINTF_FORMAT(2, 3);

}  // namespace ume::dsp

// Every message carries its level's prefix in the format text itself, so the
// callback sees "UmeDsp <E> ..." as the format.
#define UME_DSP_LOG_AT(level, prefix, fmt, ...)                  \
  do {                                                           \
    if (::ume::dsp::dspLogAdmits(level)) {                       \
      ::ume::dsp::dspLogPrint(level, prefix fmt, ##__VA_ARGS__); \
    }                                                            \
  } while (0)
#define UME_DSP_LOGE(fmt, ...) UME_DSP_LOG_AT(UME_LOG_LEVEL_ERROR, "UmeDsp <E> ", fmt, ##__VA_ARGS__)
#define UME_DSP_LOGW(fmt, ...) UME_DSP_LOG_AT(UME_LOG_LEVEL_WARN, "UmeDsp <W> ", fmt, ##__VA_ARGS__)
#define UME_DSP_LOGI(fmt, ...) UME_DSP_LOG_AT(UME_LOG_LEVEL_INFO, "UmeDsp <I> ", fmt, ##__VA_ARGS__)
