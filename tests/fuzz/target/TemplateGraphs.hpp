// The structure-aware half of the graph API fuzzer: a graph of one op type
// the backend lists, started from one of its templates (OpTemplates.hpp) and
// mutated the way hostile graphs differ from tested ones: dims of 0, 1 and
// just past the tested ones (changed together where operands shared them,
// so the shapes stay plausible), param values at the limits of their types,
// extreme and per-axis quantization, arbitrary bytes in bool and float data,
// operands turned static, absent or dropped, and a second node fed from the
// first through a NATIVE tensor. Each graph is validated, added, finalized
// and run twice; how far each op type got is counted per family and
// reported when the process exits.
#pragma once

#include <string>
#include <vector>

#include "FuzzInput.hpp"
#include "api/UmeInterface.h"

namespace ume::fuzz {

// Takes the backend's op list once; prints the acceptance report at exit.
void startTemplateGraphs(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend);

// One graph from the input, in `graph` (a fresh graph of its own context).
void runTemplateGraph(FuzzInput& in, Ume_GraphHandle_t graph);

}  // namespace ume::fuzz
