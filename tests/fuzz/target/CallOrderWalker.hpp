// The call-order half of the graph API fuzzer: one graph (CallOrderGraphs.hpp)
// driven through the API in an order the input chooses, where the other
// halves build, finalize and execute each graph once, in order. Steps:
// - finalize, again and again;
// - execute with fresh buffers, the last execute's buffers (stale outputs
//   left in them), an output bound to an input's buffer, inputs with the
//   slack that lets the graph read them in place, a profile or none, each
//   READWRITE tensor on one buffer or on two (input values in one, stale
//   output in the other);
// - an execute the API must refuse (null arrays, a tensor bound twice or not
//   at all, an unknown id, a buffer one byte short, no buffer, an undefined
//   field), which must leave the graph as it was; with nodes held back, the
//   output left unbound may be one the graph as it stands does not write,
//   and the execute then answers as the graph's own bindings do;
// - the nodes held back at build added after a finalize;
// - an execute whose node callback calls back into the API after one node:
//   graphAddNode, graphFinalize, tensor creation or contextFree on its own
//   graph (refused with UME_COMMON_ERROR_OPERATION_NOT_PERMITTED: nothing may
//   change under a run), or finalize, execute, tensor creation and
//   contextFree on another, idle copy of the graph (which must work).
//
// Every output is compared with the reference run of the same graph in the
// straight order (runOrderReference), every input buffer must come back
// untouched, and every status must be what the API promises: an execute of
// a finalized graph that nothing changed succeeds (a repeated finalize
// included), a refused call changes nothing. A graph the walk changed after
// its finalize may refuse to run, but never runs wrong. A finding prints the
// graph, the walk so far and what differed, and aborts, so that libFuzzer
// keeps the input. At exit the steps taken and the callback calls made are
// counted.
#pragma once

#include "FuzzInput.hpp"
#include "api/UmeInterface.h"

namespace ume::fuzz {

// Takes the backend the walks run on; prints the counts at exit.
void startCallOrders(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend);

// One walk from the input. Each copy of the graph has a context of its own,
// freed before the call returns.
void runCallOrders(FuzzInput& in);

}  // namespace ume::fuzz
