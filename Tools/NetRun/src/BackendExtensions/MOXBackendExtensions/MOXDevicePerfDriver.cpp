// The driver's life cycle, its settings, the reporting of events and the
// voting thread. The votes themselves are in MOXDevicePerfDriverVotes.cpp.
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXDevicePerfDriver.hpp"

#include <new>
#include <system_error>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxPerfInfrastructure.hpp"
#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::mox {

using tools::netrun::extensionLog;
using Lock = std::lock_guard<std::mutex>;

MOXDevicePerfDriver::MOXDevicePerfDriver(uint32_t sustainWindowUs) : m_sustainWindowUs(sustainWindowUs) {}

MOXDevicePerfDriver::~MOXDevicePerfDriver() {
  {
    Lock lock(m_wakeMutex);
    m_signalled = true;
    m_stopRequested = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
  std::unique_ptr<PerfDriverTimer> timer;
  {
    Lock lock(m_mutex);
    timer = std::move(m_perfDriverTimer);
    m_initialized = false;
  }
  // Joins the worker; a callback still running only touches the wake-up
  // members, which outlive this.
  if (timer) timer->release();
}

bool MOXDevicePerfDriver::initialize(void* backendModuleHandle) {
  if (initialized()) return true;
  UmeInterface_t provider{};
  if (!bindMoxProvider(backendModuleHandle, &provider)) return false;
  {
    Lock lock(m_mutex);
    m_interface = provider;
  }
  if (!createPerfDriverTimer()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Failed to create perfdriver timer.");
    return false;
  }
  if (!startVotingThread()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Start Voting Thread initialization failed!");
    std::unique_ptr<PerfDriverTimer> timer;
    {
      Lock lock(m_mutex);
      timer = std::move(m_perfDriverTimer);
    }
    timer->release();
    return false;
  }
  Lock lock(m_mutex);
  m_initialized = true;
  return true;
}

bool MOXDevicePerfDriver::createPerfDriverTimer() {
  std::unique_ptr<PerfDriverTimer> timer(new (std::nothrow) PerfDriverTimer());
  if (!timer) {
    extensionLog(UME_LOG_LEVEL_ERROR, "m_perfDriverTimer is nullptr. Skipping creation of perf driver timer");
    return false;
  }
  if (!timer->create(&MOXDevicePerfDriver::onTimerExpired, this)) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Failed to create perf driver timer.");
    return false;
  }
  // The earlier timer, if any, is released (its worker joined) outside the
  // driver's mutex.
  {
    Lock lock(m_mutex);
    m_perfDriverTimer.swap(timer);
  }
  return true;
}

bool MOXDevicePerfDriver::startVotingThread() {
  if (m_thread.joinable()) return true;
  {
    Lock lock(m_wakeMutex);
    m_signalled = false;
    m_stopRequested = false;
  }
  try {
    m_thread = std::thread(&MOXDevicePerfDriver::perfDriverThreadFuncSignal, this);
  } catch (const std::system_error&) {
    extensionLog(UME_LOG_LEVEL_ERROR, "m_thread is nullptr. Failed to start perf driver voting thread!");
    return false;
  }
  return true;
}

void MOXDevicePerfDriver::setPerfProfile(int32_t perfProfile) {
  using namespace tools::netrun;
  extensionLog(UME_LOG_LEVEL_INFO, "Perf Profile: %d", perfProfile);
  Lock lock(m_mutex);
  m_perfProfile = perfProfile;
  // The remote-call polling time these profiles would ask for; it is kept
  // but not sent on this platform.
  const bool polls = perfProfile == PERF_PROFILE_HIGH_PERFORMANCE ||
                     perfProfile == PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE || perfProfile == PERF_PROFILE_BURST;
  m_rpcPollingTime = polls ? 9999 : 0;
}

void MOXDevicePerfDriver::setDspArch(uint32_t dspArch) { store(m_dspArch, dspArch); }

