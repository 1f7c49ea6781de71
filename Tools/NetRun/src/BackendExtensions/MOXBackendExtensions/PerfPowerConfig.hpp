// The records the performance driver sends to the tensor accelerator's
// performance infrastructure and the votes built from them. The byte
// layouts are shared with the backend, which reads them as they are.
#pragma once

#include <cstdint>

#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/DcvsControlSettings.hpp"

namespace ume::mox {

enum PerfPowerConfigOption : uint32_t {
  PERF_POWER_CONFIG_OPTION_DCVS = 1,
  PERF_POWER_CONFIG_OPTION_KTU_TIMEOUT = 4,  // matrix-unit timeout
};

// The DCVS payload: a field counts only when its "Set" flag is 1.
struct PerfDcvsConfig {
  uint32_t powerConfigId;
  uint32_t dcvsEnableSet;
  uint32_t dcvsEnable;
  uint32_t powerMode;
  uint32_t sleepLatencySet;
  uint32_t sleepLatency;
  uint32_t sleepDisableSet;
  uint32_t sleepDisable;
  uint32_t busParamsSet;
  uint32_t busVoltageCornerMin;
  uint32_t busVoltageCornerTarget;
  uint32_t busVoltageCornerMax;
  uint32_t coreParamsSet;
  uint32_t coreVoltageCornerMin;
  uint32_t coreVoltageCornerTarget;
  uint32_t coreVoltageCornerMax;
};

struct PerfPowerConfig {
  uint32_t option;
  union {
    PerfDcvsConfig dcvs;  // PERF_POWER_CONFIG_OPTION_DCVS
    uint32_t words[16];   // PERF_POWER_CONFIG_OPTION_KTU_TIMEOUT: words[0] in microseconds
  } payload;
};
static_assert(sizeof(PerfDcvsConfig) == 64, "DCVS payload is sixteen words");
static_assert(sizeof(PerfPowerConfig) == 68, "power config record is 68 bytes");

struct PerfMemoryConfig {
  uint32_t option;
  uint32_t value;
};
static_assert(sizeof(PerfMemoryConfig) == 8, "memory config record is 8 bytes");

// Power modes and voltage corners, as the backend numbers them.
enum PerfPowerMode : uint32_t {
  PERF_POWER_MODE_ADJUST_UP_DOWN = 1,
  PERF_POWER_MODE_ADJUST_ONLY_UP = 2,
  PERF_POWER_MODE_POWER_SAVER = 4,
  PERF_POWER_MODE_POWER_SAVER_AGGRESSIVE = 8,
  PERF_POWER_MODE_PERFORMANCE = 16,
  PERF_POWER_MODE_DUTY_CYCLE = 32,
};

enum PerfVoltageCorner : uint32_t {
  PERF_VCORNER_DISABLE = 0x10,
  PERF_VCORNER_MIN = 0x20,
  PERF_VCORNER_SVS2 = 0x30,
  PERF_VCORNER_SVS = 0x40,
  PERF_VCORNER_SVS_PLUS = 0x50,
  PERF_VCORNER_NOM = 0x60,
  PERF_VCORNER_NOM_PLUS = 0x70,
  PERF_VCORNER_TURBO = 0x80,
  PERF_VCORNER_TURBO_PLUS = 0x90,
  PERF_VCORNER_TURBO_L2 = 0x92,
  PERF_VCORNER_TURBO_L3 = 0x93,
  PERF_VCORNER_MAX = 0xA0,
};

// The fixed DCVS votes other than the per-profile vote up.
enum class DcvsVote {
  Release,           // back to a low corner, DCVS on in power-saver mode
  ReleaseToMinimum,  // the same at the minimum corner
  ReleaseToOff,      // the same with the corners disabled
  DcvsOn,
  DcvsOff,
};

PerfPowerConfig fixedDcvsRecord(DcvsVote vote, uint32_t powerConfigId);

// The vote up of a performance profile (raise the corners, DCVS off). False
// for a profile that has no vote of its own (default, system settings,
// custom and values outside the profile list).
bool voteUpRecord(int32_t perfProfile, uint32_t powerConfigId, PerfPowerConfig* record);

// The custom profile's records: the start record votes in performance mode
// with the "start" corners, the done record in the configured power mode
// with the "done" corners.
PerfPowerConfig customStartRecord(const DcvsControlSettings& settings, uint32_t powerConfigId);
PerfPowerConfig customDoneRecord(const DcvsControlSettings& settings, uint32_t powerConfigId);

PerfPowerConfig ktuTimeoutRecord(uint32_t timeoutUs);

// The single memory config the driver sets for its core.
PerfMemoryConfig defaultMemoryConfig();

}  // namespace ume::mox
