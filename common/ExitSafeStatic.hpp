// A process-wide object that is destroyed with its library only when
// nothing live still depends on it. A process may end while the
// application still holds objects of a backend: exit() from a signal
// handler or an error path. Static destructors then run in reverse order of
// construction across every library, so libraries loaded later (and what
// they hold) are already gone, and other threads may still be inside an API
// call. Destroying live objects then calls into code or state that is gone,
// or frees what a call in flight uses; it also leaves reference cycles that
// only the API's frees break as leaks. Such an object is left to the system
// instead, as it stands and still reachable from its library, so nothing of
// it is called or freed on the way out. An application that freed
// everything gets the ordinary destruction.
#pragma once

#include <new>
#include <utility>

namespace ume {

template <typename T>
class ExitSafeStatic {
public:
  // True while something live depends on the object.
  using InUseFn = bool (*)(const T&);

  template <typename... Args>
  explicit ExitSafeStatic(InUseFn inUse, Args&&... args) : m_inUse(inUse) {
    m_object = new (m_storage) T(std::forward<Args>(args)...);
  }
  ~ExitSafeStatic() {
    if (!m_inUse(*m_object)) m_object->~T();
  }
  ExitSafeStatic(const ExitSafeStatic&) = delete;
  ExitSafeStatic& operator=(const ExitSafeStatic&) = delete;

  T& get() { return *m_object; }

private:
  alignas(T) unsigned char m_storage[sizeof(T)];
  T* m_object;
  InUseFn m_inUse;
};

// The in-use test of a handle registry: it still holds objects the
// application has not freed.
template <typename Registry>
bool holdsObjects(const Registry& registry) {
  return registry.size() != 0;
}

}  // namespace ume
