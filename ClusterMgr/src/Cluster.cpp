#include "ClusterMgr/src/Cluster.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "ClusterMgr/src/ThreadManagers.hpp"

namespace ume::cluster {

namespace {

void runInPlace(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) {
  for (int64_t i = start; i < int64_t{start} + count; ++i) fn(static_cast<int32_t>(i));
}

// Reported when a thread's manager found no cluster to run work on.
constexpr const char* kSourceName = "ClusterMgr/src/Cluster";
constexpr int kNoClusterLine = 484;

int32_t lowestBit(uint32_t mask) { return __builtin_ctz(mask); }

int32_t classWeight(uint8_t efficiencyClass) {
  switch (efficiencyClass) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return -1;
  }
}

uint32_t coresMask(const CoreCluster& cluster) {
  uint32_t mask = 0;
  for (int32_t core : cluster.cores)
    if (core >= 0 && core <= 31) mask |= uint32_t{1} << core;
  return mask;
}

}  // namespace

TopologyInput readTopologyInput(IProcessorPlatform& platform) {
  std::vector<ModuleRecord> modules;
  std::vector<CoreRecord> cores;
  // Either list may come back empty; that only yields fewer clusters.
  platform.readModules(modules);
  platform.readCores(cores);
  TopologyInput input;
  for (const ModuleRecord& module : modules)
    for (const GroupMask& group : module.groups) input.moduleMasks.push_back(static_cast<uint32_t>(group.mask));
  for (const CoreRecord& core : cores)
    for (const GroupMask& group : core.groups)
      input.coreMasks.emplace_back(static_cast<uint32_t>(group.mask), core.efficiencyClass);
  return input;
}

std::vector<CoreCluster> buildClusters(const TopologyInput& input) {
  // Module key (lowest processor of the module) to its cores, in the order
  // read; groups are taken in key order.
  std::map<int32_t, std::vector<std::pair<int32_t, uint8_t>>> groups;
  for (const auto& [coreMask, efficiencyClass] : input.coreMasks)
    for (uint32_t moduleMask : input.moduleMasks)
      if ((coreMask & moduleMask) != 0)
        groups[lowestBit(moduleMask)].emplace_back(lowestBit(coreMask), efficiencyClass);

  std::vector<CoreCluster> clusters;
  for (const auto& [key, cores] : groups) {
    CoreCluster cluster;
    for (const auto& [core, efficiencyClass] : cores) {
      cluster.cores.push_back(core);
      cluster.weight += classWeight(efficiencyClass);
    }
    clusters.push_back(std::move(cluster));
  }
  // Weights compare unsigned: a negative weight sorts first.
  std::stable_sort(clusters.begin(), clusters.end(), [](const CoreCluster& a, const CoreCluster& b) {
    return static_cast<uint32_t>(a.weight) > static_cast<uint32_t>(b.weight);
  });
  assignClusterTypes(clusters);
  return clusters;
}

void assignClusterTypes(std::vector<CoreCluster>& clusters) {
  switch (clusters.size()) {
    case 1: clusters[0].type = kClusterUntiered; break;
    case 2:
      clusters[0].type = kClusterMiddle;
      clusters[1].type = clusters[1].weight == clusters[0].weight ? kClusterMiddle : kClusterLow;
      break;
    case 3:
      clusters[0].type = kClusterHigh;
      if (clusters[1].weight == clusters[0].weight) {
        clusters[1].type = kClusterHigh;
        clusters[2].type = clusters[2].weight == clusters[1].weight ? kClusterHigh : kClusterMiddle;
      } else {
        clusters[1].type = kClusterMiddle;
        clusters[2].type = clusters[2].weight == clusters[1].weight ? kClusterMiddle : kClusterLow;
      }
      break;
    default:
      for (CoreCluster& cluster : clusters) cluster.type = kClusterUntiered;
      break;
  }
}

std::vector<CoreCluster> discoverClusters(IProcessorPlatform& platform) {
  return buildClusters(readTopologyInput(platform));
}

namespace {

// Every system topology made, one per set of processors the process was
// found on, and the current one.
class SystemTopologies {
public:
  SystemTopologies() { m_current.store(find(processProcessors()), std::memory_order_release); }

  const SystemTopology& current() const { return *m_current.load(std::memory_order_acquire); }

  void refresh() {
    std::set<uint32_t> allowed = processProcessors();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (allowed != current().allowed) m_current.store(find(allowed), std::memory_order_release);
  }

private:
  // A mask seen before gets its topology back: a process that goes back and
  // forth between two masks holds two topologies, not one per change.
  const SystemTopology* find(const std::set<uint32_t>& allowed) {
    for (const auto& made : m_made)
      if (made->allowed == allowed) return made.get();
    auto system = std::make_unique<SystemTopology>();
    system->allowed = allowed;
    system->platform = makeSystemProcessorPlatform(nullptr, allowed);
    system->clusters = discoverClusters(*system->platform);
    m_made.push_back(std::move(system));
    return m_made.back().get();
  }

