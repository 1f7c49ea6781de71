// A one-shot timer with a worker thread of its own, used by the performance
// driver to delay the release of a vote after an inference. The callback
// runs on the worker without the timer's lock, so it may take other locks;
// start, stop and getRemainingTimeUs may be called with other locks held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ume::mox {

class PerfDriverTimer {
public:
  using Callback = void (*)(void* context);

  enum State : uint32_t {
    STATE_STARTING = 0,
    STATE_IDLE = 1,
    STATE_TIMING = 2,
    STATE_FIRING = 3,
    STATE_NO_THREAD = 4,
  };

  // What getRemainingTimeUs gives without a worker.
  static constexpr uint32_t kNoTimer = 0xFFFFFFFFu;

  PerfDriverTimer() = default;
  PerfDriverTimer(const PerfDriverTimer&) = delete;
  PerfDriverTimer& operator=(const PerfDriverTimer&) = delete;
  ~PerfDriverTimer();

  // Keeps the callback and starts the worker when there is none; returns
  // once the worker is idle. True only when a worker was started.
  bool create(Callback callback, void* context);
  // Arms the timer when it is idle; a timer that is armed, counting or
  // firing is left as it is and the result is false.
  bool start(uint32_t microseconds);
  // Cancels a count and returns once the worker has confirmed that it is
  // idle (after a callback that is running has returned). False without a
  // worker.
  bool stop();
  // Microseconds to the deadline while counting (or armed and not yet
  // taken), 0 while idle or firing, kNoTimer without a worker.
  uint32_t getRemainingTimeUs();
  // Ends and joins the worker.
  void release();

  State state();

private:
  enum Command : uint32_t {
    COMMAND_NONE = 0,
    COMMAND_ARM = 1,
    COMMAND_CANCEL = 2,
    COMMAND_EXIT = 3,
  };

  void threadMain();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::thread m_worker;
  State m_state = STATE_NO_THREAD;
  Command m_command = COMMAND_NONE;
  bool m_cancelWait = false;  // a stop is waiting for the worker's confirmation
  int64_t m_startNs = 0;      // steady clock
  int64_t m_deadlineNs = 0;   // steady clock
  Callback m_callback = nullptr;
  void* m_context = nullptr;
};

}  // namespace ume::mox
