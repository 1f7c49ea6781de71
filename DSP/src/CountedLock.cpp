#include "DSP/src/CountedLock.hpp"

namespace ume::dsp {

namespace {
// The mutexes are listed in the order taken, as far as the list holds them
// (nesting runs a few deep); one past its end is counted only. Trivially
// destructible, so they keep no library mapped past an unload.
constexpr unsigned kListedLocks = 16;
thread_local unsigned t_countedLocks = 0;
thread_local const std::mutex* t_heldMutexes[kListedLocks] = {};
}  // namespace

CountedLock::CountedLock(std::mutex& mutex) : m_lock(mutex) {
  if (t_countedLocks < kListedLocks) t_heldMutexes[t_countedLocks] = &mutex;
  ++t_countedLocks;
}

// Locks end in the reverse order of their taking: the last listed is this.
CountedLock::~CountedLock() { --t_countedLocks; }

bool holdsCountedLock() { return t_countedLocks != 0; }

bool holdsCountedLock(const std::mutex& mutex) {
  const unsigned listed = t_countedLocks < kListedLocks ? t_countedLocks : kListedLocks;
  for (unsigned i = 0; i < listed; ++i) {
    if (t_heldMutexes[i] == &mutex) return true;
  }
  return false;
}

}  // namespace ume::dsp
