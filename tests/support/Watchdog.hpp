// Bounds a scope that could hang: when the scope is not left within the
// limit, the whole test binary ends with a failure naming what hung, since a
// thread stuck on a lock can be neither joined nor cancelled; the stacks of
// all its threads are printed first, to tell where it hangs. A hang the test
// can end itself (a child process it can kill) is given to `onHang` instead,
// and the test goes on. It orders nothing: the threads of a test are ordered
// by latches and callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ume::test {

class Watchdog {
public:
  // Far above any run's time, sanitizers included: only a hang reaches it.
  static constexpr std::chrono::seconds kLimit{120};

  explicit Watchdog(std::string what, std::chrono::seconds limit = kLimit, std::function<void()> onHang = nullptr)
      : m_what(std::move(what)), m_onHang(std::move(onHang)), m_thread([this, limit] { watch(limit); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  void watch(std::chrono::seconds limit);

  std::string m_what;
  std::function<void()> m_onHang;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace ume::test
