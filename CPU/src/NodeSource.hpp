// Where the node factory gets a node for an op config. By default the node
// lookup (the op-type registry for the built-in package, the backend's op
// packages for any other); tests and benchmarks install a source of their
// own through the same seam.
#pragma once

#include <memory>

#include "CPU/src/Return.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class IUmeNode;

using NodeSourceFunction = util::Return<std::shared_ptr<IUmeNode>> (*)(const Ume_OpConfig_t& opConfig,
                                                                       Ume_GraphHandle_t graph);

// Replaces the node source; nullptr restores the node lookup. Set before
// any graph is built.
void setNodeSource(NodeSourceFunction source);

// Builds a configured node (op config set, validated, configured) or
// reports why it cannot; no id is given here.
util::Return<std::shared_ptr<IUmeNode>> createNodeForOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);

}  // namespace ume::cpu
