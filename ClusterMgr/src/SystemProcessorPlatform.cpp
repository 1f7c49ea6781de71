// Processor topology from sysfs; processor count, current processor and
// thread affinity from the POSIX calls.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "ClusterMgr/src/ProcessorPlatform.hpp"

namespace ume::cluster {

namespace {

// Width of one group mask. Processor n lands in group n / 64 at bit n % 64, so processor 70 is bit
// 6 of group 1.
constexpr uint32_t kGroupWidth = 64;

// Reads only the first line and strips trailing newline, carriage-return and space characters.
// Returns false when the file cannot be opened or has no line. A file holding just a newline still
// returns true with an empty line, which readTopology treats as missing.
bool readLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  if (!in || !std::getline(in, line)) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return true;
}

// The map keeps the groups in ascending order, so the masks come out sorted by group. For example,
// {1, 3, 65} gives group 0 with bits 1 and 3, and group 1 with bit 1. Callers pass processors
// below 65536 (parseCpuList's bound) or below CPU_SETSIZE, so the group fits in 16 bits.
std::vector<GroupMask> toGroupMasks(const std::set<uint32_t>& cpus) {
  std::map<uint16_t, uint64_t> groups;
  for (uint32_t cpu : cpus) groups[static_cast<uint16_t>(cpu / kGroupWidth)] |= uint64_t{1} << (cpu % kGroupWidth);
  std::vector<GroupMask> masks;
  for (const auto& [group, mask] : groups) masks.push_back({group, mask});
  return masks;
}

// The processors of a thread's affinity mask (0: the calling thread's);
// empty when the system does not tell.
std::set<uint32_t> affinityProcessors(pid_t thread) {
  // The set is zeroed before the call, and every bit up to CPU_SETSIZE is scanned afterwards. A
  // failing call gives the empty set, which callers read as "not known".
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(thread, sizeof(set), &set) != 0) return {};
  std::set<uint32_t> cpus;
  for (uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
  return cpus;
}

class SystemProcessorPlatform final : public IProcessorPlatform {
public:
  // An empty allowed set means no filter. m_allowedMask keeps only processors below 32, because
  // setThreadAffinity takes a 32-bit mask.
  SystemProcessorPlatform(std::string root, std::set<uint32_t> allowed)
      : m_root(std::move(root)), m_allowed(std::move(allowed)) {
    for (uint32_t cpu : m_allowed)
      if (cpu < 32) m_allowedMask |= uint32_t{1} << cpu;
  }

  // Appends to `modules` only when at least one module was found. Otherwise it returns false and
  // leaves `modules` as it was. Several processors usually list the same members, and `seen` keeps
  // one record per distinct member set.
  bool readModules(std::vector<ModuleRecord>& modules) override {
    // Cores sharing a cluster-level cache; kernels without that file group
    // by package.
    std::set<std::set<uint32_t>> seen;
    std::vector<ModuleRecord> found;
    for (uint32_t cpu : onlineCpus()) {
      std::string line;
      // Tries the three files in this order and takes the first one that is present and non-empty.
      // A processor with none of them is skipped.
      if (!readTopology(cpu, "cluster_cpus_list", line) && !readTopology(cpu, "package_cpus_list", line) &&
          !readTopology(cpu, "core_siblings_list", line))
        continue;
      std::set<uint32_t> members = allowedOf(parseCpuList(line));
      // Skips a processor whose listed members are all outside the allowed set, or whose member
      // set was already recorded.
      if (members.empty() || !seen.insert(members).second) continue;
      found.push_back({toGroupMasks(members)});
    }
    if (found.empty()) return false;
    modules.insert(modules.end(), found.begin(), found.end());
    return true;
  }

  // Works in two passes over the online processors. The first collects each core's capacity and
  // the set of distinct capacities. The second groups processors into cores and ranks each core's
  // capacity.
  bool readCores(std::vector<CoreRecord>& cores) override {
    const std::set<uint32_t> online = onlineCpus();
    // Efficiency class: the rank of the core's capacity among the distinct
    // capacities of the machine, 0 for the slowest.
    std::map<uint32_t, long> capacity;
    std::set<long> capacities;
    for (uint32_t cpu : online) {
      std::string line;
      if (readLine(cpuDir(cpu) + "/cpu_capacity", line)) {
        try {
          // A capacity that does not parse is skipped, so its core gets efficiency class 0.
          capacity[cpu] = std::stol(line);
          capacities.insert(capacity[cpu]);
        } catch (const std::exception&) {
        }
      }
    }
    std::set<std::set<uint32_t>> seen;
    std::vector<CoreRecord> found;
    for (uint32_t cpu : online) {
      std::string line;
      std::set<uint32_t> members;
      if (readTopology(cpu, "core_cpus_list", line) || readTopology(cpu, "thread_siblings_list", line))
        members = allowedOf(parseCpuList(line));
      // With no readable sibling list, or none of its siblings allowed, the processor forms a core
      // on its own.
      if (members.empty()) members = {cpu};
      if (!seen.insert(members).second) continue;
      uint8_t efficiencyClass = 0;
      // The class comes from the capacity of the core's lowest-numbered member, as its position
      // among the distinct capacities. With capacities {512, 1024}, a core at 1024 gets class 1.
      auto it = capacity.find(*members.begin());
      if (it != capacity.end())
        efficiencyClass = static_cast<uint8_t>(std::distance(capacities.begin(), capacities.find(it->second)));
      found.push_back({toGroupMasks(members), efficiencyClass});
    }
    if (found.empty()) return false;
    cores.insert(cores.end(), found.begin(), found.end());
    return true;
  }

