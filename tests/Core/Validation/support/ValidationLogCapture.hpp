// Captures the messages a validation logs, with their levels. While a
// capture lives on a thread, the logger it registers (and any logger created
// with ValidationLogCapture::callback, such as a registry's through
// initializeLogging) records into it; the thread's validation context sends
// its messages to that logger.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/UmeLog.h"

namespace ume::test {

struct CapturedMessage {
  uint32_t level;
  std::string text;
};

class ValidationLogCapture {
public:
  ValidationLogCapture();
  ~ValidationLogCapture();
  ValidationLogCapture(const ValidationLogCapture&) = delete;
  ValidationLogCapture& operator=(const ValidationLogCapture&) = delete;

  // The callback of the capturing logger, for registries that create their own.
  static UmeLog_Callback_t callback();
  uint64_t logHandle() const { return m_handle; }

  const std::vector<CapturedMessage>& messages() const { return m_messages; }
  std::vector<std::string> textsAtLevel(uint32_t level) const;
  std::vector<std::string> errors() const { return textsAtLevel(UME_LOG_LEVEL_ERROR); }
  std::vector<std::string> warnings() const { return textsAtLevel(UME_LOG_LEVEL_WARN); }
  // The first error text, or "" when none was logged.
  std::string firstError() const;
  void clear() { m_messages.clear(); }

private:
  static void record(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args);

  std::vector<CapturedMessage> m_messages;
  uint64_t m_handle = 0;
  uint64_t m_previousContextHandle = 0;
  ValidationLogCapture* m_previousCapture = nullptr;
};

}  // namespace ume::test
