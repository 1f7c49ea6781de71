// Id allocation for the profile registries: ids start at a fixed value,
// released ids come back smallest first before the counter grows, and 0 is
// never issued when the start is 1.
#pragma once

#include <set>

namespace ume {

template <typename Key>
class KeyManager {
public:
  virtual ~KeyManager() = default;
  virtual Key acquire() = 0;
  virtual void release(Key key) = 0;
  virtual void reset() = 0;
};

template <typename Key>
class RecyclingKeyManager final : public KeyManager<Key> {
public:
  explicit RecyclingKeyManager(Key start) : m_start(start), m_next(start) {}

  Key acquire() override {
    if (!m_released.empty()) {
      const Key key = *m_released.begin();
      m_released.erase(m_released.begin());
      return key;
    }
    return m_next++;
  }
  void release(Key key) override { m_released.insert(key); }
  void reset() override {
    m_released.clear();
    m_next = m_start;
  }

private:
  Key m_start;
  std::set<Key> m_released;
  Key m_next;
};

}  // namespace ume