void MOXDevicePerfDriver::setRpcControlLatency(int32_t latency) {
  extensionLog(UME_LOG_LEVEL_INFO, "Key: rpc_control_latency, Value: %d", latency);
  store(m_rpcControlLatency, latency);
}

void MOXDevicePerfDriver::setRpcPollingTime(int32_t pollingTime) {
  extensionLog(UME_LOG_LEVEL_INFO, "Key: rpc_polling_time, Value: %d", pollingTime);
  store(m_rpcPollingTime, pollingTime);
}

void MOXDevicePerfDriver::setDeviceId(uint32_t deviceId) { store(m_deviceId, deviceId); }

void MOXDevicePerfDriver::setCoreId(uint32_t coreId) { store(m_coreId, coreId); }

void MOXDevicePerfDriver::setKtuTimeoutUs(int32_t timeoutUs) {
  extensionLog(UME_LOG_LEVEL_INFO, "Key: ktu_timeout_us, Value: %dus", timeoutUs);
  store(m_ktuTimeoutUs, timeoutUs);
}

void MOXDevicePerfDriver::setUseClientContext(bool useClientContext) { store(m_useClientContext, useClientContext); }

void MOXDevicePerfDriver::setDcvsControl(const DcvsControlSettings& settings) { store(m_dcvsControl, settings); }

int32_t MOXDevicePerfDriver::perfProfile() { return load(m_perfProfile); }

int32_t MOXDevicePerfDriver::rpcControlLatency() { return load(m_rpcControlLatency); }

int32_t MOXDevicePerfDriver::rpcPollingTime() { return load(m_rpcPollingTime); }

uint32_t MOXDevicePerfDriver::powerConfigId() { return load(m_powerConfigId); }

bool MOXDevicePerfDriver::powerConfigIdValid() { return load(m_powerConfigIdValid); }

bool MOXDevicePerfDriver::initialized() { return load(m_initialized); }

bool MOXDevicePerfDriver::setState(uint32_t events, bool asynchronous) {
  {
    // The pending check belongs under the lock: the voting thread clears
    // bits while this thread reads them.
    Lock lock(m_mutex);
    if ((m_eventBitMask & events) != 0) return true;
    m_eventBitMask = static_cast<uint8_t>(m_eventBitMask | events);
    if (!asynchronous) {
      if (!perfDriverStateUpdate()) {
        extensionLog(UME_LOG_LEVEL_ERROR, "Sync call perfDriverStateUpdate() failed to update state: %d",
                     static_cast<int>(events));
      }
      return true;
    }
  }
  wakeVotingThread();
  return true;
}

void MOXDevicePerfDriver::wakeVotingThread() {
  {
    Lock lock(m_wakeMutex);
    if (m_stopRequested) return;
    m_signalled = true;
  }
  m_wake.notify_one();
}

void MOXDevicePerfDriver::onTimerExpired(void* context) {
  auto* driver = static_cast<MOXDevicePerfDriver*>(context);
  // Never the driver's mutex here: its holder may be waiting in
  // PerfDriverTimer::stop for this callback to return. The voting thread
  // folds the expiry into the mask. An expiry that is still pending
  // swallows this one.
  if (driver->m_timerExpired.exchange(true)) return;
  driver->wakeVotingThread();
}

void MOXDevicePerfDriver::perfDriverThreadFuncSignal() {
  for (;;) {
    {
      std::unique_lock<std::mutex> wakeLock(m_wakeMutex);
      m_wake.wait(wakeLock, [this] { return m_signalled; });
      // Cleared before the update, so that a report made while it runs
      // brings another round.
      m_signalled = false;
      if (m_stopRequested) return;
    }
    Lock lock(m_mutex);
    if (m_timerExpired.exchange(false)) m_eventBitMask |= kTimerExpiredBit;
    const uint8_t mask = m_eventBitMask;
    if (!perfDriverStateUpdate()) {
      extensionLog(UME_LOG_LEVEL_ERROR, "perfDriverThreadFuncSignal() perf set state failed for m_eventBitMask = %d",
                   static_cast<int>(mask));
    }
  }
}

}  // namespace ume::mox
