/*
 * Runs a backend through one whole application flow as a fixed list of steps: log, backend,
 * context and profile creation, then each graph's creation, tensors, nodes and finalize, then
 * every execute, optional profile queries and the frees. The constructor builds every record and
 * step closure up front. run() makes output buffers and clears handles before arming allocation
 * failure, then calls the steps in order. After the first failure the hook is disarmed and the
 * failed step is called again with memory back. A graph whose finalize stays broken is built again
 * under a second name.
 */
#include "support/SweptApiFlow.hpp"

#include <cstdarg>
#include <cstring>
#include <map>

namespace ume::test {

using namespace ume::testing;

namespace {

// Level handed to profileCreate; the profile it makes is passed to every finalize, execute and
// contextFree.
constexpr UmeProfile_Level_t kDetailedProfiling = 2;

// Log callback that drops every message, so the DEBUG level can be requested without any output.
void ignoreLog(const char*, UmeLog_Level_t, uint64_t, va_list) {}

// Product of the dimensions: an empty list gives 1, and {2, 8} gives 16.
uint64_t elementCountOf(const std::vector<uint32_t>& dims) {
  uint64_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// One API call of the flow, with the name used in reports and problem strings.
struct Step {
  std::string name;
  std::function<Ume_ErrorHandle_t()> call;
  int graph = -1;  // the graph whose build this step belongs to
  // Marks graphFinalize steps; run() retries their failure and may rebuild the graph.
  bool finalize = false;
};

// A tensor's record and the storage it points into.
struct StoredTensor {
  // Owned copy of the spec. The record's name, dimensions, axis scale offsets and static buffer
  // all point into it, so it must not be resized after store().
  TensorSpec spec;
  Ume_Tensor_t record{};
};

// Per-node arrays handed to graphAddNode; the config points into them, so they live as long as the
// flow.
struct NodeRecords {
  const NodeSpec* spec = nullptr;
  std::vector<std::string> paramTensors;  // names of the tensor parameters, "" for scalars
  std::vector<Ume_Param_t> params;
  std::vector<Ume_Tensor_t> inputs;
  std::vector<Ume_Tensor_t> outputs;
  // Refilled on each add-node call from the current tensor records.
  Ume_OpConfig_t config{};
};

struct GraphState {
  std::string name;
  // Used by graphCreate while rebuilt is set, after a failed finalize forces a second build;
  // reset() clears the flag.
  std::string rebuiltName;
  bool rebuilt = false;
  Ume_GraphHandle_t handle = 0;
  GraphCase graph;
  // Tensors by name, each behind a unique_ptr so step closures and records can keep their address.
  std::map<std::string, std::unique_ptr<StoredTensor>> tensors;
  std::vector<NodeRecords> nodes;
  // Execute argument slots, one per application-written or application-read tensor in graph order,
  // refilled before each execute.
  std::vector<Ume_Tensor_t> inputs;
  std::vector<Ume_Tensor_t> outputs;
  std::vector<std::string> outputNames;
};

// Copies the spec into a new heap entry and points the record into that copy. It then files the
// entry under the spec's name; the returned reference stays valid while that map entry is not
// replaced.
StoredTensor& store(GraphState& g, const TensorSpec& spec) {
  auto stored = std::make_unique<StoredTensor>();
  stored->spec = spec;
  // Gives the data vector capacity before its pointer is taken below.
  stored->spec.data.reserve(1);
  Ume_Tensor_t& r = stored->record;
  r.version = UME_TENSOR_VERSION_1;
  r.v1.name = stored->spec.name.c_str();
  r.v1.type = spec.type;
  r.v1.dataType = spec.dataType;
  r.v1.quantizeParams = spec.quant;
  // Axis records take their pair array from the stored copy, not from the caller's spec.
  if (spec.quant.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    r.v1.quantizeParams.axisScaleOffsetEncoding.scaleOffset = stored->spec.axisScaleOffsets.data();
  }
  r.v1.rank = static_cast<uint32_t>(spec.dims.size());
  // A rank-0 tensor passes no dimension pointer.
  r.v1.dimensions = stored->spec.dims.empty() ? nullptr : stored->spec.dims.data();
  r.v1.memType = spec.memType;
  // Only static tensors carry data at creation; application tensors get their buffers at execute.
  if (spec.type == UME_TENSOR_TYPE_STATIC) {
    r.v1.clientBuf = {stored->spec.data.data(), static_cast<uint32_t>(stored->spec.data.size())};
  }
  StoredTensor& result = *stored;
  g.tensors[spec.name] = std::move(stored);
  return result;
}

}  // namespace

// Everything a run touches: handles from the create steps, per-graph records, the step list and
// the output buffers.
struct SweptApiFlow::State {
  const UME_INTERFACE_VER_TYPE& api;
  // Number of passes over all graphs' executes.
  int executions;
  Ume_LogHandle_t log = 0;
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_ProfileHandle_t profile = 0;
  std::vector<std::unique_ptr<GraphState>> graphs;
  std::vector<Step> steps;
  // buffers[execute][graph][k], made before a run.
  FlowOutputs buffers;
  // Filled by profileGetEvents; the sub-event query reads its last entry.
  const UmeProfile_EventId_t* events = nullptr;
  uint32_t eventCount = 0;

