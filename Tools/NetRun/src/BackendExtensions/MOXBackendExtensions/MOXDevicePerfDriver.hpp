// Turns the graph life-cycle events that the extension's hooks report into
// power votes for one tensor-accelerator device.
//
// Events collect in a bit mask. A synchronous report is applied on the
// reporting thread before setState returns; an asynchronous one by the
// driver's voting thread. The sustained and burst profiles keep their vote
// for a while after an inference (a one-shot PerfDriverTimer), so that
// inferences close to each other are not slowed by a vote that goes down
// and up again.
//
// Locks, in the order they may be taken: the driver's mutex (mask, flags
// and settings; every update runs under it), then the timer's mutex or the
// extension-wide performance mutex (every call into the backend's
// performance infrastructure). The wake-up mutex of the voting thread is
// never held together with another lock. The timer's callback takes only
// the wake-up mutex: a driver holding its mutex may wait in
// PerfDriverTimer::stop for a callback that is running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/DcvsControlSettings.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfDriverTimer.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfPowerConfig.hpp"
#include "api/UmeInterface.h"

namespace ume::mox {

// The handling of one event by a profile; defined with the vote tables.
enum class PerfVoteAction : uint8_t;
struct PerfEventStep;

class MOXDevicePerfDriver {
public:
  // How long the sustained and burst profiles keep their vote after an
  // inference, and the matrix-unit timeout the backend uses unless told
  // otherwise (it is not sent).
  static constexpr uint32_t kSustainWindowUs = 300000;
  static constexpr int32_t kDefaultKtuTimeoutUs = 300000;
  // The mask bit of a timer expiry, beside the PerfGraphState bits.
  static constexpr uint8_t kTimerExpiredBit = 0x80;

  // sustainWindowUs: the hold time of the sustained and burst profiles;
  // only tests that provoke races with the timer shorten it.
  explicit MOXDevicePerfDriver(uint32_t sustainWindowUs = kSustainWindowUs);
  MOXDevicePerfDriver(const MOXDevicePerfDriver&) = delete;
  MOXDevicePerfDriver& operator=(const MOXDevicePerfDriver&) = delete;
  // Ends the voting thread and the timer. The power config id is left to
  // the owner (destroyPowerConfigId).
  ~MOXDevicePerfDriver();

  // Binds to the backend's provider record, creates the timer and starts
  // the voting thread. True at once after an earlier success.
  bool initialize(void* backendModuleHandle);

  void setPerfProfile(int32_t perfProfile);
  void setDspArch(uint32_t dspArch);
  void setRpcControlLatency(int32_t latency);
  void setRpcPollingTime(int32_t pollingTime);
  void setDeviceId(uint32_t deviceId);
  void setCoreId(uint32_t coreId);
  void setKtuTimeoutUs(int32_t timeoutUs);
  void setUseClientContext(bool useClientContext);
  void setDcvsControl(const DcvsControlSettings& settings);

  // Reports PerfGraphState bits. Always true: a report of a bit that is
  // still pending is dropped, and a failed vote is only logged.
  bool setState(uint32_t events, bool asynchronous);

  bool createPowerConfigId();
  bool destroyPowerConfigId();
  bool setMemoryConfig();
  // Sends the matrix-unit timeout when it is not the backend's default.
  bool applyKtuTimeout();

  int32_t perfProfile();
  int32_t rpcControlLatency();
  int32_t rpcPollingTime();
  uint32_t powerConfigId();
  bool powerConfigIdValid();
  bool initialized();

private:
  // Settings are read by the voting thread: they are stored and read under
  // the driver's mutex.
  template <typename T>
  void store(T& member, const T& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    member = value;
  }
  template <typename T>
  T load(const T& member) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return member;
  }

  bool createPerfDriverTimer();
  bool startVotingThread();
  void perfDriverThreadFuncSignal();
  void wakeVotingThread();
  static void onTimerExpired(void* driver);

  // The rest run with m_mutex held.
  bool perfDriverStateUpdate();
  // Each takes the running result and returns the new one.
  bool applyStep(const PerfEventStep& step, bool result);
  bool sendSteps(bool result, PerfVoteAction first, PerfVoteAction then);
  bool send(PerfVoteAction action);
  bool setProfilePowerConfig();
  bool setPowerConfig(const PerfPowerConfig& record);
  bool destroyPowerConfigIdLocked();
  // Whether bit is pending; clears it.
  bool takeBit(uint8_t bit);
  // Starts the count to the release after an inference.
  void armReleaseTimer();

  const uint32_t m_sustainWindowUs;
  UmeInterface_t m_interface{};

  std::mutex m_mutex;
  int32_t m_perfProfile = 2;
  int32_t m_rpcControlLatency = 100;
  int32_t m_rpcPollingTime = 0;
  uint32_t m_powerConfigId = 0;
  int32_t m_ktuTimeoutUs = kDefaultKtuTimeoutUs;
  uint32_t m_deviceId = 0;
  uint32_t m_coreId = 0;
  uint32_t m_dspArch = 0;
  bool m_powerConfigIdValid = false;
  uint8_t m_eventBitMask = 0;
  bool m_inferenceActive = false;
  bool m_initialized = false;
  bool m_timerArmed = false;  // set by the first inference done, never cleared
  bool m_useClientContext = true;
  DcvsControlSettings m_dcvsControl;

  std::unique_ptr<PerfDriverTimer> m_perfDriverTimer;
  // Set by the timer's callback, folded into the mask by the voting thread.
  std::atomic<bool> m_timerExpired{false};

  std::thread m_thread;
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  bool m_signalled = false;      // guarded by m_wakeMutex
  bool m_stopRequested = false;  // guarded by m_wakeMutex
};

}  // namespace ume::mox
