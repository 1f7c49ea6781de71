// The backend's mutexes under which the application's log callback may be
// called are CountedMutexes, taken through CountedLock, which lists them per
// thread. An entry called back from the log callback never waits for ever:
// where it would wait for a mutex its own thread holds, or one another
// thread holds or waits for as a step that calls out to the application (a
// run, a finalize, a free, or a line it is logging), the lock is refused and
// the entry answers UME_COMMON_ERROR_OPERATION_NOT_PERMITTED before anything
// changes. The decision is made when the lock is taken: a check made earlier
// could be overtaken by a step that starts in between.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ume::dsp {

class CountedMutex {
public:
  CountedMutex() = default;
  CountedMutex(const CountedMutex&) = delete;
  CountedMutex& operator=(const CountedMutex&) = delete;
  // Steps holding or waiting for the mutex, and holders inside the log
  // callback: a test reads it to know a step has reached its wait.
  unsigned busyHolds() const { return m_busy.load(); }

private:
  friend class CountedLock;
  friend class InsideLogCallback;
  friend bool callbackMustNotWait(const CountedMutex& mutex);
  // Wakes the callbacks waiting for the mutex: it was released, or a hold
  // turned busy and they are to give up.
  void wakeCallbacks();

  std::mutex m_mutex;
  // Holds that may call out to the application before they end: a callback
  // does not wait for them.
  std::atomic<unsigned> m_busy{0};
  // Callbacks waiting for a hold that is not busy to end. They wait without
  // spinning; the count spares a release the wake when nobody waits.
  std::atomic<unsigned> m_callbackWaiters{0};
  std::mutex m_waitMutex;
  std::condition_variable m_changed;
};

class CountedLock {
public:
  // Step: a run, finalize, free or set-up, held while the signal processor
  // works or while it waits for other steps. It marks the mutex busy from
  // before it waits for it until it is released. KeptStep: a step's hold
  // that may outlast locks taken after it. It is not listed for the thread
  // (being busy says what a callback that meets it needs to know), so it
  // ends in any order; taken from a log callback only, as outside one a lock
  // of the same mutex taken later on the thread would wait for itself.
  enum Hold { Short, Step, KeptStep };
  // Outside the log callback it waits for the mutex. Inside, it is refused
  // when the mutex is held by this thread or busy, and otherwise waits,
  // without spinning, until the short hold in its way ends or turns busy.
  explicit CountedLock(CountedMutex& mutex, Hold hold = Short);
  ~CountedLock();
  CountedLock(const CountedLock&) = delete;
  CountedLock& operator=(const CountedLock&) = delete;
  // Taken from inside the log callback, the mutex was not taken: nothing it
  // guards may be read or changed.
  bool refused() const { return m_refused; }
  // For a wait that lets the mutex go meanwhile.
  std::unique_lock<std::mutex>& lock() { return m_lock; }

private:
  friend class InsideLogCallback;
  friend bool holdsCountedLock(const CountedMutex& mutex);

  // Inside the log callback: the mutex taken without blocking, or false
  // when waiting for it could last for ever. ownMarks: this lock's own busy
  // mark.
  bool lockInsideCallback(unsigned ownMarks);
  // The thread's held locks are chained through the locks themselves, so
  // the rule knows every one of them however many a free holds.
  void listForThread();
  void unlistForThread();

  CountedMutex& m_counted;
  const Hold m_hold;
  std::unique_lock<std::mutex> m_lock;
  bool m_refused = false;
  bool m_listed = false;
  CountedLock* m_older = nullptr;
  CountedLock* m_newer = nullptr;
};

// Whether a counted lock was refused on this thread since it was made: an
// entry whose reads were refused answers
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED rather than what the missing
// answer would suggest.
class RefusedLocks {
public:
  RefusedLocks();
  bool any() const;

private:
  const unsigned m_before;
};

// Around the application's log callback: the thread is inside a callback,
// and the mutexes it holds are busy until the callback returns. Locks
// refused inside the callback are the callback's calls' business: they do
// not count for the entry that logged the line.
class InsideLogCallback {
public:
  InsideLogCallback();
  ~InsideLogCallback();
  InsideLogCallback(const InsideLogCallback&) = delete;
  InsideLogCallback& operator=(const InsideLogCallback&) = delete;

private:
  // The newest lock held when the callback began: it and the older ones
  // outlive the callback, so the same locks are unmarked at its end.
  CountedLock* const m_marked;
  const unsigned m_refusedBefore;
};

// How many log callbacks the calling thread is inside, one in another.
unsigned logCallbackDepth();
// True when the calling thread holds a mutex through a CountedLock: an API
// entry that sees it was called back from the log callback.
bool holdsCountedLock();
// True when the calling thread holds that mutex through a CountedLock.
bool holdsCountedLock(const CountedMutex& mutex);
// True when the calling thread is inside the log callback and taking the
// mutex could wait for ever: its own thread holds it, or another thread
// holds it for a step or while inside its own callback. Outside callbacks
// always false.
bool callbackMustNotWait(const CountedMutex& mutex);

}  // namespace ume::dsp
