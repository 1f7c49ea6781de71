// Turns the opaque 64-bit handles the API hands out back into objects.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ume {

// Handles are addresses with their bytes reversed and scrambled, so that an
// application cannot mistake a handle for a pointer. The key is only ever
// looked up, never turned back into an address.
constexpr uint64_t kHandleScramble = 0x5A3C96E1F00DBA11ULL;

inline uint64_t handleOf(const void* object) {
  return __builtin_bswap64(reinterpret_cast<uintptr_t>(object)) ^ kHandleScramble;
}

template <typename T>
class HandleRegistry {
public:
  static constexpr uint64_t nullHandle = kHandleScramble;

  // Registers the object (again) and returns its handle; a null object is
  // not registered and gives nullHandle.
  uint64_t insert(const std::shared_ptr<T>& object) {
    if (!object) return nullHandle;
    const uint64_t handle = handleOf(object.get());
    std::shared_ptr<T> replaced;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto [it, inserted] = m_map.try_emplace(handle, object);
      if (!inserted) replaced = std::exchange(it->second, object);
    }
    return handle;  // a replaced reference is dropped outside the lock
  }

  std::shared_ptr<T> lookup(uint64_t handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(handle);
    return it == m_map.end() ? nullptr : it->second;
  }

  // Removes the entry. The registry's reference is released after the lock
  // is dropped, so a destructor may use this registry again.
  bool erase(uint64_t handle) {
    std::shared_ptr<T> released;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_map.find(handle);
      if (it == m_map.end()) return false;
      released = std::move(it->second);
      m_map.erase(it);
    }
    return true;
  }

  // First entry, in the map's own order, for which pred(handle, object)
  // holds. Scans under the registry's lock, since an insert or erase on
  // another thread may rehash the map; pred must not use this registry.
  template <typename Pred>
  uint64_t findIf(Pred&& pred) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [handle, object] : m_map) {
      if (pred(handle, object)) return handle;
    }
    return nullHandle;
  }

  // Like findIf, but scans under the registry's lock and returns a counted
  // reference; pred must not use this registry.
  template <typename Pred>
  std::shared_ptr<T> findObjectLocked(Pred&& pred) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [handle, object] : m_map) {
      if (pred(handle, object)) return object;
    }
    return nullptr;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.size();
  }

  ~HandleRegistry() {
    // Objects may use other registries while they are destroyed; take them
    // out first so none is destroyed under this lock.
    std::unordered_map<uint64_t, std::shared_ptr<T>> objects;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      objects.swap(m_map);
    }
  }

private:
  mutable std::mutex m_mutex;
  std::unordered_map<uint64_t, std::shared_ptr<T>> m_map;
};

// Process-wide tensor id counter: 0 for an unnamed tensor, otherwise the
// next id (the first is 1). Ids are never reused while the library is loaded.
uint32_t nextCounterValue(const char* name, uint64_t length);
// The plain form: always the next id.
uint32_t nextCounterValue();

}  // namespace ume
