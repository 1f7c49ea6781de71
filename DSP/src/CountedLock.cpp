#include "DSP/src/CountedLock.hpp"

namespace ume::dsp {

namespace {
// The mutexes are listed in the order taken, as far as the list holds them
// (nesting runs a few deep); one past its end is counted only. Trivially
// destructible, so they keep no library mapped past an unload.
constexpr unsigned kListedLocks = 16;
thread_local unsigned t_countedLocks = 0;
thread_local CountedMutex* t_heldMutexes[kListedLocks] = {};
thread_local unsigned t_callbackDepth = 0;

unsigned listedLocks() { return t_countedLocks < kListedLocks ? t_countedLocks : kListedLocks; }
}  // namespace

CountedLock::CountedLock(CountedMutex& mutex, Hold hold) : m_counted(mutex), m_hold(hold), m_lock(mutex.m_mutex) {
  if (m_hold == Step) ++m_counted.m_busy;
  if (t_countedLocks < kListedLocks) t_heldMutexes[t_countedLocks] = &mutex;
  ++t_countedLocks;
}

// Locks end in the reverse order of their taking: the last listed is this.
CountedLock::~CountedLock() {
  --t_countedLocks;
  if (m_hold == Step) --m_counted.m_busy;
}

// Locks taken inside the callback end before it returns, so the first
// m_marked listed are the ones marked here.
InsideLogCallback::InsideLogCallback() : m_marked(listedLocks()) {
  ++t_callbackDepth;
  for (unsigned i = 0; i < m_marked; ++i) ++t_heldMutexes[i]->m_busy;
}

InsideLogCallback::~InsideLogCallback() {
  for (unsigned i = 0; i < m_marked; ++i) --t_heldMutexes[i]->m_busy;
  --t_callbackDepth;
}

bool holdsCountedLock() { return t_countedLocks != 0; }

bool holdsCountedLock(const CountedMutex& mutex) {
  const unsigned listed = listedLocks();
  for (unsigned i = 0; i < listed; ++i) {
    if (t_heldMutexes[i] == &mutex) return true;
  }
  return false;
}

bool callbackMustNotWait(const CountedMutex& mutex) {
  if (t_callbackDepth == 0) return false;
  return mutex.m_busy.load() != 0 || holdsCountedLock(mutex);
}

}  // namespace ume::dsp