  uint32_t logicalProcessorCount() override {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on error; that, and a count of 0, give 1.
    return count > 0 ? static_cast<uint32_t>(count) : 1;
  }

  // Passes sched_getcpu's -1 through when it fails.
  int32_t currentProcessor() override { return sched_getcpu(); }

  // Only processors below 32 can be named. With an allowed set, the mask is first narrowed to it.
  // A mask that ends up empty fails with EINVAL, without a system call. Otherwise the affinity of
  // the calling thread (id 0) is set, and errno is reported on failure.
  bool setThreadAffinity(uint32_t mask, int* error) override {
    if (!m_allowed.empty()) mask &= m_allowedMask;
    if (mask == 0) {
      if (error != nullptr) *error = EINVAL;
      return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (uint32_t cpu = 0; cpu < 32; ++cpu)
      if (mask & (uint32_t{1} << cpu)) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) == 0) return true;
    if (error != nullptr) *error = errno;
    return false;
  }

private:
  std::string cpuDir(uint32_t cpu) const { return m_root + "/cpu" + std::to_string(cpu); }

  bool readTopology(uint32_t cpu, const char* file, std::string& line) const {
    return readLine(cpuDir(cpu) + "/topology/" + file, line) && !line.empty();
  }

  // The online processors the process may run on.
  std::set<uint32_t> onlineCpus() const {
    std::string line;
    // An unreadable online list gives no processors, so readModules and readCores return false.
    if (readLine(m_root + "/online", line)) return allowedOf(parseCpuList(line));
    return {};
  }

  std::set<uint32_t> allowedOf(const std::set<uint32_t>& cpus) const {
    if (m_allowed.empty()) return cpus;
    std::set<uint32_t> kept;
    for (uint32_t cpu : cpus)
      if (m_allowed.count(cpu) != 0) kept.insert(cpu);
    return kept;
  }

  std::string m_root;
  std::set<uint32_t> m_allowed;
  uint32_t m_allowedMask = 0;  // the allowed processors below 32, as masks name them
};

}  // namespace

// Reads a comma-separated list of numbers and ranges: "0-2,5" gives {0, 1, 2, 5}. Empty items,
// such as after a trailing comma, are skipped. Any item that does not parse empties the whole
// result. A reversed range such as "5-3" adds nothing, and numbers from 65536 up are dropped.
std::set<uint32_t> parseCpuList(const std::string& text) {
  std::set<uint32_t> cpus;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) continue;
    try {
      const size_t dash = item.find('-');
      const unsigned long first = std::stoul(item.substr(0, dash));
      const unsigned long last = dash == std::string::npos ? first : std::stoul(item.substr(dash + 1));
      for (unsigned long cpu = first; cpu <= last && cpu < 65536; ++cpu) cpus.insert(static_cast<uint32_t>(cpu));
    } catch (const std::exception&) {
      return {};
    }
  }
  return cpus;
}

std::set<uint32_t> processProcessors() {
  // The main thread's id is the process's.
  std::set<uint32_t> cpus = affinityProcessors(getpid());
  // Whatever kept the main thread's from being read, the calling thread's
  // processors are ones the process may use.
  if (cpus.empty()) cpus = affinityProcessors(0);
  return cpus;
}

// Restricts the platform to the processors the process may currently run on.
std::shared_ptr<IProcessorPlatform> makeSystemProcessorPlatform(const char* sysfsCpuRoot) {
  return makeSystemProcessorPlatform(sysfsCpuRoot, processProcessors());
}

std::shared_ptr<IProcessorPlatform> makeSystemProcessorPlatform(const char* sysfsCpuRoot,
                                                                std::set<uint32_t> allowedProcessors) {
  // A null root falls back to the system's sysfs processor directory.
  return std::make_shared<SystemProcessorPlatform>(sysfsCpuRoot != nullptr ? sysfsCpuRoot : "/sys/devices/system/cpu",
                                                   std::move(allowedProcessors));
}

}  // namespace ume::cluster
