// One application flow through a backend's interface table, split into
// steps so that an allocation-failure sweep can fail the nth allocation of
// the flow and then retry the step that answered with a failure: log,
// backend, context, profile, graphs (tensors, nodes, finalize), executes,
// the profile's events, and the frees. Every record, buffer and name the
// steps use is made when the flow is built, so running a step allocates
// nothing on the test's side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/UmeInterface.h"
#include "support/AllocationFailure.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {

using testing::AllocationFailureMode;

struct FlowGraph {
  std::string name;
  GraphCase graph;
};

// outputs[execute][graph][k]: the bytes of graph's k-th APP_READ tensor.
using FlowOutputs = std::vector<std::vector<std::vector<std::vector<uint8_t>>>>;

// What one swept run saw.
struct SweptRun {
  // The step whose answer was a failure, "" when every step succeeded the
  // first time, and its answer.
  std::string failedStep;
  Ume_ErrorHandle_t failure = UME_SUCCESS;
  // A step that failed again when retried with memory back, or a failure
  // no failed allocation explains, with its answer (empty when none).
  std::vector<std::string> problems;
  FlowOutputs outputs;
  // Allocations the calling thread made until the first failure answered
  // (the whole flow's when none did).
  uint64_t allocations = 0;
  // The same count at the end of each step, in step order, up to the step
  // whose failure answered first (0 for the steps after it).
  std::vector<uint64_t> allocationsAfterStep;
};

class SweptApiFlow {
public:
  // queryProfile: read the profile's events and the last one's sub-events
  // after the executes (a backend that records calls only answers those
  // with a status of its own).
  SweptApiFlow(const UME_INTERFACE_VER_TYPE& api, std::vector<FlowGraph> graphs, int executions,
               bool queryProfile = true);
  ~SweptApiFlow();
  SweptApiFlow(const SweptApiFlow&) = delete;
  SweptApiFlow& operator=(const SweptApiFlow&) = delete;

  // Runs the whole flow with the calling thread's nth allocation failing as
  // `mode` says (n 0: none fails). The first step that answers with a
  // failure is retried once memory is back and must succeed; a finalize
  // retried may instead answer UME_GRAPH_ERROR_FINALIZE_FAILED or
  // UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED (the graph is then built again under
  // another name) or UME_GRAPH_ERROR_GRAPH_FINALIZED (the graph was
  // finalized all the same; the executes after must run). Steps after it
  // run without failures.
  SweptRun run(uint64_t n, AllocationFailureMode mode);

  // How many allocations a flow without failures makes on this thread.
  uint64_t countFlowAllocations();

  size_t stepCount() const;
  // The name of step i, as SweptRun::failedStep gives it.
  const std::string& stepName(size_t i) const;

private:
  struct State;
  std::unique_ptr<State> m_state;
};

using testing::sweepPoints;

}  // namespace ume::test
