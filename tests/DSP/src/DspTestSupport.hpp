// Test doubles of the DSP backend core: a capturing log callback and a
// transport that records every request and answers as scripted.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/RecordTransport.hpp"

namespace ume::dsp::test {

struct LogLine {
  std::string format;
  uint32_t level;
  uint64_t timestamp;
  std::string text;
};

// One process-wide capture, since the log callback is a plain function.
class LogCapture {
public:
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> captured;
    return captured;
  }
  static void callback(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    lines().push_back({fmt, static_cast<uint32_t>(level), timestamp, text});
  }
  // Installs the capture at the given level and restores the default on exit.
  explicit LogCapture(uint32_t level = UME_LOG_LEVEL_INFO) {
    lines().clear();
    setDspLogCallback(&LogCapture::callback);
    setDspLogLevel(level);
  }
  ~LogCapture() {
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    lines().clear();
  }
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const LogLine& line : lines()) out.push_back(line.text);
    return out;
  }
};

class FakeTransport : public RecordTransport {
public:
  struct Request {
    std::vector<uint8_t> input;
    uint32_t inOutSize;
    uint32_t outputSize;
  };

  uint32_t result = kTransportOk;
  uint32_t skelStatus = 0;

  uint32_t run(const void* input, uint32_t inputSize, void* /*inOut*/, uint32_t inOutSize, void* /*output*/,
               uint32_t outputSize, uint32_t* status, uint64_t* durationMicros) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* bytes = static_cast<const uint8_t*>(input);
    m_requests.push_back({std::vector<uint8_t>(bytes, bytes + inputSize), inOutSize, outputSize});
    if (status != nullptr) *status = skelStatus;
    if (durationMicros != nullptr) *durationMicros = 1;
    return result;
  }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
};

// Installs a fake transport for the scope of a test.
class ScopedTransport {
public:
  ScopedTransport() : m_transport(std::make_shared<FakeTransport>()) { installRecordTransport(m_transport); }
  ~ScopedTransport() { installRecordTransport(nullptr); }
  FakeTransport& operator*() const { return *m_transport; }
  FakeTransport* operator->() const { return m_transport.get(); }

private:
  std::shared_ptr<FakeTransport> m_transport;
};

// The u32 words of a little-endian record.
inline std::vector<uint32_t> recordWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
               uint32_t{bytes[4 * i + 3]} << 24;
  }
  return words;
}

}  // namespace ume::dsp::test
