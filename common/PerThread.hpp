// One object per thread, owned process-wide instead of by a thread_local.
//
// A thread_local with a destructor in a shared library makes the C library
// keep that library mapped for as long as any thread that touched it lives:
// the last dlclose then leaves it loaded, its statics alive, and a second
// load finds the old state. Here the thread finds its object through a
// trivially destructible thread_local pointer; a pthread key's destructor
// releases the object when the thread ends; and the owner, a static of the
// library, releases every object left when the library is unloaded, after
// withdrawing the key, so a thread that ends afterwards runs nothing of the
// library.
//
// One owner per type T (the pointer, lock and owner slot are per type).
// Build the owner while the library loads, so that it is destroyed at the
// unload.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ume {

template <typename T>
class PerThread {
public:
  using Factory = std::unique_ptr<T> (*)();

  // `make` builds a thread's object at its first use.
  explicit PerThread(Factory make) : m_make(make) {
    m_hasExitKey = pthread_key_create(&m_exitKey, &PerThread::onThreadExit) == 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    s_owner = this;
  }

  // Releases every object still alive, in creation order: an object that
  // another one's thread made (a worker's own, say) comes after it.
  ~PerThread() {
    std::vector<std::unique_ptr<T>> left;
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      // From here on no ending thread calls into this library.
      if (m_hasExitKey) pthread_key_delete(m_exitKey);
      m_hasExitKey = false;
      s_owner = nullptr;
      left.swap(m_objects);
    }
    for (auto& object : left) object.reset();
    // A thread that was already ending may still be releasing its object.
    std::unique_lock<std::mutex> lock(s_mutex);
    m_released.wait(lock, [this] { return m_releasing == 0; });
  }

  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The calling thread's object, made on first use.
  T* current() {
    if (t_object != nullptr) return t_object;
    return install(m_make());
  }

  // Releases the calling thread's object now, if it has one.
  void release() {
    T* object = t_object;
    if (object == nullptr) return;
    t_object = nullptr;
    if (m_hasExitKey) pthread_setspecific(m_exitKey, nullptr);
    std::unique_ptr<T> owned;
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      owned = detach(object);
    }
    // Destroyed outside the lock: what the object's destructor waits for
    // (threads it joins, say) may take it.
  }

  // The calling thread's object becomes the one given.
  void replace(std::unique_ptr<T> object) {
    release();
    install(std::move(object));
  }

  size_t liveCount() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return m_objects.size();
  }

private:
  T* install(std::unique_ptr<T> object) {
    T* raw = object.get();
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      m_objects.push_back(std::move(object));
    }
    t_object = raw;
    if (m_hasExitKey) pthread_setspecific(m_exitKey, raw);
    return raw;
  }

  std::unique_ptr<T> detach(T* object) {
    auto it = std::find_if(m_objects.begin(), m_objects.end(),
                           [object](const std::unique_ptr<T>& o) { return o.get() == object; });
    if (it == m_objects.end()) return nullptr;
    std::unique_ptr<T> owned = std::move(*it);
    m_objects.erase(it);
    return owned;
  }

  static void onThreadExit(void* value) {
    t_object = nullptr;
    std::unique_ptr<T> owned;
    PerThread* owner = nullptr;
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      owner = s_owner;
      // Without an owner the unload has released every object already.
      if (owner == nullptr) return;
      owned = owner->detach(static_cast<T*>(value));
      if (!owned) return;
      ++owner->m_releasing;
    }
    owned.reset();
    std::lock_guard<std::mutex> lock(s_mutex);
    --owner->m_releasing;
    // Under the lock: the unload may destroy the owner as soon as it sees
    // the count at zero.
    owner->m_released.notify_all();
  }

  // Trivially destructible on purpose: a thread that ends after the library
  // is gone must find nothing of it to run.
  static inline thread_local T* t_object = nullptr;
  // Constant-initialised, and outside the owner so that a thread ending
  // during the unload can still take it. Guards the owner's lists and
  // s_owner.
  static inline std::mutex s_mutex;
  // The owner that the thread-exit hook reports to; null once it is gone.
  static inline PerThread* s_owner = nullptr;

  const Factory m_make;
  pthread_key_t m_exitKey{};
  bool m_hasExitKey = false;
  std::condition_variable m_released;
  std::vector<std::unique_ptr<T>> m_objects;
  // Objects being released by an ending thread right now.
  int m_releasing = 0;
};

}  // namespace ume
