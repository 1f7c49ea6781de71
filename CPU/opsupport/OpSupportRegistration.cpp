/*
 * Forwards each op config to the process-wide CpuOpValidator, and registerOpSupport installs that
 * forwarder as the core's op-support check.
 */
#include "CPU/opsupport/OpSupportRegistration.hpp"

#include "CPU/opsupport/CpuOpValidator.hpp"
#include "CPU/src/OpSupport.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t checkOpSupport(const Ume_OpConfig_t& opConfig) {
  return CpuOpValidator::getInstance().validateOpConfig(opConfig);
}

void registerOpSupport() { setOpSupportCheck(checkOpSupport); }

}  // namespace ume::cpu
