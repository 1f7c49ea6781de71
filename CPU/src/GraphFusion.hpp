// The fusion pass that finalize runs over a graph's node list.
#pragma once

#include "api/UmeError.h"

namespace ume::cpu {

class CpuGraph;

// Replaces fusable node chains of the graph; finalize does not act on the
// status.
Ume_ErrorHandle_t fuseGraphNodes(CpuGraph& graph, Ume_GraphHandle_t graphHandle);

}  // namespace ume::cpu
