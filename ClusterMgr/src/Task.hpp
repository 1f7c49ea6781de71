// Work items run by cluster workers.
#pragma once

#include <cstdint>
#include <functional>

namespace ume::cluster {

class Task {
public:
  virtual ~Task() = default;
  virtual void run() = 0;
};

// Calls fn(i) for i in [begin, end), compared as unsigned 32-bit numbers.
class TaskVoidInt final : public Task {
public:
  TaskVoidInt(uint32_t begin, uint32_t end, std::function<void(int32_t)> fn)
      : m_begin(begin), m_end(end), m_fn(std::move(fn)) {}
  void run() override {
    for (uint32_t i = m_begin; i < m_end; ++i) m_fn(static_cast<int32_t>(i));
  }
  uint32_t begin() const { return m_begin; }
  uint32_t end() const { return m_end; }

private:
  uint32_t m_begin;
  uint32_t m_end;
  std::function<void(int32_t)> m_fn;
};

class TaskVoidVoid final : public Task {
public:
  explicit TaskVoidVoid(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void run() override { m_fn(); }

private:
  std::function<void()> m_fn;
};

}  // namespace ume::cluster
