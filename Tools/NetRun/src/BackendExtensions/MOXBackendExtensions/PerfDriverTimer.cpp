/*
 * Implements the one-shot timer as a state machine guarded by one mutex and one condition
 * variable. Callers post a command (arm, cancel or exit) and notify. The worker in threadMain
 * turns each command into a state change and notifies back. After create, only the worker changes
 * m_state, so callers either read it or queue a command and wait for its confirmation. create must
 * come first; the callback runs in the firing state with the lock released.
 */
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfDriverTimer.hpp"

#include <chrono>
#include <system_error>

namespace ume::mox {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Steady-clock nanoseconds, so a deadline does not move when the wall clock is set.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The inverse of nowNs. wait_until needs the clock's own time_point, hence the cast to its
// duration.
SteadyClock::time_point timePointOf(int64_t ns) {
  return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

// Joins the worker so threadMain never runs on a destroyed object.
PerfDriverTimer::~PerfDriverTimer() { release(); }

bool PerfDriverTimer::create(Callback callback, void* context) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The callback is stored even when a worker already exists, so a second create replaces the
  // callback and still returns false.
  m_callback = callback;
  m_context = context;
  if (m_state != STATE_NO_THREAD) return false;
  m_state = STATE_STARTING;
  try {
    // Starting the thread can throw; the state goes back so that a later create may try again.
    m_worker = std::thread(&PerfDriverTimer::threadMain, this);
  } catch (const std::system_error&) {
    m_state = STATE_NO_THREAD;
    return false;
  }
  // The worker leaves STARTING under this mutex, so on return the timer is idle and an immediate
  // start is accepted.
  m_changed.wait(lock, [this] { return m_state != STATE_STARTING; });
  return true;
}

bool PerfDriverTimer::start(uint32_t microseconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An arm the worker has not taken yet counts as counting already.
  if (m_state != STATE_IDLE || m_command == COMMAND_ARM) return false;
  m_startNs = nowNs();
  // The microseconds are widened before multiplying, so even 0xFFFFFFFF cannot overflow. For
  // example, start(2500) at 10,000,000 ns gives a deadline of 12,500,000 ns.
  m_deadlineNs = m_startNs + static_cast<int64_t>(microseconds) * 1000;
  m_command = COMMAND_ARM;
  m_cancelWait = false;
  m_changed.notify_all();
  return true;
}

bool PerfDriverTimer::stop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_state == STATE_NO_THREAD) return false;
  // This also replaces an arm the worker has not taken, and it is posted while idle or firing too.
  // The worker takes it at its next wait, so the confirmation always comes from the worker.
  m_command = COMMAND_CANCEL;
  m_cancelWait = true;
  m_changed.notify_all();
  // A start that overtakes this stop (it clears m_cancelWait) or a release
  // also ends the wait.
  m_changed.wait(lock, [this] { return (m_state == STATE_IDLE && !m_cancelWait) || m_state == STATE_NO_THREAD; });
  return true;
}

uint32_t PerfDriverTimer::getRemainingTimeUs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  switch (m_state) {
    case STATE_TIMING: break;
    case STATE_IDLE:
      if (m_command == COMMAND_ARM) break;
      return 0;
    case STATE_FIRING: return 0;
    case STATE_STARTING:
    case STATE_NO_THREAD: return kNoTimer;
  }
  // The worker may not have noticed a deadline that has just passed.
  const int64_t remainingNs = m_deadlineNs - nowNs();
  // Truncates, so 2,999 ns left reads as 2 us. The deadline is at most 0xFFFFFFFF us ahead, so the
  // quotient fits 32 bits.
  return remainingNs <= 0 ? 0 : static_cast<uint32_t>(remainingNs / 1000);
}

void PerfDriverTimer::release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Never created or already released: a second release, or the destructor after release, does
    // nothing.
    if (!m_worker.joinable()) return;
    // Replaces any pending command. The worker sees it at its next wait, whether idle or timing,
    // or after a running callback returns.
    m_command = COMMAND_EXIT;
    m_changed.notify_all();
  }
  // Joined outside the lock, because the worker needs the mutex to take the command.
  m_worker.join();
}

PerfDriverTimer::State PerfDriverTimer::state() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

void PerfDriverTimer::threadMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The first step under the lock; this wakes create.
  m_state = STATE_IDLE;
  m_changed.notify_all();
  for (;;) {
    if (m_state == STATE_IDLE) {
      m_changed.wait(lock, [this] { return m_command != COMMAND_NONE; });
      if (m_command == COMMAND_ARM) {
        m_command = COMMAND_NONE;
        m_state = STATE_TIMING;
        continue;
      }
    } else {  // STATE_TIMING
      // False only when the deadline passed with no command posted.
      const bool commanded =
          m_changed.wait_until(lock, timePointOf(m_deadlineNs), [this] { return m_command != COMMAND_NONE; });
      if (!commanded) {
        m_state = STATE_FIRING;
        // Copied under the lock before unlocking, so a concurrent create cannot mix one call's
        // callback with another's context.
        const Callback callback = m_callback;
        void* const context = m_context;
        lock.unlock();
        if (callback != nullptr) callback(context);
        lock.lock();
        // A stop whose cancel is still pending keeps waiting here until the cancel branch clears
        // m_cancelWait.
        m_state = STATE_IDLE;
        m_changed.notify_all();
        continue;
      }
    }
    // A cancel or exit command (an arm is only accepted while idle).
    if (m_command == COMMAND_CANCEL) {
      m_command = COMMAND_NONE;
      m_cancelWait = false;
      m_state = STATE_IDLE;
      m_changed.notify_all();
    } else if (m_command == COMMAND_EXIT) {
      m_command = COMMAND_NONE;
      m_state = STATE_NO_THREAD;
      m_changed.notify_all();
      return;
    }
  }
}

}  // namespace ume::mox
