// Threads that wait for each other at a meeting point, used once: tests
// order their threads with it instead of sleeping.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ume::test {

class Meeting {
public:
  explicit Meeting(int parties) : m_parties(parties) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (++m_arrived == m_parties) m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_arrived >= m_parties; });
  }

private:
  const int m_parties;
  int m_arrived = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

}  // namespace ume::test
