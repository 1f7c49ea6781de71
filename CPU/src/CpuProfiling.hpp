// The profiling timers bound to the CPU backend's profile registry.
#pragma once

#include <cstdint>
#include <memory>

#include "common/profiling/ScopedMetrics.hpp"

namespace ume::cpu {

constexpr const char* kProfileSource = "CPU";
constexpr uint32_t kEventGraphFinalize = 300;
constexpr uint32_t kEventGraphExecute = 400;
constexpr uint32_t kEventNode = 404;
constexpr uint32_t kEventContextRelease = 500;

// The registry-bound forms behind the three below.
std::shared_ptr<ume_profile::ScopedMetrics> openScopedMetrics(uint64_t profileHandle, uint32_t requiredLevel,
                                                              const char* identifier, uint32_t eventCode,
                                                              const char* source, uint32_t unit);
std::shared_ptr<ume_profile::ScopedMetrics> openScopedSubMetrics(
    const std::shared_ptr<ume_profile::ScopedMetrics>& parent, uint64_t profileHandle, uint32_t requiredLevel,
    const char* name, const char* nodeName, uint32_t eventCode, const char* source, uint32_t unit);
Ume_ErrorHandle_t resetRegisteredProfile(uint64_t profileHandle);

// Profile handle 0 (no profiling, every execute of most applications) is
// answered here without a call.
inline std::shared_ptr<ume_profile::ScopedMetrics> makeScopedMetrics(uint64_t profileHandle, uint32_t requiredLevel,
                                                                     const char* identifier, uint32_t eventCode,
                                                                     const char* source, uint32_t unit) {
  if (profileHandle == 0) return nullptr;
  return openScopedMetrics(profileHandle, requiredLevel, identifier, eventCode, source, unit);
}

inline std::shared_ptr<ume_profile::ScopedMetrics> makeScopedSubMetrics(
    const std::shared_ptr<ume_profile::ScopedMetrics>& parent, uint64_t profileHandle, uint32_t requiredLevel,
    const char* name, const char* nodeName, uint32_t eventCode, const char* source, uint32_t unit) {
  if (profileHandle == 0) return nullptr;
  return openScopedSubMetrics(parent, profileHandle, requiredLevel, name, nodeName, eventCode, source, unit);
}

// UME_SUCCESS for handle 0 or a registered profile (emptied),
// UME_PROFILE_ERROR_INVALID_HANDLE otherwise.
inline Ume_ErrorHandle_t resetProfileEvents(uint64_t profileHandle) {
  if (profileHandle == 0) return UME_SUCCESS;
  return resetRegisteredProfile(profileHandle);
}

}  // namespace ume::cpu
