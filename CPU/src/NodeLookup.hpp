// Finds where a node comes from and builds it: the op-type registry for the
// built-in package, the backend's op packages for any other.
#pragma once

#include "CPU/src/OpTypeRegistry.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// 6001 for an unregistered graph; 1000 for a built-in type that is not
// registered; 1002 when a package node's graph has no context or backend;
// the package manager's status (4005) for an unknown package; otherwise the
// factory's result. Nothing thrown while the node is built escapes.
NodeResult lookupAndCreateNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);

}  // namespace ume::cpu
