/*
 * Gets a node for an op config, rejects failures and null results, and numbers each accepted node.
 */
#include "CPU/src/NodeFactory.hpp"

#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeSource.hpp"

namespace ume::cpu {

util::Return<std::shared_ptr<IUmeNode>> NodeFactory::getNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  util::Return<std::shared_ptr<IUmeNode>> result = createNodeForOpConfig(opConfig, graph);
  if (result.status != UME_SUCCESS) return {result.status};
  // A success that returns no node is reported as an allocation failure.
  if (!result.value) return {UME_COMMON_ERROR_MEM_ALLOC};
  // Post-increment: the first node gets id 0.
  result.value->setId(nextNodeId++);
  return result;
}

}  // namespace ume::cpu
