// The core-cluster manager: the process-wide cluster topology and, per
// thread, a manager with one pinned worker thread per core that runs
// chunked index ranges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "ClusterMgr/src/ClusterWorker.hpp"
#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "ClusterMgr/src/Region.hpp"
#include "ClusterMgr/src/Task.hpp"

namespace ume::cluster {

// Cluster types: tier bits, 7 for a cluster without a tier.
enum ClusterType : int32_t {
  kClusterUnassigned = 0,
  kClusterHigh = 1,
  kClusterMiddle = 2,
  kClusterLow = 4,
  kClusterUntiered = 7,
};

// Cluster set selecting every cluster but the lowest tier; any other value
// selects every logical processor.
constexpr uint8_t kClusterSetNotLowest = 3;
constexpr uint8_t kClusterSetAll = 7;

struct CoreCluster {
  std::vector<int32_t> cores;  // lowest logical processor of each core
  std::vector<std::unique_ptr<ClusterWorker>> workers;
  int32_t type = kClusterUnassigned;
  int32_t weight = 0;
};

// The records the system reported, reduced to the low 32 bits of each
// group mask as the manager uses them.
struct TopologyInput {
  std::vector<uint32_t> moduleMasks;
  std::vector<std::pair<uint32_t, uint8_t>> coreMasks;  // mask, efficiency class
};

// Reads the module and core records of the platform (failures give fewer).
TopologyInput readTopologyInput(IProcessorPlatform& platform);
// Groups cores into modules and makes one typed cluster per module,
// heaviest first.
std::vector<CoreCluster> buildClusters(const TopologyInput& input);
// Sets each cluster's type from the number of clusters and their weights;
// the clusters must be sorted heaviest first.
void assignClusterTypes(std::vector<CoreCluster>& clusters);
std::vector<CoreCluster> discoverClusters(IProcessorPlatform& platform);

// The system platform over one set of processors the process may use, and
// the topology it reports.
struct SystemTopology {
  std::set<uint32_t> allowed;
  std::shared_ptr<IProcessorPlatform> platform;
  std::vector<CoreCluster> clusters;
};

// The system topology over the processors the process could use when they
// were last read: first when the library loads, then whenever a backend is
// created (refreshSystemTopology). Every one made stays alive until the
// library is unloaded, so references to it stay valid.
const SystemTopology& systemTopology();
// Reads the processors the process may use again; when they changed, the
// system topology becomes theirs, and each thread's manager over the system
// is remade over it when the thread next uses it between regions.
void refreshSystemTopology();
// The current system topology's clusters and platform.
const std::vector<CoreCluster>& clusterTopology();
IProcessorPlatform& processorPlatform();

// Processor mask of a cluster set over a topology; processors from 32 up
// set no bit.
uint32_t clusterMask(const std::vector<CoreCluster>& topology, uint8_t clusterSet, uint32_t processorCount);

// Start and end of each chunk of [start, start + count) for a manager of
// the given cluster and worker counts.
struct Chunk {
  uint32_t begin;
  uint32_t end;
};
std::vector<Chunk> makeChunks(int32_t start, int32_t count, uint32_t clusters, uint32_t workers);
// The same into a list that keeps its storage between calls.
void makeChunks(int32_t start, int32_t count, uint32_t clusters, uint32_t workers, std::vector<Chunk>& chunks);

class ClusterMgr {
public:
  // A manager over an explicit topology and platform; empty until its
  // first parallelFor.
  ClusterMgr(const std::vector<CoreCluster>& topology, IProcessorPlatform& platform);
  // The same over a system topology, which it then follows as a thread's
  // manager (getThreadState).
  explicit ClusterMgr(const SystemTopology& system);
  ~ClusterMgr();

  ClusterMgr(const ClusterMgr&) = delete;
  ClusterMgr& operator=(const ClusterMgr&) = delete;

  // The calling thread's manager over the system topology, created empty on
  // first use and kept, with its workers, until the thread ends or the
  // library is unloaded (ThreadManagers.hpp). Once the system topology has
  // changed, the manager is remade empty over the new one at the first call
  // outside its regions.
  static ClusterMgr* getThreadState();
  // Releases the calling thread's manager now, joining its workers; the
  // next use starts from an empty one.
  static void resetThreadState();
  // Gives the calling thread a fresh, empty manager over another topology
  // and platform (a machine with fewer workers, for one); both must outlive
  // it. resetThreadState goes back to the system's.
  static void useThreadState(const std::vector<CoreCluster>& topology, IProcessorPlatform& platform);

  // Calls fn(i) for every i in [start, start + count) on the workers and
  // waits for all of them. When a worker that the region needs is pinned to
  // the caller's processor, the caller runs that worker's share itself
  // instead of sharing the processor with it; otherwise it runs the share
  // of the last worker the region needs. A region that a call on the caller
  // starts runs in place. Sets the workers up first if needed (also for a
  // count of 0). Without any worker, the range runs on the calling thread.
  // What the first failing task (in index order) threw is raised here,
  // once every task has finished.
  void parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn);

  // Runs fn once on a temporary thread restricted to the cluster set.
  bool runTask(const std::function<void()>& fn, uint8_t clusterSet);

  // Pins the calling thread to the cluster set; a refusal is ignored.
  void setThreadAffinity(uint8_t clusterSet);
  uint32_t getClusterMask(uint8_t clusterSet) const;

  size_t clusterCount() const { return m_clusters.size(); }
  size_t workerCount() const;
  // The threads a region spreads over, set up or not yet: one worker per
  // core of the topology (the caller runs one worker's share), or the
  // caller alone when the topology has no core.
  size_t regionThreadCount() const;
  const std::vector<CoreCluster>& clusters() const { return m_clusters; }

private:
  void setUp();
  void dispatch();

  const std::vector<CoreCluster>& m_topology;
  IProcessorPlatform& m_platform;
  // The system topology the manager was made over; null for another one.
  const SystemTopology* const m_system = nullptr;
  // The workers' tasks. A worker may still be looking into it when a region
  // is over, so it is declared before the clusters: destroyed after their
  // workers are joined.
  Region m_region;
  std::vector<CoreCluster> m_clusters;
  // The current region's tasks; kept between regions so that a warm
  // region reuses their storage.
  std::vector<Chunk> m_chunks;
  std::vector<TaskVoidInt> m_tasks;
  std::vector<Task*> m_taskPointers;
  // The workers the current region was posted to, in posting order.
  std::vector<ClusterWorker*> m_postedWorkers;
  // The caller is running tasks of the current region.
  bool m_callerInRegion = false;
};

}  // namespace ume::cluster
