// The backend's op-support check, answered by the process-wide checker.
#include "CPU/src/OpSupport.hpp"

#include "CPU/opsupport/CpuOpValidator.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t validateOpSupport(const Ume_OpConfig_t& opConfig) {
  return CpuOpValidator::getInstance().validateOpConfig(opConfig);
}

}  // namespace ume::cpu
