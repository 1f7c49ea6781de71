/*
 * Collects formatted log messages with their levels. Constructing a capture makes it the thread's
 * active one, creates a logger whose callback records into it, and points the thread's validation
 * context at that logger. Destruction restores the previous context handle and the previous active
 * capture, so captures nest on a thread. Queries filter the recorded list by level, keeping the
 * order the messages arrived in.
 */
#include "Core/Validation/support/ValidationLogCapture.hpp"

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/Logger.hpp"

namespace ume::test {

namespace {
thread_local ValidationLogCapture* t_activeCapture = nullptr;
}

ValidationLogCapture::ValidationLogCapture() {
  // The capture this one shadows is kept so that the destructor can make it active again.
  m_previousCapture = t_activeCapture;
  t_activeCapture = this;
  uint64_t status = 0;
  m_handle = log::Logger::create(&ValidationLogCapture::record, UME_LOG_LEVEL_DEBUG, &status);
  core::ValidationContext& context = core::getValidationContext();
  m_previousContextHandle = context.getLogHandle();
  context.setLogHandle(m_handle);
}

ValidationLogCapture::~ValidationLogCapture() {
  // Teardown undoes construction in reverse: first the context handle, then the logger, and last
  // the active capture.
  core::getValidationContext().setLogHandle(m_previousContextHandle);
  log::loggerRegistry().erase(m_handle);
  t_activeCapture = m_previousCapture;
}

UmeLog_Callback_t ValidationLogCapture::callback() { return &ValidationLogCapture::record; }

void ValidationLogCapture::record(const char* fmt, UmeLog_Level_t level, uint64_t, va_list args) {
  // Messages logged while no capture is active on this thread are dropped.
  if (t_activeCapture == nullptr) return;
  t_activeCapture->m_messages.push_back({static_cast<uint32_t>(level), core::formatValidationMessage(fmt, args)});
}

std::vector<std::string> ValidationLogCapture::textsAtLevel(uint32_t level) const {
  std::vector<std::string> texts;
  for (const CapturedMessage& message : m_messages) {
    if (message.level == level) texts.push_back(message.text);
  }
  return texts;
}

std::string ValidationLogCapture::firstError() const {
  for (const CapturedMessage& message : m_messages) {
    if (message.level == UME_LOG_LEVEL_ERROR) return message.text;
  }
  return {};
}

}  // namespace ume::test
