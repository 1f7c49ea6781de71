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

namespace ume::cpu {

class CpuTensor;
class IUmeNode;

class NativeArmingPlan {
public:
  // The graph's tensor of an id, or null; the graph holds it.
  using TensorLookup = std::function<CpuTensor*(uint32_t id)>;

  // Plans for the nodes in run order; `consumers` holds every NATIVE
  // tensor's consumer count. A tensor no node names, or every tensor when a
  // node's tensors are unknown, is armed at the start.
  void plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
            const std::unordered_map<uint32_t, uint32_t>& consumers, const TensorLookup& lookup);
  void clear();
  // Whether the plan covers these nodes: planned for exactly as many.
  bool covers(size_t nodeCount) const { return m_planned && m_starts.size() == nodeCount + 1; }

  void armAtStart() const { arm(0, m_starts.front()); }
  void armBefore(size_t position) const { arm(m_starts[position], m_starts[position + 1]); }

private:
  struct Armed {
    CpuTensor* tensor;
    int32_t consumers;
  };
  void arm(uint32_t begin, uint32_t end) const;

  // Tensors armed at the start, then those of node 0, node 1, ...; node i's
  // are [m_starts[i], m_starts[i + 1]). The graph holds every tensor listed.
  std::vector<Armed> m_armed;
  std::vector<uint32_t> m_starts;
  bool m_planned = false;
};

}  // namespace ume::cpu
