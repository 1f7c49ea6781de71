/*
 * Turns a performance profile and a graph event into the power config lists the DSP extension
 * sends. planStateUpdate sorts the profile into a group and picks that group's lists for the
 * event. The caller then builds each list: voteUp looks up the profile and architecture in kVotes,
 * and releaseVote, modeUp, modeDown and saverDown return fixed lists. memoryConfigs builds the
 * memory settings from two configuration values.
 */
#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspPerfVotes.hpp"

namespace ume::dsp {

using tools::netrun::PerfProfile;

namespace {

// One row of the vote-up table: the sleep latency and three voltage corners for a profile,
// optionally tied to one architecture.
struct ProfileVote {
  PerfProfile profile;
  int32_t dspArch;  // 0: any architecture
  uint32_t sleepLatency;
  uint32_t corners[3];
};

// Burst on architecture 21 has no maximum corner; it keeps burst's sleep
// latency and votes turbo.
constexpr ProfileVote kVotes[] = {
    {tools::netrun::PERF_PROFILE_LOW_BALANCED, 0, 1000, {kCornerNom, kCornerNom, kCornerNom}},
    {tools::netrun::PERF_PROFILE_BALANCED, 0, 1000, {kCornerNomPlus, kCornerNomPlus, kCornerNomPlus}},
    {tools::netrun::PERF_PROFILE_HIGH_PERFORMANCE, 0, 100, {kCornerTurbo, kCornerTurbo, kCornerMax}},
    {tools::netrun::PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE, 0, 100, {kCornerTurbo, kCornerTurbo, kCornerMax}},
    {tools::netrun::PERF_PROFILE_BURST, 22, 40, {kCornerMax, kCornerMax, kCornerMax}},
    {tools::netrun::PERF_PROFILE_BURST, 21, 40, {kCornerTurbo, kCornerTurbo, kCornerTurbo}},
    {tools::netrun::PERF_PROFILE_LOW_POWER_SAVER, 0, 1000, {kCornerSvs2, kCornerSvs2, kCornerSvs2}},
    {tools::netrun::PERF_PROFILE_POWER_SAVER, 0, 1000, {kCornerSvs, kCornerSvs, kCornerSvs}},
    {tools::netrun::PERF_PROFILE_HIGH_POWER_SAVER, 0, 1000, {kCornerSvsPlus, kCornerSvsPlus, kCornerSvsPlus}},
};

// NoVotes sends nothing; Invalid covers any profile value outside the named ones.
enum class ProfileGroup { Balanced, HighPerformance, Sustained, PowerSaver, NoVotes, Invalid };

ProfileGroup groupOf(PerfProfile profile) {
  switch (profile) {
    case tools::netrun::PERF_PROFILE_LOW_BALANCED:
    case tools::netrun::PERF_PROFILE_BALANCED: return ProfileGroup::Balanced;
    case tools::netrun::PERF_PROFILE_HIGH_PERFORMANCE: return ProfileGroup::HighPerformance;
    case tools::netrun::PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE:
    // Burst shares the sustained plan, so its vote also stays up between inferences.
    case tools::netrun::PERF_PROFILE_BURST: return ProfileGroup::Sustained;
    case tools::netrun::PERF_PROFILE_LOW_POWER_SAVER:
    case tools::netrun::PERF_PROFILE_POWER_SAVER:
    case tools::netrun::PERF_PROFILE_HIGH_POWER_SAVER: return ProfileGroup::PowerSaver;
    case tools::netrun::PERF_PROFILE_DEFAULT:
    case tools::netrun::PERF_PROFILE_SYSTEM_SETTINGS:
    case tools::netrun::PERF_PROFILE_UNNAMED: return ProfileGroup::NoVotes;
    default: return ProfileGroup::Invalid;
  }
}

// Per group: the lists of a start event (init or inference), of init done
// and of inference done, and the message for any other state.
struct GroupPlan {
  std::vector<VoteListKind> start, initDone, inferenceDone;
  const char* invalidState;
};

// Reached only for the four voting groups, so the default branch serves PowerSaver alone.
const GroupPlan& groupPlan(ProfileGroup group) {
  using K = VoteListKind;
  static const GroupPlan balanced{
      {K::VoteUp}, {K::ReleaseVote}, {K::ReleaseVote}, "Balanced profile update invalid graph state %d"};
  static const GroupPlan highPerformance{{K::VoteUp, K::ModeUp},
                                         {K::ReleaseVote, K::ModeDown},
                                         {K::ReleaseVote, K::ModeDown},
                                         "High Performance profile update invalid graph state %d"};
  // The vote stays up between inferences; only a finalization brings it down.
  static const GroupPlan sustained{{K::VoteUp, K::ModeUp},
                                   {K::ReleaseVote, K::ModeDown},
                                   {},
                                   "Sustained High Performance profile update invalid graph state %d"};
  static const GroupPlan powerSaver{
      {K::VoteUp}, {K::SaverDown}, {K::SaverDown}, "Power Saver profile update invalid graph state %d"};
  switch (group) {
    case ProfileGroup::Balanced: return balanced;
    case ProfileGroup::HighPerformance: return highPerformance;
    case ProfileGroup::Sustained: return sustained;
    default: return powerSaver;
  }
}

}  // namespace

// Falls back to power saving: DCVS disabled, sleep latency 2000, power-saver mode and SVS-level
// corners.
PowerConfigList releaseVote() {
  return {{kPowerOptionDcvsDisable, 1},
          {kPowerOptionSleepLatency, 2000},
          {kPowerOptionPowerMode, kPowerModePowerSaver},
          {kPowerOptionVoltageCorner, kCornerSvs2},
          {kPowerOptionVoltageCorner, kCornerSvs},
          {kPowerOptionVoltageCorner, kCornerSvs}};
}

// modeUp and modeDown differ only in the DCVS flag: 0 here, 1 in modeDown.
PowerConfigList modeUp() { return {{kPowerOptionDcvsDisable, 0}, {kPowerOptionPowerMode, kPowerModeAdjustUpDown}}; }

PowerConfigList modeDown() { return {{kPowerOptionDcvsDisable, 1}, {kPowerOptionPowerMode, kPowerModeAdjustUpDown}}; }

PowerConfigList saverDown() { return {{kPowerOptionDcvsDisable, 1}, {kPowerOptionPowerMode, kPowerModePowerSaver}}; }

bool voteUp(PerfProfile profile, int32_t dspArch, PowerConfigList* list) {
  // The first matching row wins, and a row with dspArch 0 matches any architecture. Example: burst
  // on architecture 21 skips the 22 row and takes the next one, with sleep latency 40 and three
  // turbo corners.
  for (const ProfileVote& vote : kVotes) {
    if (vote.profile != profile || (vote.dspArch != 0 && vote.dspArch != dspArch)) continue;
    *list = {{kPowerOptionDcvsDisable, 0},
             {kPowerOptionSleepLatency, vote.sleepLatency},
             {kPowerOptionPowerMode, kPowerModePerformance},
             {kPowerOptionVoltageCorner, vote.corners[0]},
             {kPowerOptionVoltageCorner, vote.corners[1]},
             {kPowerOptionVoltageCorner, vote.corners[2]}};
    return true;
  }
  // No row fits: the list is left untouched and the caller logs an invalid profile.
  return false;
}

MemoryConfigList memoryConfigs(int32_t memoryGrowSize, int32_t lvrmMb) {
  MemoryConfigList list;
  // Example: grow size 0 and lvrm 512 give one entry, the lvrm one; values that are not positive
  // are dropped before the cast to unsigned.
  if (memoryGrowSize >= 1) list.append({kMemoryOptionGrowSize, static_cast<uint32_t>(memoryGrowSize)});
  if (lvrmMb > 0) list.append({kMemoryOptionLvrmMb, static_cast<uint32_t>(lvrmMb)});
  return list;
}

StateUpdatePlan planStateUpdate(PerfProfile profile, uint32_t state) {
  StateUpdatePlan plan;
  const ProfileGroup group = groupOf(profile);
  // The plan is returned as constructed, with no lists, so nothing is sent and the update
  // succeeds.
  if (group == ProfileGroup::NoVotes) return plan;
  if (group == ProfileGroup::Invalid) {
    plan.valid = false;
    plan.error = "Invalid performance profile %d";
    plan.errorValue = profile;
    return plan;
  }
  const GroupPlan& lists = groupPlan(group);
  switch (state) {
    case tools::netrun::GRAPH_INIT_START:
    // Init start and inference start share the same start lists.
    case tools::netrun::GRAPH_INFERENCE_START: plan.lists = lists.start; break;
    case tools::netrun::GRAPH_INIT_DONE: plan.lists = lists.initDone; break;
    case tools::netrun::GRAPH_INFERENCE_DONE: plan.lists = lists.inferenceDone; break;
    default:
      plan.valid = false;
      plan.error = lists.invalidState;
      // Any other state is refused, and the state is passed as the value for the group's message.
      plan.errorValue = static_cast<int32_t>(state);
  }
  return plan;
}

}  // namespace ume::dsp