  State(const UME_INTERFACE_VER_TYPE& a, int e) : api(a), executions(e) {}

  // Appends graphCreate, then a tensorCreate for each graph tensor and each tensor parameter, a
  // graphAddNode for each node, and graphFinalize. All are tagged with the graph index, so a
  // rebuild can replay exactly these.
  void addGraphSteps(int index) {
    GraphState& g = *graphs[static_cast<size_t>(index)];
    steps.push_back({"graphCreate " + g.name,
                     [this, &g] {
                       return api.graphCreate(context, g.rebuilt ? g.rebuiltName.c_str() : g.name.c_str(), nullptr,
                                              &g.handle);
                     },
                     index});
    for (const TensorSpec& spec : g.graph.tensors) {
      StoredTensor& t = store(g, spec);
      steps.push_back({"tensorCreate " + g.name + "/" + spec.name,
                       [this, &g, &t] { return api.tensorCreateGraphTensor(g.handle, &t.record); }, index});
    }
    // Sized once here, because the add-node closures hold references into this vector and a later
    // resize would invalidate them.
    g.nodes.resize(g.graph.nodes.size());
    for (size_t n = 0; n < g.graph.nodes.size(); ++n) {
      const NodeSpec& node = g.graph.nodes[n];
      NodeRecords& records = g.nodes[n];
      records.spec = &node;
      for (size_t p = 0; p < node.params.size(); ++p) {
        const ParamSpec& param = node.params[p];
        Ume_Param_t record{};
        record.name = param.name.c_str();
        // Tensor parameters become graph tensors named node/param, created just before the node
        // that uses them.
        if (param.isTensor) {
          TensorSpec spec = param.tensor;
          spec.name = node.name + "/" + param.name;
          StoredTensor& t = store(g, spec);
          records.paramTensors.push_back(spec.name);
          record.paramType = UME_PARAMTYPE_TENSOR;
          steps.push_back({"tensorCreate " + g.name + "/" + spec.name,
                           [this, &g, &t] { return api.tensorCreateGraphTensor(g.handle, &t.record); }, index});
        } else {
          // An empty name keeps paramTensors aligned with params in the scalar slots.
          records.paramTensors.emplace_back();
          record.paramType = UME_PARAMTYPE_SCALAR;
          record.scalarParam = param.scalar;
        }
        records.params.push_back(record);
      }
      records.inputs.resize(node.inputs.size());
      records.outputs.resize(node.outputs.size());
      steps.push_back({"graphAddNode " + g.name + "/" + node.name,
                       [this, &g, &records] {
                         // The records carry the ids the backend gave when the tensors were made.
                         for (size_t p = 0; p < records.params.size(); ++p) {
                           if (!records.paramTensors[p].empty()) {
                             records.params[p].tensorParam = g.tensors[records.paramTensors[p]]->record;
                           }
                         }
                         for (size_t i = 0; i < records.inputs.size(); ++i) {
                           records.inputs[i] = g.tensors[records.spec->inputs[i]]->record;
                         }
                         for (size_t i = 0; i < records.outputs.size(); ++i) {
                           records.outputs[i] = g.tensors[records.spec->outputs[i]]->record;
                         }
                         Ume_OpConfig_t& c = records.config;
                         c.version = UME_OPCONFIG_VERSION_1;
                         c.v1 = {records.spec->name.c_str(),
                                 records.spec->package.c_str(),
                                 records.spec->opType.c_str(),
                                 static_cast<uint32_t>(records.params.size()),
                                 records.params.empty() ? nullptr : records.params.data(),
                                 static_cast<uint32_t>(records.inputs.size()),
                                 records.inputs.empty() ? nullptr : records.inputs.data(),
                                 static_cast<uint32_t>(records.outputs.size()),
                                 records.outputs.empty() ? nullptr : records.outputs.data()};
                         return api.graphAddNode(g.handle, c);
                       },
                       index});
    }
    // The finalize step carries finalize = true, which sends its failure down the
    // retry-and-rebuild path in run().
    steps.push_back(
        {"graphFinalize " + g.name, [this, &g] { return api.graphFinalize(g.handle, profile, 0); }, index, true});
    // Reserves one execute slot per application-written tensor and one per application-read
    // tensor, and remembers the output names in order. addExecuteStep fills the input slots in the
    // same order.
    for (const TensorSpec& spec : g.graph.tensors) {
      if (spec.type == UME_TENSOR_TYPE_APP_WRITE || spec.type == UME_TENSOR_TYPE_APP_READWRITE) g.inputs.emplace_back();
      if (spec.type == UME_TENSOR_TYPE_APP_READ) {
        g.outputs.emplace_back();
        g.outputNames.push_back(spec.name);
      }
    }
  }

