#include "CPU/src/NativeArmingPlan.hpp"

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

void NativeArmingPlan::plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
                            const std::unordered_map<uint32_t, uint32_t>& consumers, const TensorLookup& lookup) {
  clear();
  // The position of the first node naming each tensor; nodes.size() for
  // the start.
  const size_t atStart = nodes.size();
  std::unordered_map<uint32_t, size_t> firstUse;
  firstUse.reserve(consumers.size());
  bool allAtStart = false;
  for (size_t position = 0; position < nodes.size() && !allAtStart; ++position) {
    const NodeOpConfig* config = nodes[position]->getOpConfig();
    if (config == nullptr) {
      allAtStart = true;
      break;
    }
    auto note = [&](const Ume_Tensor_t* records, uint32_t count) {
      for (uint32_t i = 0; records != nullptr && i < count; ++i) {
        const uint32_t id = recordId(records[i]);
        if (consumers.count(id) != 0) firstUse.emplace(id, position);
      }
    };
    note(config->inputTensors, config->numOfInputs);
    note(config->outputTensors, config->numOfOutputs);
  }
  std::vector<uint32_t> counts(nodes.size() + 1, 0);
  std::vector<std::pair<size_t, Armed>> placed;
  placed.reserve(consumers.size());
  for (const auto& [id, count] : consumers) {
    CpuTensor* tensor = lookup(id);
    if (!tensor) continue;
    auto first = firstUse.find(id);
    const size_t position = allAtStart || first == firstUse.end() ? atStart : first->second;
    // The start's tensors come first in the flat list.
    const size_t slot = position == atStart ? 0 : position + 1;
    ++counts[slot];
    placed.push_back({slot, Armed{tensor, static_cast<int32_t>(count)}});
  }
  m_starts.assign(nodes.size() + 1, 0);
  // m_starts[i] is where node i's tensors begin: after the start's and
  // those of nodes before i.
  uint32_t offset = counts[0];
  for (size_t position = 0; position < nodes.size(); ++position) {
    m_starts[position] = offset;
    offset += counts[position + 1];
  }
  m_starts[nodes.size()] = offset;
  m_armed.assign(offset, Armed{nullptr, 0});
  std::vector<uint32_t> next(nodes.size() + 1, 0);
  for (size_t position = 0; position < nodes.size(); ++position) next[position + 1] = m_starts[position];
  for (const auto& [slot, armed] : placed) m_armed[next[slot]++] = armed;
  m_planned = true;
}

void NativeArmingPlan::clear() {
  m_armed.clear();
  m_starts.clear();
  m_planned = false;
}

void NativeArmingPlan::arm(uint32_t begin, uint32_t end) const {
  for (uint32_t i = begin; i < end; ++i) {
    m_armed[i].tensor->setConsumerCount(m_armed[i].consumers);
    m_armed[i].tensor->clearDataPointer();
  }
}

}  // namespace ume::cpu
