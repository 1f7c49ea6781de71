// What the core-cluster manager needs from the operating system, behind an
// interface so that tests can describe any machine and refuse any pinning.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ume::cluster {

// One processor group's share of a record: 64 processors per group, the
// processor's position in its group as the bit index.
struct GroupMask {
  uint16_t group = 0;
  uint64_t mask = 0;
};

// A physical core (all its hardware threads) and its efficiency class:
// higher classes are faster cores.
struct CoreRecord {
  std::vector<GroupMask> groups;
  uint8_t efficiencyClass = 0;
};

// A processor module: the cores that share a cluster-level cache.
struct ModuleRecord {
  std::vector<GroupMask> groups;
};

class IProcessorPlatform {
public:
  virtual ~IProcessorPlatform() = default;
  // Each returns false, appending nothing, when the system cannot tell.
  virtual bool readModules(std::vector<ModuleRecord>& modules) = 0;
  virtual bool readCores(std::vector<CoreRecord>& cores) = 0;
  virtual uint32_t logicalProcessorCount() = 0;
  // The processor the calling thread runs on now, -1 when unknown.
  virtual int32_t currentProcessor() = 0;
  // Restricts the calling thread to the processors of mask (bit i is
  // processor i) that the process may run on. On refusal, or when none of
  // them may be used, returns false and sets *error to the errno.
  virtual bool setThreadAffinity(uint32_t mask, int* error) = 0;
};

// The processors the process may run on: its main thread's affinity mask,
// which is what taskset -p, numactl and job schedulers set and what
// /proc/self/status shows, whichever thread asks; the calling thread's when
// that cannot be read; empty (every processor) when neither can.
std::set<uint32_t> processProcessors();

// The running system: topology from sysfs, POSIX calls for the rest. Only
// the processors the process may run on when the platform is made count
// (processProcessors), so that no worker is pinned beyond them.
std::shared_ptr<IProcessorPlatform> makeSystemProcessorPlatform(const char* sysfsCpuRoot = "/sys/devices/system/cpu");
// The same with the allowed processors given; an empty set allows every one.
std::shared_ptr<IProcessorPlatform> makeSystemProcessorPlatform(const char* sysfsCpuRoot,
                                                                std::set<uint32_t> allowedProcessors);

// Parses a processor list as sysfs and /proc write them, such as
// "0-3,8,10-11"; empty when it cannot be read.
std::set<uint32_t> parseCpuList(const std::string& text);

}  // namespace ume::cluster
