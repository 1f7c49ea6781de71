// What each node's execute reads of its own and of its tensors' records,
// listed at finalize, so that a run fetches a node's memory while the
// nodes before it run. Only a graph whose run state outgrows the cache is
// fetched ahead: a small one stays cached between runs, and the hints would
// be pure cost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CPU/src/IUmeNode.hpp"

namespace ume::cpu {

class CpuTensor;

class RunPrefetchPlan {
public:
  // The graph's tensor of an id, or null; the graph holds it.
  using TensorLookup = std::function<CpuTensor*(uint32_t id)>;

  // How many nodes ahead a run fetches: enough for the loads to arrive
  // before the node runs, few enough that they are still cached then.
  static constexpr size_t kNodesAhead = 2;
  // No more than this of one region: the head of a large array or of a
  // large constant is what a run reads first.
  static constexpr size_t kRegionBytes = 2304;

  // Lists the memory of each node in run order; `cacheBytes` is the cache
  // the run state must outgrow for the plan to be used.
  void plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes, const TensorLookup& lookup, size_t cacheBytes);

  // The same node by node, as finalize prepares them: begin with the most
  // nodes there can be, add each in run order with its tensors (inputs then
  // outputs, null for one not found), then finish.
  void begin(size_t maxNodes);
  void addNode(const IUmeNode& node, const CpuTensor* const* tensors, size_t count);
  void finish(size_t cacheBytes);
  void clear();
  bool active() const { return m_active; }
  // Fetches what the node `kNodesAhead` after `position` reads.
  void fetchAhead(size_t position) const;
  // Fetches what the first nodes read, before the run starts.
  void fetchFirst() const;

private:
  void fetchNode(size_t position) const;
  // Appends the regions in m_listed to the list.
  void takeListed();

  // Node i's regions are [m_starts[i], m_starts[i + 1]), each as the lines
  // a run fetches of it: its first line's address with, in the low bits,
  // the count of lines. Half the memory of the regions themselves.
  std::vector<uintptr_t> m_lines;
  std::vector<uint32_t> m_starts;
  // While building: a node's regions as it lists them.
  std::vector<MemoryRegion> m_listed;
  // While building: the bytes a run fetches of the regions listed so far.
  size_t m_footprint = 0;
  bool m_active = false;
};

}  // namespace ume::cpu
