// What the backend tests against the simulated signal processor share: the
// library directory, a log capture threads may write to, the simulator's
// request log read back, and the SoC the backend drives.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "DSP/src/DspPlatform.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeLog.h"

namespace ume::dsp::test {

using Bytes = std::vector<uint8_t>;

inline std::string libraryDirectory() { return UME_DSP_LIBRARY_DIR "/"; }

// A log capture that threads may write to.
class SharedLog {
public:
  static SharedLog& instance() {
    static SharedLog log;
    return log;
  }
  static void callback(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(instance().m_mutex);
    instance().m_lines.push_back(text);
  }
  bool contains(const std::string& start) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

struct Request {
  uint32_t tag;
  Bytes input;
  uint32_t transportResult;
};

struct SimLog {
  std::vector<Request> requests;
  int opens = 0;
  int closes = 0;
  std::vector<uint32_t> tags() const {
    std::vector<uint32_t> out;
    for (const Request& r : requests) out.push_back(r.tag);
    return out;
  }
};

inline SimLog readSimLog() {
  SimLog log;
  for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
    DspSim_LogEntry_t entry{};
    DspSim_getLogEntry(i, &entry);
    if (entry.kind == DSPSIM_LOG_OPEN) ++log.opens;
    if (entry.kind == DSPSIM_LOG_CLOSE) ++log.closes;
    if (entry.kind != DSPSIM_LOG_REQUEST) continue;
    Bytes input(entry.sizes[0]);
    DspSim_getLogBytes(i, DSPSIM_BUFFER_INPUT, input.data(), entry.sizes[0]);
    log.requests.push_back({entry.tag, input, entry.transportResult});
  }
  return log;
}

// The skeleton log-level record (tag 18) as the backend sends it.
inline Bytes levelRecord(uint32_t level) {
  return {16, 0, 0, 0, 18, 0, 0, 0, static_cast<uint8_t>(level), 0, 0, 0, 0, 0, 0, 0};
}

inline DspSocInfo socOf26() { return {true, 26, 1026}; }

}  // namespace ume::dsp::test
