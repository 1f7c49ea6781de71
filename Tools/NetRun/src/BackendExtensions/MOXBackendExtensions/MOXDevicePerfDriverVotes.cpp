// What the driver sends to the backend's performance infrastructure: the
// handling of each pending event per performance profile, the power config
// id, the memory config and the matrix-unit timeout.
#include <utility>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXDevicePerfDriver.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxPerfInfrastructure.hpp"
#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::mox {

using namespace tools::netrun;
using Lock = std::lock_guard<std::mutex>;

namespace {

// The architecture whose remote-call layer holds a default vote of its own.
constexpr uint32_t kDefaultVoteDspArch = 24;

}  // namespace

enum class PerfVoteAction : uint8_t {
  None,
  VoteUp,
  Release,
  ReleaseToMinimum,
  ReleaseToOff,
  DcvsOn,
  DcvsOff,
  CustomStart,
  CustomDone,
  // Sustained and burst profiles.
  ArmReleaseTimer,  // inference done: release later, unless another inference comes
  HoldOrVoteUp,     // a pending release is cancelled, else vote up
  ReleaseWhenIdle,  // the release timer expired
};

// The handling of one event bit: first, then (only when first succeeded).
struct PerfEventStep {
  uint8_t bit;
  PerfVoteAction first;
  PerfVoteAction then;
};

namespace {

using Action = PerfVoteAction;
using EventStep = PerfEventStep;

// Every table lists the bits in the order they are handled.
// clang-format off
constexpr EventStep kBalancedSteps[] = {
    {GRAPH_INFERENCE_DONE, Action::Release, Action::None},
    {GRAPH_INFERENCE_START, Action::VoteUp, Action::None},
    {GRAPH_INIT_DONE, Action::Release, Action::None},
    {GRAPH_INIT_START, Action::VoteUp, Action::None},
    {GRAPH_DEINIT_DONE, Action::ReleaseToMinimum, Action::None},
    {GRAPH_DEINIT_START, Action::ReleaseToMinimum, Action::None},
};

constexpr EventStep kHighPerformanceSteps[] = {
    {GRAPH_INFERENCE_DONE, Action::Release, Action::DcvsOn},
    {GRAPH_INFERENCE_START, Action::VoteUp, Action::DcvsOff},
    {GRAPH_INIT_DONE, Action::Release, Action::DcvsOn},
    {GRAPH_INIT_START, Action::VoteUp, Action::DcvsOff},
    {GRAPH_DEINIT_DONE, Action::ReleaseToMinimum, Action::DcvsOn},
    {GRAPH_DEINIT_START, Action::VoteUp, Action::DcvsOff},
};

constexpr EventStep kSustainedSteps[] = {
    {GRAPH_INFERENCE_DONE, Action::ArmReleaseTimer, Action::None},
    {GRAPH_INFERENCE_START, Action::HoldOrVoteUp, Action::DcvsOff},
    {GRAPH_INIT_DONE, Action::Release, Action::DcvsOn},
    {GRAPH_INIT_START, Action::VoteUp, Action::DcvsOff},
    {GRAPH_DEINIT_DONE, Action::ReleaseToMinimum, Action::DcvsOn},
    {GRAPH_DEINIT_START, Action::HoldOrVoteUp, Action::DcvsOff},
    {MOXDevicePerfDriver::kTimerExpiredBit, Action::ReleaseWhenIdle, Action::DcvsOn},
};

constexpr EventStep kExtremePowerSaverSteps[] = {
    {GRAPH_INFERENCE_DONE, Action::ReleaseToOff, Action::None},
    {GRAPH_INFERENCE_START, Action::VoteUp, Action::None},
    {GRAPH_INIT_DONE, Action::ReleaseToOff, Action::None},
    {GRAPH_INIT_START, Action::VoteUp, Action::None},
    {GRAPH_DEINIT_DONE, Action::ReleaseToOff, Action::None},
    {GRAPH_DEINIT_START, Action::ReleaseToOff, Action::None},
};

constexpr EventStep kPowerSaverSteps[] = {
    {GRAPH_INFERENCE_DONE, Action::ReleaseToMinimum, Action::None},
    {GRAPH_INFERENCE_START, Action::VoteUp, Action::None},
    {GRAPH_INIT_DONE, Action::ReleaseToMinimum, Action::None},
    {GRAPH_INIT_START, Action::VoteUp, Action::None},
    {GRAPH_DEINIT_DONE, Action::ReleaseToMinimum, Action::None},
    {GRAPH_DEINIT_START, Action::ReleaseToMinimum, Action::None},
};

// The "then" records are sent only when the configuration keeps DCVS off.
constexpr EventStep kCustomSteps[] = {
    {GRAPH_INFERENCE_DONE, Action::CustomDone, Action::DcvsOn},
    {GRAPH_INFERENCE_START, Action::CustomStart, Action::DcvsOff},
    {GRAPH_INIT_DONE, Action::CustomDone, Action::DcvsOn},
    {GRAPH_INIT_START, Action::CustomStart, Action::DcvsOff},
    {GRAPH_DEINIT_DONE, Action::CustomDone, Action::DcvsOn},
    {GRAPH_DEINIT_START, Action::CustomStart, Action::DcvsOff},
};
// clang-format on

template <size_t N>
constexpr std::pair<const EventStep*, size_t> steps(const EventStep (&table)[N]) {
  return {table, N};
}

}  // namespace

