// The backend's native operations as backendGetSupportedOperations hands
// them out: built once at load, never changed, independent of the op checks
// and of registered op packages.
#pragma once

#include <cstdint>

#include "api/UmeConfig.h"

namespace ume::dsp {

constexpr const char* kBuiltinOpPackageName = "oru.nexo";

const UmeBackend_OperationName_t* nativeOperations(uint32_t* count);

}  // namespace ume::dsp
