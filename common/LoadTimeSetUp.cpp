/*
 * Runs the load-time set-up steps still pending, one at a time, at the entry boundary.
 */
#include "common/LoadTimeSetUp.hpp"

#include "common/EntryBoundary.hpp"

namespace ume {

Ume_ErrorHandle_t LoadTimeSetUp::complete() noexcept {
  // Acquire pairs with the release store after each step, so seeing every step done also shows
  // what they built.
  if (m_done.load(std::memory_order_acquire) == m_count) return UME_SUCCESS;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t step = m_done.load(std::memory_order_relaxed); step < m_count; ++step) {
    const Ume_ErrorHandle_t status = runAtBoundary([&]() -> Ume_ErrorHandle_t {
      m_steps[step]();
      return UME_SUCCESS;
    });
    if (status != UME_SUCCESS) return status;
    m_done.store(step + 1, std::memory_order_release);
  }
  return UME_SUCCESS;
}

}  // namespace ume
