// Where the node factory gets a node for an op config: the op-type registry
// for the built-in package, the backend's op packages for any other.
#pragma once

#include <memory>

#include "CPU/src/Return.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class IUmeNode;

// Builds a configured node (op config set, validated, configured) or
// reports why it cannot; no id is given here.
util::Return<std::shared_ptr<IUmeNode>> createNodeForOpConfig(const Ume_OpConfig_t& opConfig,
                                                              Ume_GraphHandle_t graph);

}  // namespace ume::cpu