  // Execute steps keep graph -1, so a rebuild never replays them.
  void addExecuteStep(int run, int index) {
    GraphState& g = *graphs[static_cast<size_t>(index)];
    steps.push_back({"graphExecute " + std::to_string(run + 1) + " " + g.name, [this, &g, run, index] {
                       // This run's buffers for this graph, made by makeBuffers before the run.
                       std::vector<std::vector<uint8_t>>& out =
                           buffers[static_cast<size_t>(run)][static_cast<size_t>(index)];
                       size_t in = 0;
                       // Inputs are taken in graph-tensor order, matching the slots reserved in
                       // addGraphSteps. Each gets its stored record plus a buffer over the spec's
                       // data.
                       for (const TensorSpec& spec : g.graph.tensors) {
                         if (spec.type != UME_TENSOR_TYPE_APP_WRITE && spec.type != UME_TENSOR_TYPE_APP_READWRITE) {
                           continue;
                         }
                         StoredTensor& t = *g.tensors[spec.name];
                         g.inputs[in] = t.record;
                         g.inputs[in].v1.clientBuf = {t.spec.data.data(), static_cast<uint32_t>(t.spec.data.size())};
                         ++in;
                       }
                       for (size_t k = 0; k < g.outputs.size(); ++k) {
                         // Refilling with 0xCD before each execute lets bytes the backend never
                         // wrote show up in the outputs.
                         std::memset(out[k].data(), 0xCD, out[k].size());
                         g.outputs[k] = g.tensors[g.outputNames[k]]->record;
                         g.outputs[k].v1.clientBuf = {out[k].data(), static_cast<uint32_t>(out[k].size())};
                       }
                       return api.graphExecute(g.handle, g.inputs.empty() ? nullptr : g.inputs.data(),
                                               static_cast<uint32_t>(g.inputs.size()), g.outputs.data(),
                                               static_cast<uint32_t>(g.outputs.size()), profile, 0);
                     }});
  }

