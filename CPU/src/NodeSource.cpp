// The node factory's source of nodes. Kept apart from the lookup itself so
// that test binaries can put their own node source in its place.
#include "CPU/src/NodeSource.hpp"

#include "CPU/src/NodeLookup.hpp"

namespace ume::cpu {

util::Return<std::shared_ptr<IUmeNode>> createNodeForOpConfig(const Ume_OpConfig_t& opConfig,
                                                              Ume_GraphHandle_t graph) {
  return lookupAndCreateNode(opConfig, graph);
}

}  // namespace ume::cpu
