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

}  // namespace

void RunPrefetchPlan::plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes, const TensorLookup& lookup,
                           size_t cacheBytes) {
  clear();
  // Sized once: grown as it fills, the list of a large graph would be
  // copied over and over into fresh memory.
  size_t expected = 0;
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    const NodeOpConfig* config = node->getOpConfig();
    expected += kNodeRegions + (config != nullptr ? kTensorRegions * (config->numOfInputs + config->numOfOutputs) : 0);
  }
  std::vector<MemoryRegion> regions;
  regions.reserve(expected);
  std::vector<uint32_t> starts;
  starts.reserve(nodes.size() + 1);
  size_t footprint = 0;
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    starts.push_back(static_cast<uint32_t>(regions.size()));
    // The tensors' records first: small, and what every node reads first.
    if (const NodeOpConfig* config = node->getOpConfig()) {
      for (const auto& [records, count] : {std::pair{config->inputTensors, config->numOfInputs},
                                           std::pair{config->outputTensors, config->numOfOutputs}}) {
        for (uint32_t i = 0; records != nullptr && i < count; ++i) {
          if (const CpuTensor* tensor = lookup(recordId(records[i]))) tensor->listRunState(regions);
        }
      }
    }
    node->listRunState(regions);
  }
  starts.push_back(static_cast<uint32_t>(regions.size()));
  for (const MemoryRegion& region : regions) footprint += std::min(region.bytes, kRegionBytes);
  m_active = footprint > cacheBytes;
  if (!m_active) return;
  m_regions = std::move(regions);
  m_starts = std::move(starts);
}

void RunPrefetchPlan::clear() {
  m_regions.clear();
  m_starts.clear();
  m_active = false;
}

void RunPrefetchPlan::fetchNode(size_t position) const {
  if (position + 1 >= m_starts.size()) return;
  for (uint32_t i = m_starts[position]; i < m_starts[position + 1]; ++i) prefetchRegion(m_regions[i], kRegionBytes);
}

void RunPrefetchPlan::fetchAhead(size_t position) const { fetchNode(position + kNodesAhead); }

void RunPrefetchPlan::fetchFirst() const {
  for (size_t position = 0; position < kNodesAhead; ++position) fetchNode(position);
}

}  // namespace ume::cpu
