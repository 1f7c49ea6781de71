/*
 * Gathers timing from the backend's profile events, one collect call per execute, and prints a
 * per-node table. Each collect appends the execute event's time to m_executeTimes and the node
 * sub-events' times to m_nodes. Nodes are matched by their position among the kept sub-events, so
 * every execute must report its nodes in the same order; names come from the first execute that
 * reaches a position. print then reduces each node's samples to median, mean and share of the
 * total.
 */
#include "Platform/NetRun/NodeProfile.hpp"

#include <cstring>
#include <iomanip>
#include <numeric>

#include "ProfileEventData.hpp"

namespace ume::tools::netrun {

namespace {

// Type code of the top-level execute event; each one seen adds one entry to executeTimes.
constexpr uint32_t kGraphExecuteEvent = 400;
// Type code of a per-node sub-event; sub-events of any other type are skipped.
constexpr uint32_t kNodeEvent = 404;

// Unit codes other than bytes (2), cycles (3), count (4) and object (5) are
// microseconds.
bool inMicroseconds(uint32_t unit) { return unit < 2 || unit > 5; }

}  // namespace

// Copies the 8 bytes that follow the first 8 of the scalar value; memcpy reads them without
// alignment or aliasing trouble.
uint64_t eventMicros(const UmeProfile_ExtendedEventData_t& data) {
  uint64_t micros = 0;
  static_assert(sizeof(data.v1.scalarValue) >= 16, "scalar value field");
  std::memcpy(&micros, reinterpret_cast<const char*>(&data.v1.scalarValue) + 8, sizeof micros);
  return micros;
}

bool NodeProfile::collect(const UME_INTERFACE_VER_TYPE& api, Ume_ProfileHandle_t profile) {
  const UmeProfile_EventId_t* events = nullptr;
  uint32_t numEvents = 0;
  if (api.profileGetEvents(profile, &events, &numEvents) != UME_SUCCESS) return false;
  // Position among kept node events. It restarts at 0 on each call, so node k of every execute
  // lands in m_nodes[k], and it keeps counting across all top-level events of one call.
  size_t node = 0;
  for (uint32_t e = 0; e < numEvents; ++e) {
    UmeProfile_ExtendedEventData_t data{};
    if (profiling::readEventData(api, events[e], &data) != UME_SUCCESS) return false;
    if (data.v1.type == kGraphExecuteEvent) m_executeTimes.push_back(eventMicros(data));
    // The node events are sub-events of the execute event (CPU backend) or
    // of the accelerator's execute time (DSP backend).
    const UmeProfile_EventId_t* subEvents = nullptr;
    uint32_t numSubEvents = 0;
    if (api.profileGetSubEvents(events[e], &subEvents, &numSubEvents) != UME_SUCCESS) return false;
    for (uint32_t n = 0; n < numSubEvents; ++n) {
      UmeProfile_ExtendedEventData_t nodeData{};
      if (profiling::readEventData(api, subEvents[n], &nodeData) != UME_SUCCESS) return false;
      // Node times in processor cycles do not belong in a table of microseconds.
      if (nodeData.v1.type != kNodeEvent || !inMicroseconds(nodeData.v1.unit)) continue;
      // The CPU backend names a node event "_" and the node's name.
      std::string name = nodeData.v1.identifier != nullptr ? nodeData.v1.identifier : "";
      if (!name.empty() && name[0] == '_') name.erase(0, 1);
      // Only an execute with more nodes than any before adds entries; a later name for an existing
      // position is ignored.
      if (node >= m_nodes.size()) m_nodes.push_back({name, {}});
      m_nodes[node++].micros.push_back(eventMicros(nodeData));
    }
  }
  return true;
}

void NodeProfile::print(std::ostream& out) const {
  if (m_nodes.empty()) return;
  // At least as wide as the header word "node".
  size_t nameWidth = 4;
  double total = 0.0;
  std::vector<double> means;
  for (const NodeTimes& node : m_nodes) {
    nameWidth = std::max(nameWidth, node.name.size());
    const double sum = std::accumulate(node.micros.begin(), node.micros.end(), 0.0);
    means.push_back(node.micros.empty() ? 0.0 : sum / node.micros.size());
    // The total is the sum of the means, so the shares add up to 100 %: means 30 and 10 give a
    // total of 40 and shares of 75.0 % and 25.0 %.
    total += means.back();
  }
  // The inference count shown is the first node's sample count.
  out << "per-node times over " << m_nodes[0].micros.size() << " inferences (microseconds)\n";
  out << std::left << std::setw(static_cast<int>(nameWidth)) << "node" << std::right << std::setw(12) << "median"
      << std::setw(12) << "mean" << std::setw(9) << "share\n";
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    out << std::left << std::setw(static_cast<int>(nameWidth)) << m_nodes[i].name << std::right << std::setw(12)
        << medianOf(m_nodes[i].micros) << std::setw(12) << std::fixed << std::setprecision(1) << means[i]
        << std::setw(7) << std::setprecision(1) << (total > 0 ? 100.0 * means[i] / total : 0.0) << " %\n";
  }
  // Width 24 spans the median and mean columns, so the total lines up under the means.
  out << std::left << std::setw(static_cast<int>(nameWidth)) << "total" << std::right << std::setw(24) << std::fixed
      << std::setprecision(1) << total << "\n";
}

}  // namespace ume::tools::netrun
