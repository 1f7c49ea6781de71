/*
 * Builds the performance infrastructure that deviceGetInfrastructure hands out: a type word and
 * four operations. Each operation refuses only a null pointer, then takes any failure queued under
 * its own name as the status it reports, and journals one line per call or per config. The setters
 * walk a null-terminated array of config pointers, and power configs are decoded by option into
 * their named words. Power config ids come from an atomic counter that exists only in this file
 * and is never reset, so ids keep rising across UmeMox_reset.
 */
#include "Platform/Mox/MoxPerfInfrastructure.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Platform/Mox/MoxRecords.hpp"
#include "Platform/Mox/MoxState.hpp"
#include "common/EntryBoundary.hpp"

namespace ume::moxsim {

namespace {

// Returned for null pointers by the operations below, without journaling and without consuming a
// queued failure.
constexpr int32_t kInvalidArgument = UME_DEVICE_ERROR_INVALID_CONFIG;
// The type word this backend puts first in its infrastructure.
constexpr uint32_t kPerfInfrastructureType = 1;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf truncates anything past 511 characters, so a longer line is cut short rather than
// overflowing.
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

std::string decode(const PowerConfig& config) {
  const uint32_t* w = config.words;
  if (config.option == kDcvsOption) {
    return format(
        "option=1 id=%u dcvsEnable=%u:%u powerMode=%u sleepLatency=%u:%u sleepDisable=%u:%u "
        "bus=%u:0x%x,0x%x,0x%x core=%u:0x%x,0x%x,0x%x",
        w[kPowerConfigId], w[kDcvsEnableSet], w[kDcvsEnable], w[kPowerMode], w[kSleepLatencySet], w[kSleepLatency],
        w[kSleepDisableSet], w[kSleepDisable], w[kBusParamsSet], w[kBusMin], w[kBusTarget], w[kBusMax],
        w[kCoreParamsSet], w[kCoreMin], w[kCoreTarget], w[kCoreMax]);
  }
  if (config.option == kKtuTimeoutOption) {
    bool restZero = true;
    // Words 1 to 15 carry nothing for this option. For example, option 4 with word 0 = 500 and the
    // rest zero gives "option=4 ktuTimeoutUs=500"; any nonzero word adds " (stray words)".
    for (int i = 1; i < 16; ++i) restZero = restZero && w[i] == 0;
    return format("option=4 ktuTimeoutUs=%u%s", w[0], restZero ? "" : " (stray words)");
  }
  return format("option=%u (unknown)", config.option);
}

// Ids 1, 2, ... in order of creation; 0 is the default vote's.
std::atomic<uint32_t> g_nextPowerConfigId{1};

int32_t failureOr(const char* call, int32_t status) {
  const std::optional<int32_t> forced = takeFailure(call);
  // A queued failure replaces the status only for the call that takes it; takeFailure drops it or
  // counts down its skips.
  return forced ? *forced : status;
}

Ume_ErrorHandle_t createPowerConfigId(uint32_t deviceId, uint32_t coreId, uint32_t* powerConfigId) {
  if (powerConfigId == nullptr) return kInvalidArgument;
  const int32_t status = failureOr("createPowerConfigId", UME_SUCCESS);
  // An id is drawn only on success, so a forced failure uses up no id and is journaled with id=0.
  if (status == UME_SUCCESS) *powerConfigId = g_nextPowerConfigId++;
  journal(format("perf createPowerConfigId device=%u core=%u -> status=%d id=%u", deviceId, coreId, status,
                 status == UME_SUCCESS ? *powerConfigId : 0u));
  return status;
}

Ume_ErrorHandle_t destroyPowerConfigId(uint32_t powerConfigId) {
  const int32_t status = failureOr("destroyPowerConfigId", UME_SUCCESS);
  // The id is not looked up; any value is journaled and accepted.
  journal(format("perf destroyPowerConfigId id=%u -> status=%d", powerConfigId, status));
  return status;
}

Ume_ErrorHandle_t setPowerConfig(uint32_t powerConfigId, const PowerConfig** configs) {
  if (configs == nullptr) return kInvalidArgument;
  // The failure is taken before the walk, so every config in the array is journaled with the same
  // forced status, and an empty array still consumes it.
  const int32_t status = failureOr("setPowerConfig", UME_SUCCESS);
  // The array must end with a null pointer; that entry is what stops the walk.
  for (size_t i = 0; configs[i] != nullptr; ++i) {
    journal(format("perf setPowerConfig id=%u ", powerConfigId) + decode(*configs[i]) +
            format(" -> status=%d", status));
  }
  return status;
}

Ume_ErrorHandle_t setMemoryConfig(uint32_t deviceId, uint32_t coreId, const MemoryConfig** configs) {
  if (configs == nullptr) return kInvalidArgument;
  const int32_t status = failureOr("setMemoryConfig", UME_SUCCESS);
  for (size_t i = 0; configs[i] != nullptr; ++i) {
    journal(format("perf setMemoryConfig device=%u core=%u option=%u value=0x%x -> status=%d", deviceId, coreId,
                   configs[i]->option, configs[i]->value, status));
  }
  return status;
}

// Handed out past the interface table, so each runs at the entry boundary
// itself.
const PerfInfrastructure kInfrastructure = {kPerfInfrastructureType, AtBoundary<&createPowerConfigId>::call,
                                            AtBoundary<&destroyPowerConfigId>::call, AtBoundary<&setPowerConfig>::call,
                                            AtBoundary<&setMemoryConfig>::call};

}  // namespace

Ume_ErrorHandle_t deviceGetInfrastructure(const UmeDevice_Infrastructure_t* deviceInfra) {
  // A null out-pointer returns before takeFailure, so a failure queued for this call stays queued.
  if (deviceInfra == nullptr) return UME_DEVICE_ERROR_INVALID_CONFIG;
  const std::optional<int32_t> forced = takeFailure("deviceGetInfrastructure");
  // On a forced failure the caller's pointer is left as it was.
  if (forced) return static_cast<Ume_ErrorHandle_t>(*forced);
  // The slot's out-parameter is declared const; the caller's pointer is
  // written all the same.
  *const_cast<UmeDevice_Infrastructure_t*>(deviceInfra) = const_cast<PerfInfrastructure*>(&kInfrastructure);
  return UME_SUCCESS;
}

}  // namespace ume::moxsim
