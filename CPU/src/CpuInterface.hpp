// The CPU backend's provider record.
#pragma once

#include "api/UmeInterface.h"

namespace ume::cpu {

constexpr uint32_t kCpuBackendId = 3;
constexpr const char* kCpuProviderName = "CPU_ORU_NEXO";
constexpr Ume_ApiVersion_t kCpuApiVersion = {{2, 12, 0}, {1, 1, 0}};

// The record with every slot filled; slots the backend lacks answer
// UME_COMMON_ERROR_NOT_SUPPORTED. Every slot runs at the entry boundary, so
// an exception inside the backend comes back as the slot's status.
UmeInterface_t makeCpuInterface();

// Appends the CPU record to the library's provider registry (once, at load).
void registerCpuInterface();

}  // namespace ume::cpu
