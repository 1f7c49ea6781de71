// The CPU backend's op-support check: whether the backend can run an op
// config (op validation followed by the per-type data-type support tables).
#pragma once

#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// 0 when supported; 3110 for a config that breaks its op type's rules, 4005
// for an op type without a checker, 4003 for unsupported data types.
Ume_ErrorHandle_t validateOpSupport(const Ume_OpConfig_t& opConfig);

}  // namespace ume::cpu
