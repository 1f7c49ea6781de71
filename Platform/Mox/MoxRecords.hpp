// The records the backend's callers hand it, as this backend reads them:
// the performance infrastructure and its power and memory configs, and the
// shared-buffer description of a memory registration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/UmeCommon.h"

namespace ume::moxsim {

// Power config, 68 bytes: an option, then sixteen words. Option 1 is a
// DCVS vote, option 4 the matrix-unit timeout in its first word.
struct PowerConfig {
  uint32_t option;
  uint32_t words[16];
};
static_assert(sizeof(PowerConfig) == 68, "power config layout");

enum PowerConfigOption : uint32_t { kDcvsOption = 1, kKtuTimeoutOption = 4 };

// The words of a DCVS vote.
enum DcvsWord : size_t {
  kPowerConfigId,
  kDcvsEnableSet,
  kDcvsEnable,
  kPowerMode,
  kSleepLatencySet,
  kSleepLatency,
  kSleepDisableSet,
  kSleepDisable,
  kBusParamsSet,
  kBusMin,
  kBusTarget,
  kBusMax,
  kCoreParamsSet,
  kCoreMin,
  kCoreTarget,
  kCoreMax,
};

struct MemoryConfig {
  uint32_t option;
  uint32_t value;
};
static_assert(sizeof(MemoryConfig) == 8, "memory config layout");

// What deviceGetInfrastructure hands out: a type word, then the operations.
// Their status is returned at full width, whatever width a caller reads.
struct PerfInfrastructure {
  uint32_t infrastructureType;
  Ume_ErrorHandle_t (*createPowerConfigId)(uint32_t deviceId, uint32_t coreId, uint32_t* powerConfigId);
  Ume_ErrorHandle_t (*destroyPowerConfigId)(uint32_t powerConfigId);
  Ume_ErrorHandle_t (*setPowerConfig)(uint32_t powerConfigId, const PowerConfig** configs);
  Ume_ErrorHandle_t (*setMemoryConfig)(uint32_t deviceId, uint32_t coreId, const MemoryConfig** configs);
};

// The custom memory information of a registration, 32 bytes.
struct SharedBufferInfo {
  uint32_t type;  // kSharedBufferType
  uint64_t size;  // of the whole block
  int32_t fd;     // the block's descriptor in the RPC library
  uint64_t offset;
};
static_assert(sizeof(SharedBufferInfo) == 32, "shared buffer info layout");
static_assert(offsetof(SharedBufferInfo, fd) == 16, "shared buffer info layout");

constexpr uint32_t kSharedBufferType = 1;

}  // namespace ume::moxsim
