#include "CPU/src/PoolCrowding.hpp"

namespace ume::cpu {

namespace {
// Claims held by the runs on this thread; only the outermost one counts.
thread_local size_t t_claimDepth = 0;
}  // namespace

PoolCrowding& PoolCrowding::process() {
  static PoolCrowding crowding;
  return crowding;
}

PoolCrowding::Claim::Claim(PoolCrowding& crowding, size_t threads)
    : m_crowding(crowding), m_threads(t_claimDepth == 0 ? threads : 0) {
  ++t_claimDepth;
  if (m_threads != 0) m_crowding.m_threads.fetch_add(m_threads, std::memory_order_relaxed);
}

PoolCrowding::Claim::~Claim() {
  if (m_threads != 0) m_crowding.m_threads.fetch_sub(m_threads, std::memory_order_relaxed);
  --t_claimDepth;
}

}  // namespace ume::cpu
