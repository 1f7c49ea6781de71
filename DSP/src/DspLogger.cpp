#include "DSP/src/DspLogger.hpp"

#include <new>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/SkelLogLevel.hpp"
#include "api/UmeError.h"
#include "common/Logger.hpp"

namespace ume::dsp {

namespace {

uint32_t reportLevelSent(uint32_t result) {
  if (result != 0) {
    UME_DSP_LOGE("Ume log level setting failed\n");
    return result;
  }
  UME_DSP_LOGI("Ume log level set\n");
  return 0;
}

}  // namespace

uint32_t DspLogger::initLog(UmeLog_Callback_t callback, uint32_t level) {
  m_callback.store(callback);
  m_level.store(level);
  setDspLogCallback(callback);
  setDspLogLevel(level);
  const uint32_t result = setSkelLogLevel(level);
  if (result != 0) {
    UME_DSP_LOGE("Ume log initialization failed\n");
    return result;
  }
  UME_DSP_LOGI("Ume log initialized\n");
  return 0;
}

uint32_t DspLogger::terminateLog() {
  setDspLogCallback(nullptr);
  setDspLogLevel(kDspDefaultLogLevel);
  return 0;
}

uint32_t DspLogger::setLogLevel(uint32_t level) {
  m_level.store(level);
  setDspLogLevel(level);
  return reportLevelSent(setSkelLogLevel(level));
}

uint32_t DspLogger::applyLevel() {
  const uint32_t level = m_level.load();
  if (!log::isValidLevel(level)) return UME_LOG_ERROR_INVALID_ARGUMENT;
  UME_DSP_LOGI("Ume log set default level\n");
  setDspLogLevel(level);
  return reportLevelSent(setSkelLogLevel(level));
}

HandleRegistry<DspLogger>& dspLoggerRegistry() {
  static HandleRegistry<DspLogger> registry;
  return registry;
}

std::shared_ptr<DspLogger> lookupDspLogger(uint64_t handle) { return dspLoggerRegistry().lookup(handle); }

namespace api {

Ume_ErrorHandle_t logCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger) {
  if (!log::isValidLevel(maxLogLevel)) return UME_LOG_ERROR_INVALID_ARGUMENT;
  // Nowhere to put the handle: refuse before anything is installed.
  if (logger == nullptr) return UME_LOG_ERROR_INVALID_ARGUMENT;
  // A variable that still holds a live logger's handle is refused, so that
  // the application cannot lose the handle it has.
  if (lookupDspLogger(*logger)) return UME_LOG_ERROR_INVALID_ARGUMENT;

  std::shared_ptr<DspLogger> object(new (std::nothrow) DspLogger());
  if (!object) return UME_COMMON_ERROR_MEM_ALLOC;
  const uint32_t initResult = object->initLog(callback, maxLogLevel);
  // Registered and handed out even when telling the skeleton failed: the
  // callback and level are installed either way.
  const uint64_t handle = dspLoggerRegistry().insert(object);
  *logger = handle;
  if (initResult != 0 || !lookupDspLogger(handle)) return UME_LOG_ERROR_INITIALIZATION;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t logSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel) {
  const std::shared_ptr<DspLogger> object = lookupDspLogger(logger);
  if (!object) return UME_LOG_ERROR_INVALID_HANDLE;
  if (!log::isValidLevel(maxLogLevel)) return UME_LOG_ERROR_INVALID_ARGUMENT;
  // Telling the skeleton may fail; the host side has the new level anyway.
  object->setLogLevel(maxLogLevel);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t logFree(Ume_LogHandle_t logger) {
  const std::shared_ptr<DspLogger> object = lookupDspLogger(logger);
  if (!object) return UME_LOG_ERROR_INVALID_HANDLE;
  dspLoggerRegistry().erase(logger);
  return object->terminateLog();
}

}  // namespace api

}  // namespace ume::dsp
