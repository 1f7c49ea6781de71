// The objects behind the DSP backend's log handles. There is one DSP log per
// process: each logger installs its callback and level into it, and freeing
// any logger clears the callback for all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/UmeLog.h"
#include "common/HandleRegistry.hpp"

namespace ume::dsp {

class DspLogger {
public:
  DspLogger() = default;

  // Stores both, installs them as the DSP log and tells the skeleton.
  uint32_t initLog(UmeLog_Callback_t callback, uint32_t level);
  // Clears the DSP log's callback and puts its level back to the default.
  uint32_t terminateLog();
  uint32_t setLogLevel(uint32_t level);
  // Backend creation with this logger: its level becomes the DSP log's level
  // (the callback is left alone) and goes to the skeleton. 11003 for a level
  // outside 1..5.
  uint32_t applyLevel();

  uint32_t level() const { return m_level.load(); }
  UmeLog_Callback_t callback() const { return m_callback.load(); }

private:
  std::atomic<uint32_t> m_level{UME_LOG_LEVEL_WARN};
  std::atomic<UmeLog_Callback_t> m_callback{nullptr};
};

HandleRegistry<DspLogger>& dspLoggerRegistry();
std::shared_ptr<DspLogger> lookupDspLogger(uint64_t handle);

namespace api {

Ume_ErrorHandle_t logCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger);
Ume_ErrorHandle_t logSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel);
Ume_ErrorHandle_t logFree(Ume_LogHandle_t logger);

}  // namespace api

}  // namespace ume::dsp
