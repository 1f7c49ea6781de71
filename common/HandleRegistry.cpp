/*
 * Hands out process-wide tensor ids from one atomic counter starting at 1; a null or empty name
 * gets 0.
 */
#include "common/HandleRegistry.hpp"

#include <atomic>

namespace ume {

namespace {
std::atomic<uint32_t> g_tensorIdCounter{1};
}

uint32_t nextCounterValue(const char* name, uint64_t length) {
  if (name == nullptr || length == 0) return 0;
  return g_tensorIdCounter.fetch_add(1);
}

uint32_t nextCounterValue() { return g_tensorIdCounter.fetch_add(1); }

}  // namespace ume
