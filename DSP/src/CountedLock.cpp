#include "DSP/src/CountedLock.hpp"

#include <chrono>

namespace ume::dsp {

namespace {
// The mutexes are listed in the order taken, as far as the list holds them
// (nesting runs a few deep); one past its end is counted only. Trivially
// destructible, so they keep no library mapped past an unload.
constexpr unsigned kListedLocks = 16;
thread_local unsigned t_countedLocks = 0;
thread_local CountedMutex* t_heldMutexes[kListedLocks] = {};
thread_local unsigned t_callbackDepth = 0;
thread_local unsigned t_refusedLocks = 0;

// A wake that slips between a waiter's last look and its wait costs this
// much, not the call.
constexpr std::chrono::milliseconds kLookAgain{10};

unsigned listedLocks() { return t_countedLocks < kListedLocks ? t_countedLocks : kListedLocks; }
}  // namespace

void CountedMutex::wakeCallbacks() {
  if (m_callbackWaiters.load() == 0) return;
  // Taken so that a waiter between its look and its wait is not passed by.
  { const std::lock_guard<std::mutex> waiting(m_waitMutex); }
  m_changed.notify_all();
}

// A hold that is not busy calls nothing out and waits for no step, so it
// ends; one that turns busy meanwhile wakes the wait, which then gives up.
bool CountedLock::lockInsideCallback(unsigned ownMarks) {
  if (holdsCountedLock(m_counted)) return false;
  if (m_counted.m_busy.load() > ownMarks) return false;
  if (m_lock.try_lock()) return true;
  ++m_counted.m_callbackWaiters;
  bool taken = false;
  {
    std::unique_lock<std::mutex> waiting(m_counted.m_waitMutex);
    while (m_counted.m_busy.load() <= ownMarks) {
      if (m_lock.try_lock()) {
        taken = true;
        break;
      }
      m_counted.m_changed.wait_for(waiting, kLookAgain);
    }
  }
  --m_counted.m_callbackWaiters;
  return taken;
}

CountedLock::CountedLock(CountedMutex& mutex, Hold hold)
    : m_counted(mutex), m_hold(hold), m_lock(mutex.m_mutex, std::defer_lock) {
  // Marked before waiting, so a callback that would wait behind it sees it.
  const unsigned ownMarks = m_hold == Short ? 0 : 1;
  if (ownMarks != 0) {
    ++m_counted.m_busy;
    m_counted.wakeCallbacks();
  }
  if (t_callbackDepth == 0) {
    m_lock.lock();
  } else if (!lockInsideCallback(ownMarks)) {
    if (ownMarks != 0) --m_counted.m_busy;
    m_refused = true;
    ++t_refusedLocks;
    return;
  }
  if (m_hold == KeptStep) return;
  if (t_countedLocks < kListedLocks) t_heldMutexes[t_countedLocks] = &mutex;
  ++t_countedLocks;
}

// Listed locks end in the reverse order of their taking: the last listed is
// this.
CountedLock::~CountedLock() {
  if (m_refused) return;
  if (m_hold != KeptStep) --t_countedLocks;
  if (m_hold != Short) --m_counted.m_busy;
  if (m_lock.owns_lock()) m_lock.unlock();
  m_counted.wakeCallbacks();
}

RefusedLocks::RefusedLocks() : m_before(t_refusedLocks) {}

bool RefusedLocks::any() const { return t_refusedLocks != m_before; }

// Locks taken inside the callback end before it returns, so the first
// m_marked listed are the ones marked here.
InsideLogCallback::InsideLogCallback() : m_marked(listedLocks()), m_refusedBefore(t_refusedLocks) {
  ++t_callbackDepth;
  for (unsigned i = 0; i < m_marked; ++i) {
    ++t_heldMutexes[i]->m_busy;
    t_heldMutexes[i]->wakeCallbacks();
  }
}

InsideLogCallback::~InsideLogCallback() {
  for (unsigned i = 0; i < m_marked; ++i) --t_heldMutexes[i]->m_busy;
  --t_callbackDepth;
  t_refusedLocks = m_refusedBefore;
}

unsigned logCallbackDepth() { return t_callbackDepth; }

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
