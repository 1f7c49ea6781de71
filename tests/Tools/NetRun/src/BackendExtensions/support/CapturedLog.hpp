// The lines a backend extension logs, captured through the callback given to
// setupLogging.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Tools/NetRun/src/BackendExtensions/HooklessExtension.hpp"
#include "api/UmeLog.h"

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
    lines().push_back({static_cast<uint32_t>(level), text});
  }

  // Routes the extension log of the code under test here, from now on.
  static bool install(UmeLog_Level_t maxLevel = UME_LOG_LEVEL_INFO) {
    tools::netrun::HooklessExtension extension("test");
    lines().clear();
    return extension.setupLogging(callback, maxLevel);
  }

  static bool contains(const std::string& text, uint32_t level = UME_LOG_LEVEL_ERROR) {
    for (const LogLine& line : lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

  static std::string all() {
    std::string joined;
    for (const LogLine& line : lines()) joined += std::to_string(line.level) + " " + line.text + "\n";
    return joined;
  }
};

}  // namespace ume::test
