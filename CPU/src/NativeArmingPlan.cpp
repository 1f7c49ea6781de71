#include "CPU/src/NativeArmingPlan.hpp"

#include <algorithm>
#include <utility>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// Slots of the set of named ids for that many ids, at most three quarters
// full: ids from one counter seldom share a slot.
size_t namedSlotsFor(size_t ids) {
  size_t slots = 16;
  while (4 * ids > 3 * slots) slots *= 2;
  return slots;
}

// The slot of the id in the set (id + 1 in each, 0 for none), or the empty
// slot where it goes. Ids come from one counter: those named one after
// another lie side by side.
size_t namedSlot(const std::vector<uint32_t>& slots, uint32_t id) {
  const size_t mask = slots.size() - 1;
  const uint32_t key = id + 1;
  size_t slot = id & mask;
  while (slots[slot] != 0 && slots[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

}  // namespace

void NativeArmingPlan::plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
                            const std::unordered_map<uint32_t, uint32_t>& consumers, const TensorLookup& lookup) {
  begin(nodes.size(), consumers);
  std::vector<CpuTensor*> tensors;
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    const NodeOpConfig* config = node->getOpConfig();
    tensors.clear();
    for (uint32_t i = 0; config != nullptr && i < config->numOfInputs; ++i) {
      tensors.push_back(lookup(recordId(config->inputTensors[i])));
    }
    for (uint32_t i = 0; config != nullptr && i < config->numOfOutputs; ++i) {
      tensors.push_back(lookup(recordId(config->outputTensors[i])));
    }
    addNode(config, tensors.data());
  }
  finish(lookup);
}

void NativeArmingPlan::begin(size_t maxNodes, const std::unordered_map<uint32_t, uint32_t>& consumers) {
  clear();
  m_consumers = &consumers;
  m_armed.reserve(consumers.size());
  m_starts.reserve(maxNodes + 1);
  m_named.assign(namedSlotsFor(consumers.size()), 0);
}

bool NativeArmingPlan::firstNaming(uint32_t id) {
  // The one id whose key would be 0 is kept apart.
  if (id == UINT32_MAX) return !std::exchange(m_namedLastId, true);
  size_t slot = namedSlot(m_named, id);
  if (m_named[slot] != 0) return false;
  if (namedSlotsFor(m_namedCount + 1) > m_named.size()) {
    std::vector<uint32_t> grown(namedSlotsFor(m_namedCount + 1), 0);
    for (uint32_t key : m_named) {
      if (key != 0) grown[namedSlot(grown, key - 1)] = key;
    }
    m_named = std::move(grown);
    slot = namedSlot(m_named, id);
  }
  m_named[slot] = id + 1;
  ++m_namedCount;
  return true;
}

bool NativeArmingPlan::named(uint32_t id) const {
  if (id == UINT32_MAX) return m_namedLastId;
  return m_named[namedSlot(m_named, id)] != 0;
}

void NativeArmingPlan::addNode(const NodeOpConfig* config, CpuTensor* const* tensors) {
  m_starts.push_back(static_cast<uint32_t>(m_armed.size()));
  // A node whose tensors are unknown could name any: all are armed at the
  // start.
  if (config == nullptr) m_allAtStart = true;
  if (m_allAtStart) return;
  size_t operand = 0;
  for (const auto& [records, count] :
       {std::pair{config->inputTensors, config->numOfInputs}, std::pair{config->outputTensors, config->numOfOutputs}}) {
    for (uint32_t i = 0; records != nullptr && i < count; ++i, ++operand) {
      const uint32_t id = recordId(records[i]);
      if (!firstNaming(id)) continue;
      auto counted = m_consumers->find(id);
      if (counted == m_consumers->end()) continue;
      ++m_namedConsumers;
      if (tensors[operand] != nullptr)
        m_armed.push_back(Armed{tensors[operand], static_cast<int32_t>(counted->second)});
    }
  }
}

void NativeArmingPlan::finish(const TensorLookup& lookup) {
  m_starts.push_back(static_cast<uint32_t>(m_armed.size()));
  if (m_allAtStart) {
    m_armed.clear();
    std::fill(m_starts.begin(), m_starts.end(), 0);
  }
  // The start's tensors: those no node named. When every one was named, no
  // pass over the counts.
  if (m_allAtStart || m_namedConsumers < m_consumers->size()) {
    for (const auto& [id, count] : *m_consumers) {
      if (!m_allAtStart && named(id)) continue;
      if (CpuTensor* tensor = lookup(id)) m_armed.push_back(Armed{tensor, static_cast<int32_t>(count)});
    }
  }
  std::vector<uint32_t>().swap(m_named);
  m_consumers = nullptr;
  m_planned = true;
}

void NativeArmingPlan::clear() {
  m_armed.clear();
  m_starts.clear();
  m_planned = false;
  m_consumers = nullptr;
  m_named.clear();
  m_namedCount = 0;
  m_namedLastId = false;
  m_namedConsumers = 0;
  m_allAtStart = false;
}

void NativeArmingPlan::arm(uint32_t begin, uint32_t end) const {
  for (uint32_t i = begin; i < end; ++i) {
    m_armed[i].tensor->setConsumerCount(m_armed[i].consumers);
    m_armed[i].tensor->clearDataPointer();
  }
}

}  // namespace ume::cpu
