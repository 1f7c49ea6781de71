// The lines a backend extension logs, captured through the callback given to
// setupLogging (see CapturedLines).
#pragma once

#include "api/UmeLog.h"
#include "support/CapturedLines.hpp"
#include "support/HooklessExtension.hpp"

namespace ume::test {

class CapturedLog : public CapturedLines {
public:
  // Routes the extension log of the code under test here, from now on.
  static bool install(UmeLog_Level_t maxLevel = UME_LOG_LEVEL_INFO) {
    tools::netrun::HooklessExtension extension("test");
    lines().clear();
    return extension.setupLogging(callback, maxLevel);
  }
};

}  // namespace ume::test
