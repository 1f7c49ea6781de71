// Per-node execute times collected from the backend's profile events over
// all inferences, printed as a table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "api/UmeInterface.h"

namespace ume::tools::netrun {

class NodeProfile {
public:
  // Reads the events of the last execute from `profile`: the execute time
  // (GRAPH_EXECUTE) and the per-node times, sub-events of a top-level event.
  // Returns false when the backend refuses a query.
  bool collect(const UME_INTERFACE_VER_TYPE& api, Ume_ProfileHandle_t profile);

  // One row per node in execution order: median, mean and share of the
  // summed node times, in microseconds.
  void print(std::ostream& out) const;

  const std::vector<uint64_t>& executeTimes() const { return m_executeTimes; }

private:
  struct NodeTimes {
    std::string name;
    std::vector<uint64_t> micros;
  };
  std::vector<NodeTimes> m_nodes;
  std::vector<uint64_t> m_executeTimes;
};

// Microseconds of an event's typed value (8 bytes in the scalar's value field).
uint64_t eventMicros(const UmeProfile_ExtendedEventData_t& data);

template <typename T>
T medianOf(std::vector<T> values) {
  if (values.empty()) return T{};
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  if (values.size() % 2 == 1) return values[mid];
  const T upper = values[mid];
  const T lower = *std::max_element(values.begin(), values.begin() + mid);
  return (lower + upper) / 2;
}

}  // namespace ume::tools::netrun
