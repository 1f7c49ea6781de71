// A machine described by the test: its modules and cores, which pinning
// requests it refuses, and a record of the masks it accepted per thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/ProcessorPlatform.hpp"

namespace ume::cluster::testing {

class FakeProcessorPlatform final : public IProcessorPlatform {
public:
  // Modules as lists of processors; each processor is a core of class 0
  // unless listed in coreClasses.
  FakeProcessorPlatform(std::vector<std::vector<uint32_t>> modules, std::map<uint32_t, uint8_t> coreClasses = {})
      : m_modules(std::move(modules)), m_coreClasses(std::move(coreClasses)) {}

  void refuse(uint32_t mask, int error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused[mask] = error;
  }

  bool readModules(std::vector<ModuleRecord>& modules) override {
    for (const auto& module : m_modules) modules.push_back({{{0, maskOf(module)}}});
    return !m_modules.empty();
  }

  bool readCores(std::vector<CoreRecord>& cores) override {
    for (const auto& module : m_modules)
      for (uint32_t cpu : module) {
        auto it = m_coreClasses.find(cpu);
        cores.push_back({{{0, uint64_t{1} << cpu}}, it == m_coreClasses.end() ? uint8_t{0} : it->second});
      }
    return !m_modules.empty();
  }

  uint32_t logicalProcessorCount() override {
    uint32_t count = 0;
    for (const auto& module : m_modules) count += static_cast<uint32_t>(module.size());
    return count;
  }

  // The processor the dispatching thread claims to run on (-1: none of
  // the workers').
  int32_t currentProcessor() override { return callerProcessor.load(); }
  std::atomic<int32_t> callerProcessor{-1};

  bool setThreadAffinity(uint32_t mask, int* error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_refused.find(mask);
    if (it != m_refused.end()) {
      *error = it->second;
      return false;
    }
    m_accepted[std::this_thread::get_id()].push_back(mask);
    return true;
  }

  // Every mask accepted, over all threads.
  std::multiset<uint32_t> acceptedMasks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::multiset<uint32_t> masks;
    for (const auto& [thread, list] : m_accepted) masks.insert(list.begin(), list.end());
    return masks;
  }

private:
  static uint64_t maskOf(const std::vector<uint32_t>& cpus) {
    uint64_t mask = 0;
    for (uint32_t cpu : cpus) mask |= uint64_t{1} << cpu;
    return mask;
  }

  std::vector<std::vector<uint32_t>> m_modules;
  std::map<uint32_t, uint8_t> m_coreClasses;
  mutable std::mutex m_mutex;
  std::map<uint32_t, int> m_refused;
  std::map<std::thread::id, std::vector<uint32_t>> m_accepted;
};

// For the scope's life the calling thread's regions run on one worker of a
// one-core machine; afterwards the thread goes back to the system's manager
// with all of its workers.
class OneWorkerScope {
public:
  OneWorkerScope() { ClusterMgr::useThreadState(m_topology, m_platform); }
  ~OneWorkerScope() { ClusterMgr::resetThreadState(); }
  OneWorkerScope(const OneWorkerScope&) = delete;
  OneWorkerScope& operator=(const OneWorkerScope&) = delete;

private:
  FakeProcessorPlatform m_platform{std::vector<std::vector<uint32_t>>{{0}}};
  const std::vector<CoreCluster> m_topology = discoverClusters(m_platform);
};

// What run() returns on one worker, then on all workers for `regions`
// regions in a row, in that order.
template <typename Run>
auto onOneWorkerThenAll(Run run, int regions) {
  std::vector<decltype(run())> results;
  {
    OneWorkerScope oneWorker;
    results.push_back(run());
  }
  for (int region = 0; region < regions; ++region) results.push_back(run());
  return results;
}

}  // namespace ume::cluster::testing