  // Makes buffers[run][graph][k], sized as element count times element size. run() calls this
  // before arming, so these allocations are neither counted nor failed.
  void makeBuffers() {
    buffers.assign(static_cast<size_t>(executions), {});
    for (auto& run : buffers) {
      for (const auto& g : graphs) {
        std::vector<std::vector<uint8_t>> outs;
        for (const std::string& name : g->outputNames) {
          const TensorSpec& spec = g->tensors[name]->spec;
          outs.emplace_back(elementCountOf(spec.dims) * elementSize(spec.dataType), 0xCD);
        }
        run.push_back(std::move(outs));
      }
    }
  }

  // Clears every handle and rebuilt flag, so each run starts from nothing and graphCreate uses the
  // first name again.
  void reset() {
    log = backend = context = profile = 0;
    events = nullptr;
    eventCount = 0;
    for (auto& g : graphs) {
      g->handle = 0;
      g->rebuilt = false;
    }
  }
};

// Builds the whole step list in call order; nothing is called until run().
SweptApiFlow::SweptApiFlow(const UME_INTERFACE_VER_TYPE& api, std::vector<FlowGraph> graphs, int executions,
                           bool queryProfile)
    : m_state(std::make_unique<State>(api, executions)) {
  State& s = *m_state;
  for (FlowGraph& g : graphs) {
    auto state = std::make_unique<GraphState>();
    state->name = g.name;
    // Name used when the graph is built a second time after a failed finalize.
    state->rebuiltName = g.name + "_again";
    state->graph = std::move(g.graph);
    s.graphs.push_back(std::move(state));
  }
  s.steps.push_back({"logCreate", [&s] { return s.api.logCreate(ignoreLog, UME_LOG_LEVEL_DEBUG, &s.log); }});
  s.steps.push_back({"backendCreate", [&s] { return s.api.backendCreate(s.log, nullptr, &s.backend); }});
  s.steps.push_back({"contextCreate", [&s] { return s.api.contextCreate(s.backend, 0, nullptr, &s.context); }});
  s.steps.push_back({"profileCreate", [&s] { return s.api.profileCreate(s.backend, kDetailedProfiling, &s.profile); }});
  for (size_t g = 0; g < s.graphs.size(); ++g) s.addGraphSteps(static_cast<int>(g));
  for (int run = 0; run < executions; ++run) {
    for (size_t g = 0; g < s.graphs.size(); ++g) s.addExecuteStep(run, static_cast<int>(g));
  }
  if (queryProfile) {
    s.steps.push_back(
        {"profileGetEvents", [&s] { return s.api.profileGetEvents(s.profile, &s.events, &s.eventCount); }});
    s.steps.push_back({"profileGetSubEvents", [&s]() -> Ume_ErrorHandle_t {
                         const UmeProfile_EventId_t* subEvents = nullptr;
                         uint32_t count = 0;
                         // With no events there is nothing to query, so the step reports a
                         // failure.
                         if (s.eventCount == 0) return UME_PROFILE_ERROR_INVALID_HANDLE;
                         return s.api.profileGetSubEvents(s.events[s.eventCount - 1], &subEvents, &count);
                       }});
  }
  // Frees run in reverse creation order; the context free also receives the profile.
  s.steps.push_back({"contextFree", [&s] { return s.api.contextFree(s.context, s.profile); }});
  s.steps.push_back({"profileFree", [&s] { return s.api.profileFree(s.profile); }});
  s.steps.push_back({"backendFree", [&s] { return s.api.backendFree(s.backend); }});
  s.steps.push_back({"logFree", [&s] { return s.api.logFree(s.log); }});
}

SweptApiFlow::~SweptApiFlow() = default;

size_t SweptApiFlow::stepCount() const { return m_state->steps.size(); }

const std::string& SweptApiFlow::stepName(size_t i) const { return m_state->steps.at(i).name; }

// With n = 0 the run only counts allocations; otherwise allocation n fails as mode says. Returns
// the failed step and its status, per-step allocation counts up to the first failure, each
// unexpected answer as a problem string, and a copy of the output buffers.
SweptRun SweptApiFlow::run(uint64_t n, AllocationFailureMode mode) {
  State& s = *m_state;
  SweptRun result;
  // Reserved before arming; problems are only added after the hook is disarmed.
  result.problems.reserve(8);
  // Sized before arming, so recording counts allocates nothing while armed.
  result.allocationsAfterStep.assign(s.steps.size(), 0);
  s.makeBuffers();
  s.reset();
  auto problem = [&](const std::string& step, const char* what, Ume_ErrorHandle_t status) {
    result.problems.push_back(step + " " + what + " " + std::to_string(status));
  };
  if (n == 0) {
    countAllocations();
  } else {
    armAllocationFailure(n, mode);
  }
  bool armed = true;
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    const Ume_ErrorHandle_t status = step.call();
    // Cumulative count since arming; entries after the first failure stay 0.
    if (armed) result.allocationsAfterStep[i] = allocationsSinceArmed();
    if (status == UME_SUCCESS) continue;
    // Only the first failure can be blamed on the hook, since the hook is disarmed right after it.
    const bool failedAllocation = armed && allocationWasFailed();
    if (armed) result.allocations = disarmAllocationFailure();
    armed = false;
    // A second failure, or a first one with no failed allocation, becomes a problem instead of the
    // failed step.
    if (!result.failedStep.empty() || !failedAllocation) {
      problem(step.name, "answered without a failed allocation:", status);
      continue;
    }
    result.failedStep = step.name;
    result.failure = status;
    // Any other step must succeed when called again with allocations working.
    if (!step.finalize) {
      const Ume_ErrorHandle_t retried = step.call();
      // A context is freed even when the profile record of its free is
      // lost, which its answer says: there is nothing left to free again.
      const bool freedWithoutRecord = step.name == "contextFree" && status == UME_CONTEXT_ERROR_SET_PROFILE &&
                                      retried == UME_CONTEXT_ERROR_INVALID_HANDLE;
      if (retried != UME_SUCCESS && !freedWithoutRecord) problem(step.name, "failed again with memory back:", retried);
      continue;
    }
    // A failed finalize is retried; a graph it left unusable says so, and
    // the application builds the graph again. One that was finalized all
    // the same (only its profile records were lost) says that, and the
    // executes after show that it runs.
    const Ume_ErrorHandle_t again = step.call();
    // Success, or an already-finalized answer, means the graph survived and the executes that
    // follow use it.
    if (again == UME_SUCCESS || again == UME_GRAPH_ERROR_GRAPH_FINALIZED) continue;
    if (again != UME_GRAPH_ERROR_FINALIZE_FAILED && again != UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED) {
      problem(step.name, "after a failed finalize answered", again);
    }
    // Replays each build step of this graph, from graphCreate under its rebuilt name through
    // finalize; execute steps carry graph -1 and are skipped.
    GraphState& g = *s.graphs[static_cast<size_t>(step.graph)];
    g.rebuilt = true;
    for (const Step& build : s.steps) {
      if (build.graph != step.graph) continue;
      const Ume_ErrorHandle_t rebuilt = build.call();
      if (rebuilt != UME_SUCCESS) problem(build.name, "failed while building the graph again:", rebuilt);
    }
  }
  // No failure at all, so the hook is disarmed here to get the total.
  if (armed) result.allocations = disarmAllocationFailure();
  // Copies this run's buffers, so the next run's makeBuffers cannot change them.
  result.outputs = s.buffers;
  return result;
}

// Runs the flow with n = 0, so nothing fails and mode goes unused, and returns the number of
// allocations made.
uint64_t SweptApiFlow::countFlowAllocations() { return run(0, AllocationFailureMode::kOnce).allocations; }

}  // namespace ume::test
