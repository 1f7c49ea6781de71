/*
 * Builds the records of PerfPowerConfig.hpp from layered helpers. Each record starts zeroed with
 * only its option set. A DCVS switch adds the enable flag and power mode, and a full vote adds
 * sleep latency and the bus and core corners. The public builders choose the values: fixed
 * releases and switches, the per-profile vote up from a table, the custom start and done records
 * from DcvsControlSettings, the matrix-unit timeout and the memory config. Each returns its record
 * by value and keeps nothing between calls.
 */
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfPowerConfig.hpp"

#include <cstring>

namespace ume::mox {

namespace {

// The vote up of each profile: sleep latency and the one corner used for
// every bus and core corner.
struct ProfileVote {
  // The profile number voteUpRecord matches; a number absent from the table gets no vote.
  int32_t perfProfile;
  uint32_t sleepLatency;
  uint32_t corner;
};

// clang-format off
constexpr ProfileVote kProfileVotes[] = {
    {0, 1000, PERF_VCORNER_NOM},         // low_balanced
    {1, 1000, PERF_VCORNER_NOM_PLUS},    // balanced
    {3, 100, PERF_VCORNER_TURBO},        // high_performance
    {4, 100, PERF_VCORNER_TURBO},        // sustained_high_performance
    {5, 40, PERF_VCORNER_MAX},           // burst
    {6, 1000, PERF_VCORNER_DISABLE},     // extreme_power_saver
    {7, 1000, PERF_VCORNER_SVS2},        // low_power_saver
    {8, 1000, PERF_VCORNER_SVS},         // power_saver
    {9, 1000, PERF_VCORNER_SVS_PLUS},    // high_power_saver
};
// clang-format on

// Sleep latency of every release vote.
constexpr uint32_t kReleaseSleepLatency = 2000;
// The memory config value the backend expects for its default memory setup.
constexpr uint32_t kDefaultMemoryConfigValue = 0x02000000;

// The min, target and max corners of one group, bus or core.
struct Corners {
  uint32_t min;
  uint32_t target;
  uint32_t max;
};

PerfPowerConfig emptyRecord(uint32_t option) {
  PerfPowerConfig record;
  // Zeroing all 64 payload bytes leaves every "Set" flag a builder does not write at 0, so that
  // field does not count.
  std::memset(&record, 0, sizeof record);
  record.option = option;
  return record;
}

PerfPowerConfig dcvsSwitch(uint32_t powerConfigId, uint32_t dcvsEnable, uint32_t powerMode) {
  // Marks only the enable flag as set; latency, sleep-disable and both corner groups stay unset.
  PerfPowerConfig record = emptyRecord(PERF_POWER_CONFIG_OPTION_DCVS);
  PerfDcvsConfig& dcvs = record.payload.dcvs;
  dcvs.powerConfigId = powerConfigId;
  dcvs.dcvsEnableSet = 1;
  dcvs.dcvsEnable = dcvsEnable;
  dcvs.powerMode = powerMode;
  return record;
}

// A DCVS record that also sets the sleep latency and both corner groups.
PerfPowerConfig dcvsVote(uint32_t powerConfigId, uint32_t dcvsEnable, uint32_t powerMode, uint32_t sleepLatency,
                         Corners bus, Corners core) {
  PerfPowerConfig record = dcvsSwitch(powerConfigId, dcvsEnable, powerMode);
  PerfDcvsConfig& dcvs = record.payload.dcvs;
  dcvs.sleepLatencySet = 1;
  dcvs.sleepLatency = sleepLatency;
  dcvs.busParamsSet = 1;
  dcvs.busVoltageCornerMin = bus.min;
  dcvs.busVoltageCornerTarget = bus.target;
  dcvs.busVoltageCornerMax = bus.max;
  dcvs.coreParamsSet = 1;
  dcvs.coreVoltageCornerMin = core.min;
  dcvs.coreVoltageCornerTarget = core.target;
  dcvs.coreVoltageCornerMax = core.max;
  return record;
}

PerfPowerConfig releaseVote(uint32_t powerConfigId, Corners corners) {
  // Every release has DCVS on, power-saver mode, a latency of 2000 and the same corners for bus
  // and core.
  return dcvsVote(powerConfigId, 1, PERF_POWER_MODE_POWER_SAVER, kReleaseSleepLatency, corners, corners);
}

PerfPowerConfig customRecord(const DcvsControlSettings& settings, uint32_t powerConfigId, uint32_t powerMode,
                             uint32_t VoltageCornerPair::*phase) {
  // phase selects either the start or the done half of each VoltageCornerPair. One function thus
  // reads the six corners for either record; for example, &VoltageCornerPair::done reads
  // settings.busVoltageCornerMin.done.
  const Corners bus{settings.busVoltageCornerMin.*phase, settings.busVoltageCornerTarget.*phase,
                    settings.busVoltageCornerMax.*phase};
  const Corners core{settings.coreVoltageCornerMin.*phase, settings.coreVoltageCornerTarget.*phase,
                     settings.coreVoltageCornerMax.*phase};
  PerfPowerConfig record =
      dcvsVote(powerConfigId, 1, powerMode, static_cast<uint32_t>(settings.sleepLatencyMs), bus, core);
  // Only the custom records set the sleep-disable field.
  record.payload.dcvs.sleepDisableSet = 1;
  record.payload.dcvs.sleepDisable = static_cast<uint32_t>(settings.sleepDisableMs);
  return record;
}

}  // namespace

PerfPowerConfig fixedDcvsRecord(DcvsVote vote, uint32_t powerConfigId) {
  switch (vote) {
    case DcvsVote::Release: return releaseVote(powerConfigId, {PERF_VCORNER_SVS2, PERF_VCORNER_SVS, PERF_VCORNER_SVS});
    case DcvsVote::ReleaseToMinimum:
      return releaseVote(powerConfigId, {PERF_VCORNER_MIN, PERF_VCORNER_MIN, PERF_VCORNER_MIN});
    case DcvsVote::ReleaseToOff:
      return releaseVote(powerConfigId, {PERF_VCORNER_DISABLE, PERF_VCORNER_DISABLE, PERF_VCORNER_DISABLE});
    case DcvsVote::DcvsOn: return dcvsSwitch(powerConfigId, 1, PERF_POWER_MODE_ADJUST_UP_DOWN);
    case DcvsVote::DcvsOff: return dcvsSwitch(powerConfigId, 0, PERF_POWER_MODE_ADJUST_UP_DOWN);
  }
  // Reached only by a value outside the enum, which gets the DcvsOn record.
  return dcvsSwitch(powerConfigId, 1, PERF_POWER_MODE_ADJUST_UP_DOWN);
}

bool voteUpRecord(int32_t perfProfile, uint32_t powerConfigId, PerfPowerConfig* record) {
  // Linear search where the first match wins. Profile 5 gives latency 40 and PERF_VCORNER_MAX for
  // all six corners, DCVS disabled, in performance mode.
  for (const ProfileVote& vote : kProfileVotes) {
    if (vote.perfProfile != perfProfile) continue;
    const Corners corners{vote.corner, vote.corner, vote.corner};
    *record = dcvsVote(powerConfigId, 0, PERF_POWER_MODE_PERFORMANCE, vote.sleepLatency, corners, corners);
    return true;
  }
  // *record is left untouched on false.
  return false;
}

PerfPowerConfig customStartRecord(const DcvsControlSettings& settings, uint32_t powerConfigId) {
  return customRecord(settings, powerConfigId, PERF_POWER_MODE_PERFORMANCE, &VoltageCornerPair::start);
}

PerfPowerConfig customDoneRecord(const DcvsControlSettings& settings, uint32_t powerConfigId) {
  // The done record takes settings.powerMode as it is, without a check against PerfPowerMode.
  return customRecord(settings, powerConfigId, settings.powerMode, &VoltageCornerPair::done);
}

PerfPowerConfig ktuTimeoutRecord(uint32_t timeoutUs) {
  PerfPowerConfig record = emptyRecord(PERF_POWER_CONFIG_OPTION_KTU_TIMEOUT);
  // The timeout goes in the first word; the other fifteen stay zero.
  record.payload.words[0] = timeoutUs;
  return record;
}

// Option 1 with the backend's default memory value.
PerfMemoryConfig defaultMemoryConfig() { return PerfMemoryConfig{1, kDefaultMemoryConfigValue}; }

}  // namespace ume::mox
