// The lines a backend extension logs, captured through the callback given to
// setupLogging. Capturing, contains and all take a lock, so that lines the
// extension's own threads log may be read while they run; lines() itself is
// for a test with no such thread running.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "api/UmeLog.h"
#include "support/HooklessExtension.hpp"

namespace ume::test {

struct LogLine {
  uint32_t level;
  std::string text;
};

class CapturedLog {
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

  // Routes the extension log of the code under test here, from now on.
  static bool install(UmeLog_Level_t maxLevel = UME_LOG_LEVEL_INFO) {
    tools::netrun::HooklessExtension extension("test");
    lines().clear();
    return extension.setupLogging(callback, maxLevel);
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
