#include "CPU/src/RunPrefetchPlan.hpp"

#include <algorithm>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/Prefetch.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// Regions a node lists of its own, and a tensor, at most as the classes
// list them today; a class listing more only makes the list grow once.
constexpr size_t kNodeRegions = 7;
constexpr size_t kTensorRegions = 3;
// The low bits of a line's address, where a listed region keeps its count
// of lines (kRegionBytes' worth at most, fewer than a line's bytes).
constexpr uintptr_t kLineMask = kCacheLineBytes - 1;
static_assert(RunPrefetchPlan::kRegionBytes / kCacheLineBytes < kCacheLineBytes,
              "a region's lines fit a line's low bits");
// Tensors of most nodes: two inputs and an output.
constexpr size_t kTypicalTensors = 3;

}  // namespace

void RunPrefetchPlan::plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes, const TensorLookup& lookup,
                           size_t cacheBytes) {
  begin(nodes.size());
  std::vector<const CpuTensor*> tensors;
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    tensors.clear();
    if (const NodeOpConfig* config = node->getOpConfig()) {
      for (const auto& [records, count] : {std::pair{config->inputTensors, config->numOfInputs},
                                           std::pair{config->outputTensors, config->numOfOutputs}}) {
        for (uint32_t i = 0; records != nullptr && i < count; ++i) tensors.push_back(lookup(recordId(records[i])));
      }
    }
    addNode(*node, tensors.data(), tensors.size());
  }
  finish(cacheBytes);
}

void RunPrefetchPlan::begin(size_t maxNodes) {
  clear();
  // Room for nodes of up to kTypicalTensors tensors: a graph of many nodes
  // then never copies its list into fresh memory, and a node of more grows
  // it by at least half. Room never written costs no memory.
  m_lines.reserve(maxNodes * (kNodeRegions + kTensorRegions * kTypicalTensors));
  m_starts.reserve(maxNodes + 1);
}

void RunPrefetchPlan::addNode(const IUmeNode& node, const CpuTensor* const* tensors, size_t count) {
  const size_t first = m_lines.size();
  const size_t needed = first + kNodeRegions + kTensorRegions * count;
  if (needed > m_lines.capacity()) m_lines.reserve(std::max(needed, m_lines.capacity() + m_lines.capacity() / 2));
  m_starts.push_back(static_cast<uint32_t>(first));
  // The tensors' records first: small, and what every node reads first.
  for (size_t i = 0; i < count; ++i) {
    // A node of many tensors: the objects of those a few places on are
    // fetched while this one is listed.
    if (i + kBindAhead < count) prefetchBytes(tensors[i + kBindAhead], kTensorHeadBytes);
    if (tensors[i] == nullptr) continue;
    // Each tensor's regions taken over one by one: the scratch list stays
    // as small as one object's, whatever the node's count of tensors.
    m_listed.clear();
    tensors[i]->listRunState(m_listed);
    takeListed();
  }
  m_listed.clear();
  node.listRunState(m_listed);
  takeListed();
}

void RunPrefetchPlan::takeListed() {
  for (const MemoryRegion& region : m_listed) {
    const size_t bytes = std::min(region.bytes, kRegionBytes);
    m_footprint += bytes;
    // The lines of [begin, begin + bytes) fetched from begin in steps of a
    // line are those from begin's line on, one a step.
    const size_t lines = (bytes + kCacheLineBytes - 1) / kCacheLineBytes;
    m_lines.push_back((reinterpret_cast<uintptr_t>(region.begin) & ~kLineMask) | lines);
  }
}

void RunPrefetchPlan::finish(size_t cacheBytes) {
  m_starts.push_back(static_cast<uint32_t>(m_lines.size()));
  std::vector<MemoryRegion>().swap(m_listed);
  m_active = m_footprint > cacheBytes;
  if (m_active) return;
  // Unused: the room made for the list goes back too.
  clear();
  std::vector<uintptr_t>().swap(m_lines);
  std::vector<uint32_t>().swap(m_starts);
}

void RunPrefetchPlan::clear() {
  m_lines.clear();
  m_starts.clear();
  m_footprint = 0;
  m_active = false;
}

void RunPrefetchPlan::fetchNode(size_t position) const {
  if (position + 1 >= m_starts.size()) return;
  for (uint32_t i = m_starts[position]; i < m_starts[position + 1]; ++i) {
    prefetchBytes(reinterpret_cast<const void*>(m_lines[i] & ~kLineMask), (m_lines[i] & kLineMask) * kCacheLineBytes);
  }
}

void RunPrefetchPlan::fetchAhead(size_t position) const { fetchNode(position + kNodesAhead); }

void RunPrefetchPlan::fetchFirst() const {
  for (size_t position = 0; position < kNodesAhead; ++position) fetchNode(position);
}

}  // namespace ume::cpu
