// Finalize's fusion pass over the built-in rules.
#include "CPU/src/GraphFusion.hpp"

#include "CPU/src/NodeFusion.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t fuseGraphNodes(CpuGraph& /*graph*/, Ume_GraphHandle_t graphHandle) {
  // The pass reaches the graph through its handle, like every node-layer
  // caller; nothing it throws may fail finalize.
  try {
    return fuseGraphNodes(builtinFusionPatterns(), graphHandle);
  } catch (...) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
}

}  // namespace ume::cpu
