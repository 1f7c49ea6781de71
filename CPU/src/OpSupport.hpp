// The CPU backend's op-support check: whether the backend can run an op
// config. The core only holds the seam; the checker itself (op validation
// followed by the per-type data-type support tables) lives in the op
// support layer and is installed at start-up, so the core never depends on
// it. Tests install their own checker through the same seam.
#pragma once

#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

using OpSupportCheck = Ume_ErrorHandle_t (*)(const Ume_OpConfig_t& opConfig);

// Installs the process-wide checker; done once while the library loads,
// before any backend exists.
void setOpSupportCheck(OpSupportCheck check);

// The installed checker's answer: UME_SUCCESS when supported;
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE for a config that breaks its op
// type's rules, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND for an op type
// without a checker (also the answer while no checker is installed),
// UME_BACKEND_ERROR_NOT_SUPPORTED for unsupported data types.
Ume_ErrorHandle_t validateOpSupport(const Ume_OpConfig_t& opConfig);

}  // namespace ume::cpu
