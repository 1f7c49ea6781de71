#include "CPU/src/NodeSource.hpp"

#include <atomic>

#include "CPU/src/NodeLookup.hpp"

namespace ume::cpu {

namespace {

// Constant-initialised, so a source installed by another translation unit's
// static initialiser is never overwritten.
std::atomic<NodeSourceFunction> g_nodeSource{nullptr};

}  // namespace

void setNodeSource(NodeSourceFunction source) { g_nodeSource.store(source, std::memory_order_release); }

util::Return<std::shared_ptr<IUmeNode>> createNodeForOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  const NodeSourceFunction source = g_nodeSource.load(std::memory_order_acquire);
  if (source != nullptr) return source(opConfig, graph);
  return lookupAndCreateNode(opConfig, graph);
}

}  // namespace ume::cpu
