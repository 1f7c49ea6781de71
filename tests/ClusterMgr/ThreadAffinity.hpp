// The calling thread's affinity mask, read and set as processor sets.
#pragma once

#include <sched.h>

#include <cstdint>
#include <set>

namespace ume::cluster::testing {

// Empty when the system does not tell.
inline std::set<uint32_t> ownAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<uint32_t> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
  return cpus;
}

inline bool setOwnAffinity(const std::set<uint32_t>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (uint32_t cpu : cpus) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace ume::cluster::testing
