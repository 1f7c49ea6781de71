/*
 * Builds the per-run arming schedule for NATIVE tensors: one flat list of tensors, plus one start
 * index per node into it, with the start's own tensors at the end. Call begin, then addNode once
 * per node in run order, then finish; plan makes those calls from a node list. The ids already
 * named are kept in m_named only while building, so each tensor is armed once, before its first
 * user.
 */
#include "CPU/src/NativeArmingPlan.hpp"

#include <algorithm>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

void NativeArmingPlan::plan(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
                            const std::unordered_map<uint32_t, uint32_t>& consumers, const TensorLookup& lookup) {
  begin(nodes.size(), consumers);
  std::vector<CpuTensor*> tensors;
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    const NodeOpConfig* config = node->getOpConfig();
    tensors.clear();
    // A node without config adds no tensors here; addNode then sends every tensor to the start.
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
  m_named.reserve(consumers.size());
}

bool NativeArmingPlan::firstNaming(uint32_t id) {
  if (m_named.find(id) != nullptr) return false;
  m_named.add(id);
  return true;
}

void NativeArmingPlan::addNode(const NodeOpConfig* config, CpuTensor* const* tensors) {
  // Pushed before any early return, so m_starts keeps one entry per node even once everything goes
  // to the start.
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
      // Arming again before a later node would reset its count and drop the pointer it holds
      // mid-run.
      if (!firstNaming(id)) continue;
      auto counted = m_consumers->find(id);
      if (counted == m_consumers->end()) continue;
      // Counted even when the tensor was not found, so finish does not arm it at the start either.
      ++m_namedConsumers;
      if (tensors[operand] != nullptr)
        m_armed.push_back(Armed{tensors[operand], static_cast<int32_t>(counted->second)});
    }
  }
}

void NativeArmingPlan::finish(const TensorLookup& lookup) {
  // The closing entry, making node count + 1 entries; the start's tensors begin at its index.
  m_starts.push_back(static_cast<uint32_t>(m_armed.size()));
  if (m_allAtStart) {
    m_armed.clear();
    // Every node's range becomes empty; with three nodes, m_starts is {0,0,0,0} and the start's
    // tensors follow from 0.
    std::fill(m_starts.begin(), m_starts.end(), 0);
  }
  // The start's tensors: those no node named. When every one was named, no
  // pass over the counts.
  if (m_allAtStart || m_namedConsumers < m_consumers->size()) {
    // With five counted ids and four named, this pass arms the one unnamed id at the start.
    for (const auto& [id, count] : *m_consumers) {
      if (!m_allAtStart && m_named.find(id) != nullptr) continue;
      if (CpuTensor* tensor = lookup(id)) m_armed.push_back(Armed{tensor, static_cast<int32_t>(count)});
    }
  }
  // The named ids matter only while building.
  m_named.clear();
  m_consumers = nullptr;
  m_planned = true;
}

void NativeArmingPlan::clear() {
  m_armed.clear();
  m_starts.clear();
  m_planned = false;
  m_consumers = nullptr;
  m_named.clear();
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
