/*
 * Binds the generic profiling helpers to this backend's profile registry by passing lookupProfile
 * as their lookup function. Each function forwards its arguments unchanged. The header's inline
 * wrappers call these only for a nonzero profile handle, so handle 0 never reaches the registry
 * lookup.
 */
#include "CPU/src/CpuProfiling.hpp"

#include "CPU/src/CpuRegistries.hpp"

namespace ume::cpu {

std::shared_ptr<ume_profile::ScopedMetrics> openScopedMetrics(uint64_t profileHandle, uint32_t requiredLevel,
                                                              const char* identifier, uint32_t eventCode,
                                                              const char* source, uint32_t unit) {
  return ume_profile::makeScopedMetrics(lookupProfile, profileHandle, requiredLevel, identifier, eventCode, source,
                                        unit);
}

std::shared_ptr<ume_profile::ScopedMetrics> openScopedSubMetrics(
    const std::shared_ptr<ume_profile::ScopedMetrics>& parent, uint64_t profileHandle, uint32_t requiredLevel,
    const char* name, const char* nodeName, uint32_t eventCode, const char* source, uint32_t unit) {
  return ume_profile::makeScopedSubMetrics(parent, lookupProfile, profileHandle, requiredLevel, name, nodeName,
                                           eventCode, source, unit);
}

Ume_ErrorHandle_t resetRegisteredProfile(uint64_t profileHandle) {
  // Per the header, a registered profile is emptied and an unregistered handle gives
  // UME_PROFILE_ERROR_INVALID_HANDLE.
  return ume_profile::resetProfileEvents(lookupProfile, profileHandle);
}

}  // namespace ume::cpu