  std::mutex m_mutex;
  std::vector<std::unique_ptr<const SystemTopology>> m_made;
  std::atomic<const SystemTopology*> m_current{nullptr};
};

SystemTopologies& systemTopologies() {
  static SystemTopologies topologies;
  return topologies;
}

}  // namespace

const SystemTopology& systemTopology() { return systemTopologies().current(); }

void refreshSystemTopology() { systemTopologies().refresh(); }

const std::vector<CoreCluster>& clusterTopology() { return systemTopology().clusters; }

IProcessorPlatform& processorPlatform() { return *systemTopology().platform; }

uint32_t clusterMask(const std::vector<CoreCluster>& topology, uint8_t clusterSet, uint32_t processorCount) {
  if (clusterSet == kClusterSetNotLowest) {
    uint32_t mask = 0;
    for (const CoreCluster& cluster : topology)
      if (cluster.type == kClusterHigh || cluster.type == kClusterMiddle || cluster.type == kClusterUntiered)
        mask |= coresMask(cluster);
    return mask;
  }
  return processorCount >= 32 ? ~uint32_t{0} : (uint32_t{1} << processorCount) - 1;
}

std::vector<Chunk> makeChunks(int32_t start, int32_t count, uint32_t clusters, uint32_t workers) {
  std::vector<Chunk> chunks;
  makeChunks(start, count, clusters, workers, chunks);
  return chunks;
}

void makeChunks(int32_t start, int32_t count, uint32_t clusters, uint32_t workers, std::vector<Chunk>& chunks) {
  chunks.clear();
  if (count <= 0) return;
  const uint32_t limit = 3u * clusters * workers;
  const uint32_t chunkCount = limit == 0 ? 1 : std::min(static_cast<uint32_t>(count), limit);
  const uint32_t chunkSize = (static_cast<uint32_t>(count) + chunkCount - 1) / chunkCount;
  const int64_t rangeEnd = int64_t{start} + count;
  for (uint32_t k = 0; k < chunkCount; ++k) {
    const int64_t begin = int64_t{start} + int64_t{k} * chunkSize;
    if (begin >= rangeEnd) break;
    const int64_t end = std::min(begin + chunkSize, rangeEnd);
    chunks.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
  }
}

ClusterMgr::ClusterMgr(const std::vector<CoreCluster>& topology, IProcessorPlatform& platform)
    : m_topology(topology), m_platform(platform) {}

ClusterMgr::ClusterMgr(const SystemTopology& system)
    : m_topology(system.clusters), m_platform(*system.platform), m_system(&system) {}

// Workers stop and join as their clusters go.
ClusterMgr::~ClusterMgr() = default;

ClusterMgr* ClusterMgr::getThreadState() {
  ClusterMgr* manager = threadManagers().current();
  const SystemTopology& system = systemTopology();
  // Remade between its regions only: a task that the manager runs on this
  // thread may ask too, with its region still open.
  if (manager->m_system != nullptr && manager->m_system != &system && !manager->m_callerInRegion) {
    threadManagers().replace(std::make_unique<ClusterMgr>(system));
    manager = threadManagers().current();
  }
  return manager;
}

void ClusterMgr::resetThreadState() { threadManagers().release(); }

void ClusterMgr::useThreadState(const std::vector<CoreCluster>& topology, IProcessorPlatform& platform) {
  threadManagers().replace(std::make_unique<ClusterMgr>(topology, platform));
}

size_t ClusterMgr::workerCount() const {
  size_t count = 0;
  for (const CoreCluster& cluster : m_clusters) count += cluster.workers.size();
  return count;
}

size_t ClusterMgr::regionThreadCount() const {
  size_t cores = 0;
  for (const CoreCluster& cluster : m_topology) cores += cluster.cores.size();
  return std::max<size_t>(cores, 1);
}

void ClusterMgr::setUp() {
  size_t cores = 0;
  for (const CoreCluster& cluster : m_topology) cores += cluster.cores.size();
  // Slots in posting order: cluster by cluster, worker by worker.
  m_region.setSlotCount(static_cast<uint32_t>(cores));
  // Posting allocates nothing: once a region is open, nothing may fail.
  m_postedWorkers.reserve(cores);
  m_clusters.resize(m_topology.size());
  try {
    uint32_t slot = 0;
    for (size_t i = 0; i < m_topology.size(); ++i) {
      m_clusters[i].cores = m_topology[i].cores;
      m_clusters[i].type = m_topology[i].type;
      m_clusters[i].weight = m_topology[i].weight;
      for (int32_t core : m_clusters[i].cores)
        m_clusters[i].workers.push_back(std::make_unique<ClusterWorker>(m_platform, m_region, slot++, core));
    }
  } catch (...) {
    // A refused thread: stop what started so the next call can try again.
    m_clusters.clear();
    throw;
  }
  // Each worker falls back to the processors of the last cluster of its type.
  std::map<int32_t, uint32_t> fallback;
  for (const CoreCluster& cluster : m_clusters) fallback[cluster.type] = coresMask(cluster);
  for (CoreCluster& cluster : m_clusters)
    for (auto& worker : cluster.workers) worker->setFallbackMask(fallback[cluster.type]);

  if (m_clusters.empty()) std::fprintf(stderr, "ERROR: %s %d\n", kSourceName, kNoClusterLine);
}

