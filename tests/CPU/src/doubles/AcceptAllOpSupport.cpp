// The tests run without the op-support checker: every op config passes.
#include "CPU/src/OpSupport.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t validateOpSupport(const Ume_OpConfig_t& /*opConfig*/) { return UME_SUCCESS; }

}  // namespace ume::cpu
