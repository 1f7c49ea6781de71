// The lines logged through a callback given to a logger, captured for a
// test to read. Capturing, contains and all take a lock, so that lines
// other threads log may be read while they run; lines() itself is for a
// test with no such thread running. Knows nothing of the extensions' code,
// so a test that only loads the plug-ins by path can use it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "api/UmeLog.h"

namespace ume::test {

struct LogLine {
  uint32_t level;
  std::string text;
};

class CapturedLines {
public:
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> captured;
    return captured;
  }

  static void callback(const char* fmt, UmeLog_Level_t level, uint64_t /*timestamp*/, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back({static_cast<uint32_t>(level), text});
  }

  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }

  static bool contains(const std::string& text, uint32_t level = UME_LOG_LEVEL_ERROR) {
    std::lock_guard<std::mutex> lock(mutex());
    for (const LogLine& line : lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

  static std::string all() {
    std::lock_guard<std::mutex> lock(mutex());
    std::string joined;
    for (const LogLine& line : lines()) joined += std::to_string(line.level) + " " + line.text + "\n";
    return joined;
  }

private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
};

}  // namespace ume::test
