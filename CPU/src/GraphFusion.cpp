#include "CPU/src/GraphFusion.hpp"

#include <algorithm>
#include <string>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/NodeFusion.hpp"
#include "CPU/src/Prefetch.hpp"

namespace ume::cpu {

namespace {
// An activation mostly follows its producer closely: looked for this far
// first, and in the table of places only beyond.
constexpr size_t kNearbyPlaces = 8;
}  // namespace

FinalizeFusion::FinalizeFusion(CpuGraph& graph, Ume_GraphHandle_t graphHandle, const FusionPatterns& rules)
    : m_graph(graph), m_handle(graphHandle), m_rules(rules), m_ruleStopped(m_rules.size(), false) {}

FinalizeFusion::FinalizeFusion(CpuGraph& graph, Ume_GraphHandle_t graphHandle)
    : FinalizeFusion(graph, graphHandle, builtinFusionPatterns()) {}

void FinalizeFusion::fuseAt(size_t position) {
  if (m_stopped || !m_graph.m_nodes[position]) return;
  try {
    const std::string typeName = m_graph.m_nodes[position]->getTypeName();
    MatchedNodes matched;
    for (size_t rule = 0; rule < m_rules.size(); ++rule) {
      const NodeFusionPattern& pattern = *m_rules[rule];
      if (m_ruleStopped[rule] || pattern.ops.empty() || pattern.ops[0]->typeName != typeName) continue;
      while (matchFusionAt(pattern, m_graph, position, matched)) {
        const size_t second = positionAfter(*matched[1], position);
        Ume_ErrorHandle_t status = UME_GRAPH_ERROR_INVALID_ARGUMENT;
        if (second != m_graph.m_nodes.size()) status = mergePairInPlace(m_graph, m_handle, position, second);
        if (status != UME_SUCCESS) {
          m_ruleStopped[rule] = true;
          break;
        }
        m_gaps = true;
      }
    }
  } catch (...) {
    // The graph runs unfused from here on.
    m_stopped = true;
  }
}

bool FinalizeFusion::startsRuleWithConsumer(IUmeNode& node) const {
  const std::string typeName = node.getTypeName();
  for (size_t rule = 0; rule < m_rules.size(); ++rule) {
    const NodeFusionPattern& pattern = *m_rules[rule];
    if (!m_ruleStopped[rule] && pattern.ops.size() > 1 && pattern.ops[0]->typeName == typeName) return true;
  }
  return false;
}

void FinalizeFusion::fetchAhead(size_t position) {
  const auto& nodes = m_graph.m_nodes;
  if (m_stopped) return;
  if (position + 2 < nodes.size() && nodes[position + 2] && startsRuleWithConsumer(*nodes[position + 2])) {
    prefetchForRead(nodes[position + 2]->getConsumers().data());
  }
  if (position + 1 < nodes.size() && nodes[position + 1] && startsRuleWithConsumer(*nodes[position + 1])) {
    const auto& consumers = nodes[position + 1]->getConsumers();
    // As far as matching a rule reads of the consumer's object: its type and
    // its input records' pointers lie within.
    if (!consumers.empty()) prefetchBytes(consumers.front().get(), kNodeObjectBytes);
  }
}

size_t FinalizeFusion::positionAfter(const IUmeNode& node, size_t after) {
  const auto& nodes = m_graph.m_nodes;
  const size_t nearbyEnd = std::min(nodes.size(), after + 1 + kNearbyPlaces);
  for (size_t i = after + 1; i < nearbyEnd; ++i) {
    if (nodes[i].get() == &node) return i;
  }
  if (m_positions.empty()) {
    m_positions.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i]) m_positions.emplace_back(nodes[i].get(), i);
    }
    std::sort(m_positions.begin(), m_positions.end());
  }
  // Places only empty after the table is made, and a fused node takes the
  // place of one listed: a listed place still holding the node is its place.
  auto found = std::lower_bound(m_positions.begin(), m_positions.end(), std::make_pair(&node, size_t{0}));
  if (found == m_positions.end() || found->first != &node) return nodes.size();
  const size_t place = found->second;
  return place > after && nodes[place].get() == &node ? place : nodes.size();
}

void FinalizeFusion::closeGaps() noexcept {
  if (!m_gaps) return;
  auto& nodes = m_graph.m_nodes;
  nodes.erase(std::remove(nodes.begin(), nodes.end(), nullptr), nodes.end());
  m_gaps = false;
}

}  // namespace ume::cpu
