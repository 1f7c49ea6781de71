// The process-wide op support checker as the core's op-support check.
#pragma once

#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// The process-wide checker's answer (CpuOpValidator::validateOpConfig).
Ume_ErrorHandle_t checkOpSupport(const Ume_OpConfig_t& opConfig);

// Installs checkOpSupport as the core's op-support check; run once by the
// library's load.
void registerOpSupport();

}  // namespace ume::cpu
