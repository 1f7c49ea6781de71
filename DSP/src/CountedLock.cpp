#include "DSP/src/CountedLock.hpp"

#include <chrono>

namespace ume::dsp {

namespace {
// The newest lock this thread holds through a CountedLock (not a kept
// step); the others follow it through m_older. A plain pointer, trivially
// destructible, so it keeps no library mapped past an unload.
thread_local CountedLock* t_newestHeld = nullptr;
thread_local unsigned t_callbackDepth = 0;
thread_local unsigned t_refusedLocks = 0;

// A wake that slips between a waiter's last look and its wait costs this
// much, not the call.
constexpr std::chrono::milliseconds kLookAgain{10};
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
  if (m_hold != KeptStep) listForThread();
}

void CountedLock::listForThread() {
  m_older = t_newestHeld;
  if (m_older != nullptr) m_older->m_newer = this;
  t_newestHeld = this;
  m_listed = true;
}

// Usually the newest, but a free's holds may end in any order.
void CountedLock::unlistForThread() {
  if (!m_listed) return;
  if (m_newer != nullptr) {
    m_newer->m_older = m_older;
  } else {
    t_newestHeld = m_older;
  }
  if (m_older != nullptr) m_older->m_newer = m_newer;
  m_older = m_newer = nullptr;
  m_listed = false;
}

CountedLock::~CountedLock() {
  if (m_refused) return;
  unlistForThread();
  if (m_hold != Short) --m_counted.m_busy;
  if (m_lock.owns_lock()) m_lock.unlock();
  m_counted.wakeCallbacks();
}

RefusedLocks::RefusedLocks() : m_before(t_refusedLocks) {}

bool RefusedLocks::any() const { return t_refusedLocks != m_before; }

// Locks taken inside the callback end before it returns, and those held
// when it began are held by the frames around it, so the chain from
// m_marked is the same at both ends.
InsideLogCallback::InsideLogCallback() : m_marked(t_newestHeld), m_refusedBefore(t_refusedLocks) {
  ++t_callbackDepth;
  for (CountedLock* held = m_marked; held != nullptr; held = held->m_older) {
    ++held->m_counted.m_busy;
    held->m_counted.wakeCallbacks();
  }
}

InsideLogCallback::~InsideLogCallback() {
  for (CountedLock* held = m_marked; held != nullptr; held = held->m_older) --held->m_counted.m_busy;
  --t_callbackDepth;
  t_refusedLocks = m_refusedBefore;
}

unsigned logCallbackDepth() { return t_callbackDepth; }

bool holdsCountedLock() { return t_newestHeld != nullptr; }

bool holdsCountedLock(const CountedMutex& mutex) {
  for (const CountedLock* held = t_newestHeld; held != nullptr; held = held->m_older) {
    if (&held->m_counted == &mutex) return true;
  }
  return false;
}

bool callbackMustNotWait(const CountedMutex& mutex) {
  if (t_callbackDepth == 0) return false;
  return mutex.m_busy.load() != 0 || holdsCountedLock(mutex);
}

}  // namespace ume::dsp
