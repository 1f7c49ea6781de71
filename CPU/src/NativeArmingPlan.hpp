// Where a run arms each NATIVE tensor (sets its consumer count and drops
// any block an earlier run left it): just before the first node that reads
// or writes it. Arming them all before the first node would touch every
// tensor of a large graph twice per run, once here and again, long evicted
// from the cache, when its producer runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CPU/src/IdTable.hpp"
namespace ume::cpu {

class CpuTensor;
class IUmeNode;
struct NodeOpConfig;

class NativeArmingPlan {
public:
  // The graph's tensor of an id, or null; the graph holds it.
  using TensorLookup = std::function<CpuTensor*(uint32_t id)>;

  // Plans for the nodes in run order; `consumers` holds every NATIVE
  // tensor's consumer count. A tensor no node names, or every tensor when a
  // node's tensors are unknown, is armed at the start.
  void plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
            const std::unordered_map<uint32_t, uint32_t>& consumers, const TensorLookup& lookup);

  // The same node by node, as finalize prepares them: begin, add each node
  // in run order with its tensors (inputs then outputs, null for one not
  // found; a node whose tensors are unknown has no config), then finish.
  // `consumers` stays as it is until finish.
  void begin(size_t maxNodes, const std::unordered_map<uint32_t, uint32_t>& consumers);
  void addNode(const NodeOpConfig* config, CpuTensor* const* tensors);
  void finish(const TensorLookup& lookup);
  void clear();
  // Whether the plan covers these nodes: planned for exactly as many.
  bool covers(size_t nodeCount) const { return m_planned && m_starts.size() == nodeCount + 1; }

  void armAtStart() const { arm(m_starts.back(), static_cast<uint32_t>(m_armed.size())); }
  void armBefore(size_t position) const { arm(m_starts[position], m_starts[position + 1]); }

private:
  struct Armed {
    CpuTensor* tensor;
    int32_t consumers;
  };
  void arm(uint32_t begin, uint32_t end) const;
  // Whether the id was named by no node before; marks it named.
  bool firstNaming(uint32_t id);

  // Tensors armed before node 0, node 1, ..., then those armed at the
  // start: node i's are [m_starts[i], m_starts[i + 1]), the start's from
  // m_starts.back() on. The graph holds every tensor listed.
  std::vector<Armed> m_armed;
  std::vector<uint32_t> m_starts;
  bool m_planned = false;
  // While building: the counts planned from, the ids nodes named so far,
  // and whether a node's tensors were unknown.
  struct Named {
    uint32_t id = 0;
    bool used = false;
  };
  const std::unordered_map<uint32_t, uint32_t>* m_consumers = nullptr;
  IdTable<Named> m_named;
  size_t m_namedConsumers = 0;
  bool m_allAtStart = false;
};

}  // namespace ume::cpu
