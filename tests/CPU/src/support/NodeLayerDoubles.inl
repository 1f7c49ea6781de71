// Template bodies of the node-layer doubles.
#pragma once

#include "CPU/nodes/NodeCreation.hpp"

namespace ume::cpu::test {

template <typename T>
std::shared_ptr<IUmeNode> joinNode(GraphHarness& harness, OpConfigBuilder& builder, uint64_t id,
                                   Ume_ErrorHandle_t* status) {
  const Ume_OpConfig_t config = builder.build();
  util::Return<std::shared_ptr<IUmeNode>> created = createNode<T>(config, harness.graphHandle);
  if (status != nullptr) *status = created.status;
  if (created.status != UME_SUCCESS) return nullptr;
  created.value->setId(id);
  const Ume_ErrorHandle_t wired = harness.graph->connectNode(config, created.value);
  if (status != nullptr) *status = wired;
  if (wired != UME_SUCCESS) return nullptr;
  harness.graph->m_nodes.push_back(created.value);
  return created.value;
}

}  // namespace ume::cpu::test
