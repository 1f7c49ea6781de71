// Finds where a node comes from and builds it: the op-type registry for the
// built-in package, the backend's op packages for any other.
#pragma once

#include "CPU/src/OpTypeRegistry.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// UME_GRAPH_ERROR_INVALID_HANDLE for an unregistered graph;
// UME_COMMON_ERROR_NOT_SUPPORTED for a built-in type that is not registered;
// UME_COMMON_ERROR_MEM_ALLOC when a package node's graph has no context or
// backend; the package manager's status
// (UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND) for an unknown package; otherwise
// the factory's result. Nothing thrown while the node is built escapes.
NodeResult lookupAndCreateNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);

}  // namespace ume::cpu
