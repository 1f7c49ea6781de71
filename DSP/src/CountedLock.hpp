// The backend's mutexes under which the application's log callback may be
// called are taken through CountedLock, which counts them per thread. A
// free called back from that callback on the thread that holds one could
// only wait for itself (the free takes them too): it is refused instead,
// before anything is released (see holdsCountedLock).
#pragma once

#include <mutex>

namespace ume::dsp {

class CountedLock {
public:
  explicit CountedLock(std::mutex& mutex);
  ~CountedLock();
  CountedLock(const CountedLock&) = delete;
  CountedLock& operator=(const CountedLock&) = delete;
  // For a condition variable's wait, which lets the mutex go meanwhile.
  std::unique_lock<std::mutex>& lock() { return m_lock; }

private:
  std::unique_lock<std::mutex> m_lock;
};

// True when the calling thread holds a mutex through a CountedLock: an API
// entry that sees it was called back from the log callback.
bool holdsCountedLock();
// True when the calling thread holds that mutex through a CountedLock: a
// graph entry that sees it for the graph's own mutex was called back from a
// line the graph logged, and could only wait for itself.
bool holdsCountedLock(const std::mutex& mutex);

}  // namespace ume::dsp