bool MOXDevicePerfDriver::perfDriverStateUpdate() {
  std::pair<const EventStep*, size_t> table{nullptr, 0};
  switch (m_perfProfile) {
    case PERF_PROFILE_LOW_BALANCED:
    case PERF_PROFILE_BALANCED: table = steps(kBalancedSteps); break;
    case PERF_PROFILE_DEFAULT:
    case PERF_PROFILE_SYSTEM_SETTINGS:
    case PERF_PROFILE_UNNAMED:
      // No vote, and the bits stay in the mask: later reports return at once.
      return true;
    case PERF_PROFILE_HIGH_PERFORMANCE: table = steps(kHighPerformanceSteps); break;
    case PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE:
    case PERF_PROFILE_BURST: table = steps(kSustainedSteps); break;
    case PERF_PROFILE_EXTREME_POWER_SAVER: table = steps(kExtremePowerSaverSteps); break;
    case PERF_PROFILE_LOW_POWER_SAVER:
    case PERF_PROFILE_POWER_SAVER:
    case PERF_PROFILE_HIGH_POWER_SAVER: table = steps(kPowerSaverSteps); break;
    case PERF_PROFILE_CUSTOM: table = steps(kCustomSteps); break;
    default: extensionLog(UME_LOG_LEVEL_ERROR, "Invalid performance profile %d", m_perfProfile); return false;
  }
  // Once a send fails the remaining sends are skipped, but every pending
  // bit is still taken: a bit left behind would swallow every later report
  // of its event.
  bool result = true;
  for (size_t i = 0; i < table.second; ++i) {
    const EventStep& step = table.first[i];
    if (!takeBit(step.bit)) continue;
    result = applyStep(step, result);
  }
  return result;
}

bool MOXDevicePerfDriver::takeBit(uint8_t bit) {
  if ((m_eventBitMask & bit) == 0) return false;
  m_eventBitMask = static_cast<uint8_t>(m_eventBitMask & ~bit);
  return true;
}