void ClusterMgr::parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) {
  // Called from a task that this thread runs for its own region: the
  // manager is busy with that region.
  if (m_callerInRegion) {
    runInPlace(start, count, fn);
    return;
  }
  if (m_clusters.empty()) setUp();
  if (count <= 0) return;
  const size_t workers = workerCount();
  if (workers == 0) {
    // Nothing to hand the work to: do it here rather than drop it.
    runInPlace(start, count, fn);
    return;
  }
  makeChunks(start, count, static_cast<uint32_t>(m_clusters.size()), static_cast<uint32_t>(workers), m_chunks);
  // Each task holds its own copy of the function; the storage is reused,
  // so a warm region allocates only what copying the function needs.
  m_tasks.clear();
  m_tasks.reserve(m_chunks.size());
  for (const Chunk& chunk : m_chunks) m_tasks.emplace_back(chunk.begin, chunk.end, fn);
  m_taskPointers.clear();
  for (TaskVoidInt& task : m_tasks) m_taskPointers.push_back(&task);
  try {
    dispatch();
  } catch (...) {
    m_tasks.clear();
    throw;
  }
  m_tasks.clear();
}

void ClusterMgr::dispatch() {
  const int32_t callerProcessor = m_platform.currentProcessor();
  const size_t wanted = std::min(m_taskPointers.size(), workerCount());
  m_region.open(m_taskPointers.data(), static_cast<uint32_t>(m_taskPointers.size()), static_cast<uint32_t>(wanted));
  // As many slots as there are tasks, in cluster and worker order. The
  // slot of the worker on the caller's processor is run by the caller: the
  // two would share that processor, and handing it back and forth costs two
  // context switches a region.
  m_postedWorkers.clear();
  ClusterWorker* callerWorker = nullptr;
  for (CoreCluster& cluster : m_clusters) {
    for (auto& worker : cluster.workers) {
      if (m_postedWorkers.size() + (callerWorker != nullptr ? 1 : 0) == wanted) break;
      if (callerWorker == nullptr && worker->pinnedCore() == callerProcessor) {
        callerWorker = worker.get();
        callerWorker->sleepUntilPosted();
      } else {
        m_postedWorkers.push_back(worker.get());
      }
    }
  }
  // A caller on no needed worker's processor runs the last share itself
  // rather than wait idle: the region still runs on as many threads, and
  // one wake-up fewer is paid.
  if (callerWorker == nullptr && !m_postedWorkers.empty()) {
    callerWorker = m_postedWorkers.back();
    m_postedWorkers.pop_back();
  }
  for (ClusterWorker* worker : m_postedWorkers) worker->markPosted();
  publishPosts();
  for (ClusterWorker* worker : m_postedWorkers) worker->wakeIfSleeping();
  if (callerWorker != nullptr) {
    // Task failures are kept by the region, so this does not throw.
    m_callerInRegion = true;
    m_region.work(callerWorker->slot());
    m_callerInRegion = false;
  }
  // Returns once every task has finished: nothing of this call is reached
  // after that.
  if (std::exception_ptr failure = m_region.wait()) std::rethrow_exception(failure);
}

bool ClusterMgr::runTask(const std::function<void()>& fn, uint8_t clusterSet) {
  // The task and the region outlive the worker, which is joined first.
  TaskVoidVoid task(fn);
  Task* const tasks[] = {&task};
  Region region;
  std::exception_ptr error;
  {
    ClusterWorker worker(m_platform, region, 0, getClusterMask(clusterSet));
    region.open(tasks, 1, 1);
    worker.post();
    try {
      error = region.wait();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "Caught system_error with code %s:%d meaning %s\n", e.code().category().name(),
                   e.code().value(), e.what());
    }
  }
  if (error) std::rethrow_exception(error);
  return true;
}

void ClusterMgr::setThreadAffinity(uint8_t clusterSet) {
  int error = 0;
  m_platform.setThreadAffinity(getClusterMask(clusterSet), &error);
}

uint32_t ClusterMgr::getClusterMask(uint8_t clusterSet) const {
  return clusterMask(m_topology, clusterSet, m_platform.logicalProcessorCount());
}

}  // namespace ume::cluster
