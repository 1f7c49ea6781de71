#include "ClusterMgr/src/Region.hpp"

#include <algorithm>

namespace ume::cluster {

namespace {

uint64_t packRange(uint32_t next, uint32_t end) { return uint64_t{end} << 32 | next; }

}  // namespace

Region::Region() : m_slots(1) {}

void Region::setSlotCount(uint32_t count) { m_slots = std::vector<Slot>(std::max<uint32_t>(count, 1)); }

void Region::open(Task* const* tasks, uint32_t count, uint32_t workers) {
  m_tasks = tasks;
  m_failures.clear();
  m_failures.resize(count);
  m_unfinished.store(count, std::memory_order_relaxed);
  const auto used = static_cast<uint64_t>(std::clamp<uint32_t>(workers, 1, slotCount()));
  // Each store publishes the fields above to every worker that claims a
  // task through it (release: the stores to the slots' lines go out
  // together instead of one after the other).
  for (uint64_t s = 0; s < m_slots.size(); ++s) {
    const auto begin = static_cast<uint32_t>(s < used ? s * count / used : 0);
    const auto end = static_cast<uint32_t>(s < used ? (s + 1) * count / used : 0);
    m_slots[s].range.store(packRange(begin, end), std::memory_order_release);
  }
}

uint32_t Region::drain(Slot& slot) {
  uint32_t ran = 0;
  for (;;) {
    // A look first: an empty slot's line stays shared among the workers.
    uint64_t word = slot.range.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(word) >= static_cast<uint32_t>(word >> 32)) return ran;
    // Stepping past the end is harmless: the slot stays empty until the
    // next region rewrites it.
    word = slot.range.fetch_add(1, std::memory_order_acq_rel);
    const auto next = static_cast<uint32_t>(word);
    if (next >= static_cast<uint32_t>(word >> 32)) return ran;
    try {
      m_tasks[next]->run();
    } catch (...) {
      m_failures[next] = std::current_exception();
    }
    ++ran;
  }
}

void Region::work(uint32_t slot) {
  const auto slots = slotCount();
  uint32_t ran = 0;
  for (uint32_t k = 0; k < slots; ++k) ran += drain(m_slots[(slot + k) % slots]);
  // The decrements form one release sequence, so the waiter sees every
  // task's writes. After the last one the list may be replaced at once.
  if (ran != 0 && m_unfinished.fetch_sub(ran, std::memory_order_seq_cst) == ran) m_idle.wake();
}

std::exception_ptr Region::wait() {
  const int64_t now = monotonicNanos();
  m_idle.wait([this] { return m_unfinished.load(std::memory_order_seq_cst) == 0; }, now + IdleWait::kEagerNanos,
              now + kCallerPollNanos, [] { return false; });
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