bool MOXDevicePerfDriver::applyStep(const PerfEventStep& step, bool result) {
  // Only the sustained and burst profiles read it; the end of a deinit ends
  // any inference for all of them.
  if (step.bit == GRAPH_DEINIT_DONE) m_inferenceActive = false;
  switch (step.first) {
    case Action::ArmReleaseTimer:
      armReleaseTimer();
      m_timerArmed = true;
      m_inferenceActive = false;
      return result;
    case Action::HoldOrVoteUp: {
      const uint32_t remainingUs =
          m_perfDriverTimer ? m_perfDriverTimer->getRemainingTimeUs() : PerfDriverTimer::kNoTimer;
      if (m_timerArmed && remainingUs > 0 && remainingUs < m_sustainWindowUs) {
        // The release is still pending: cancel it and keep the vote. The
        // count may have expired in the meantime; stop waits for its
        // callback, and the expiry it left is dropped with it.
        m_perfDriverTimer->stop();
        m_timerExpired = false;
        if (step.bit == GRAPH_INFERENCE_START) result = true;
      } else {
        result = sendSteps(result, Action::VoteUp, step.then);
      }
      m_inferenceActive = true;
      return result;
    }
    case Action::ReleaseWhenIdle:
      if (m_inferenceActive) return result;
      return sendSteps(result, Action::Release, step.then);
    case Action::CustomStart:
    case Action::CustomDone: return sendSteps(result, step.first, m_dcvsControl.enableDcvs ? Action::None : step.then);
    default: return sendSteps(result, step.first, step.then);
  }
}

void MOXDevicePerfDriver::armReleaseTimer() {
  if (!m_perfDriverTimer) return;
  // An expiry not folded yet belongs to an earlier count: folded after
  // this, it would release the vote at once and the next inference would
  // then be held at the released vote. It is dropped only once no callback
  // can raise it any more: the worker is idle (its callback has returned)
  // or stop has waited for it. Dropped earlier, a callback still running
  // would raise it again behind the new count.
  if (m_perfDriverTimer->state() == PerfDriverTimer::STATE_IDLE) {
    m_timerExpired = false;
    // An arm the worker has not taken yet keeps its deadline.
    m_perfDriverTimer->start(m_sustainWindowUs);
  } else if (m_perfDriverTimer->getRemainingTimeUs() == 0) {
    // Firing, or its deadline has just passed: its expiry may already have
    // been folded while the inference was active, and without a new count
    // the vote would never come down.
    m_perfDriverTimer->stop();
    m_timerExpired = false;
    m_perfDriverTimer->start(m_sustainWindowUs);
  }
  // A timer still counting keeps its deadline.
}

bool MOXDevicePerfDriver::sendSteps(bool result, PerfVoteAction first, PerfVoteAction then) {
  if (!result || !send(first)) return false;
  return then == Action::None || send(then);
}

bool MOXDevicePerfDriver::send(PerfVoteAction action) {
  switch (action) {
    case Action::VoteUp: return setProfilePowerConfig();
    case Action::Release: return setPowerConfig(fixedDcvsRecord(DcvsVote::Release, m_powerConfigId));
    case Action::ReleaseToMinimum: return setPowerConfig(fixedDcvsRecord(DcvsVote::ReleaseToMinimum, m_powerConfigId));
    case Action::ReleaseToOff: return setPowerConfig(fixedDcvsRecord(DcvsVote::ReleaseToOff, m_powerConfigId));
    case Action::DcvsOn: return setPowerConfig(fixedDcvsRecord(DcvsVote::DcvsOn, m_powerConfigId));
    case Action::DcvsOff: return setPowerConfig(fixedDcvsRecord(DcvsVote::DcvsOff, m_powerConfigId));
    case Action::CustomStart: return setPowerConfig(customStartRecord(m_dcvsControl, m_powerConfigId));
    case Action::CustomDone: return setPowerConfig(customDoneRecord(m_dcvsControl, m_powerConfigId));
    default: return true;
  }
}

bool MOXDevicePerfDriver::setProfilePowerConfig() {
  PerfPowerConfig record;
  if (!voteUpRecord(m_perfProfile, m_powerConfigId, &record)) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Invalid performance profile %d to set power configs", m_perfProfile);
    return false;
  }
  return setPowerConfig(record);
}

