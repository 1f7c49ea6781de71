#include "ClusterMgr/src/Region.hpp"

namespace ume::cluster {

void Region::open(Task* const* tasks, uint32_t count) {
  m_tasks = tasks;
  m_failures.clear();
  m_failures.resize(count);
  m_unfinished.store(count, std::memory_order_relaxed);
  // Publishes the fields above to every worker that claims a task.
  m_claim.store(uint64_t{count} << 32, std::memory_order_seq_cst);
}

void Region::work() {
  uint64_t word = m_claim.load(std::memory_order_acquire);
  for (;;) {
    const auto next = static_cast<uint32_t>(word);
    if (next >= static_cast<uint32_t>(word >> 32)) return;
    if (!m_claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    try {
      m_tasks[next]->run();
    } catch (...) {
      m_failures[next] = std::current_exception();
    }
    // The decrements form one release sequence, so the waiter sees every
    // task's writes. After the last one the list may be replaced at once.
    if (m_unfinished.fetch_sub(1, std::memory_order_seq_cst) == 1) m_idle.wake();
    word = m_claim.load(std::memory_order_acquire);
  }
}

std::exception_ptr Region::wait() {
  m_idle.wait([this] { return m_unfinished.load(std::memory_order_seq_cst) == 0; },
              monotonicNanos() + kCallerPollNanos);
  for (std::exception_ptr& failure : m_failures) {
    if (failure) {
      std::exception_ptr first = std::move(failure);
      m_failures.clear();
      return first;
    }
  }
  return nullptr;
}

}  // namespace ume::cluster
