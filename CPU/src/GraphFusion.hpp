// Finalize's fusion over the built-in rules, done node by node as finalize
// reaches each node.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "api/UmeError.h"

namespace ume::cpu {

class CpuGraph;
class IUmeNode;
class NodeFusionPattern;

// Every rule is tried at a node, in order and each until it no longer
// matches there, just before the node is prepared: no pass of its own runs
// over the list. The merges are those of the rules applied one after
// another over the whole list, since a merge changes only its own pair: the
// fused node keeps the first node's place, type, input and package, and
// the activation, which comes later in the list, leaves its place empty
// until closeGaps. A rule whose merge failed is not tried again, as its
// pass over the list would stop there; nothing fusion throws fails finalize.
class FinalizeFusion {
public:
  // `rules`: the built-in ones unless a test gives others; every rule must
  // merge with mergeFusedNodes.
  FinalizeFusion(CpuGraph& graph, Ume_GraphHandle_t graphHandle,
                 const std::vector<std::shared_ptr<NodeFusionPattern>>& rules);
  FinalizeFusion(CpuGraph& graph, Ume_GraphHandle_t graphHandle);
  ~FinalizeFusion() { closeGaps(); }
  FinalizeFusion(const FinalizeFusion&) = delete;
  FinalizeFusion& operator=(const FinalizeFusion&) = delete;

  // Fuses what the node at that place starts; the place is empty (null)
  // when its node was an activation fused into an earlier one.
  void fuseAt(size_t position);
  // Drops the empty places from the list.
  void closeGaps() noexcept;
  // Called a node before fuseAt(position + 1): fetches what trying the
  // rules there reads of the consumer, which in a large graph is far away
  // and not in the cache. In steps: the consumer list of the node two
  // places on, the consumer of the next. Hints only.
  void fetchAhead(size_t position);

private:
  // Whether the node's type starts a rule that looks at its consumer.
  bool startsRuleWithConsumer(IUmeNode& node) const;
  // The place of a node that comes after `after`, or the list's size.
  size_t positionAfter(const IUmeNode& node, size_t after);

  CpuGraph& m_graph;
  Ume_GraphHandle_t m_handle;
  const std::vector<std::shared_ptr<NodeFusionPattern>>& m_rules;
  std::vector<bool> m_ruleStopped;
  bool m_stopped = false;
  bool m_gaps = false;
  // The places of the nodes by address, sorted; made at the first search
  // that does not find the node close by.
  std::vector<std::pair<const IUmeNode*, size_t>> m_positions;
};

}  // namespace ume::cpu