bool MOXDevicePerfDriver::setPowerConfig(const PerfPowerConfig& record) {
  Lock performanceLock(moxPerformanceMutex());
  const MoxPerfInfrastructure* infrastructure = lookupPerfInfrastructure(m_interface);
  if (infrastructure == nullptr) return false;
  const PerfPowerConfig* configs[] = {&record, nullptr};
  const Ume_ErrorHandle_t status = infrastructure->setPowerConfig(m_powerConfigId, configs);
  const bool ok = status == UME_SUCCESS;
  extensionLog(ok ? UME_LOG_LEVEL_INFO : UME_LOG_LEVEL_ERROR, "Perf Infra set power config return: [%d]",
               static_cast<int>(status));
  return ok;
}

bool MOXDevicePerfDriver::setMemoryConfig() {
  Lock lock(m_mutex);
  Lock performanceLock(moxPerformanceMutex());
  const MoxPerfInfrastructure* infrastructure = lookupPerfInfrastructure(m_interface);
  if (infrastructure == nullptr) return false;
  const PerfMemoryConfig memoryConfig = defaultMemoryConfig();
  const PerfMemoryConfig* configs[] = {&memoryConfig, nullptr};
  const Ume_ErrorHandle_t status = infrastructure->setMemoryConfig(m_deviceId, m_coreId, configs);
  if (status != UME_SUCCESS) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Perf Infra set memory config return: [%d]", static_cast<int>(status));
    return false;
  }
  extensionLog(UME_LOG_LEVEL_INFO, "Perf Infra set memory config return [%d]", static_cast<int>(status));
  return true;
}

bool MOXDevicePerfDriver::applyKtuTimeout() {
  Lock lock(m_mutex);
  if (m_ktuTimeoutUs == kDefaultKtuTimeoutUs) return true;
  if (!setPowerConfig(ktuTimeoutRecord(static_cast<uint32_t>(m_ktuTimeoutUs)))) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Setting KTU timeout interval failed");
    return false;
  }
  return true;
}

bool MOXDevicePerfDriver::createPowerConfigId() {
  Lock lock(m_mutex);
  if (m_dspArch == kDefaultVoteDspArch) {
    if (!m_useClientContext) {
      extensionLog(UME_LOG_LEVEL_INFO, "Using default Remcall power config ID for voting!");
      return true;
    }
    // Cancel the remote-call layer's default vote (id 0) before voting
    // with an id of our own.
    m_powerConfigId = 0;
    m_powerConfigIdValid = true;
    if (!destroyPowerConfigIdLocked()) {
      extensionLog(UME_LOG_LEVEL_ERROR, "default voting canceling vote failed.");
      extensionLog(UME_LOG_LEVEL_ERROR, "Remcall default vote cancellation failed!");
      return false;
    }
  }
  Lock performanceLock(moxPerformanceMutex());
  const MoxPerfInfrastructure* infrastructure = lookupPerfInfrastructure(m_interface);
  if (infrastructure == nullptr) return false;
  m_powerConfigIdValid = false;
  uint32_t powerConfigId = 0;
  const Ume_ErrorHandle_t status = infrastructure->createPowerConfigId(m_deviceId, m_coreId, &powerConfigId);
  if (status != UME_SUCCESS) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Perf Infra createPowerConfigId return failed: [%d]", static_cast<int>(status));
    return false;
  }
  m_powerConfigId = powerConfigId;
  m_powerConfigIdValid = true;
  return true;
}

bool MOXDevicePerfDriver::destroyPowerConfigId() {
  Lock lock(m_mutex);
  return destroyPowerConfigIdLocked();
}

bool MOXDevicePerfDriver::destroyPowerConfigIdLocked() {
  Lock performanceLock(moxPerformanceMutex());
  if (!m_powerConfigIdValid) return true;
  const MoxPerfInfrastructure* infrastructure = lookupPerfInfrastructure(m_interface);
  if (infrastructure == nullptr) return false;
  const Ume_ErrorHandle_t status = infrastructure->destroyPowerConfigId(m_powerConfigId);
  if (status != UME_SUCCESS) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Perf Infra destroy power config return: [%d]", static_cast<int>(status));
    return false;
  }
  m_powerConfigIdValid = false;
  return true;
}

}  // namespace ume::mox
