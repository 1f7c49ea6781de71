// What the CPU kernels compute of a config the support rows accept, where
// that depends on more than each operand's own data type: which pairs of
// types a conversion goes between, which outputs take scales derived from
// the input, over how many dimensions an element-wise kernel broadcasts,
// which ranks and operations a kernel serves, and which values of a STATIC
// tensor (known when the node is added) every execute would refuse. One
// check per op type, in a table; op types without one pass.
#pragma once

#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// UME_SUCCESS, or UME_BACKEND_ERROR_NOT_SUPPORTED with a validation message
// saying what the kernel does not compute. Reads the config only.
Ume_ErrorHandle_t checkKernelLimits(const Ume_OpConfig_t& opConfig);

}  // namespace ume::cpu
