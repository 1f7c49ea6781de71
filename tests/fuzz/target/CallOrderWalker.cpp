#include "CallOrderWalker.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CallOrderGraphs.hpp"
#include "TemplateRecords.hpp"

namespace ume::fuzz {
namespace {

const UME_INTERFACE_VER_TYPE* g_api = nullptr;
Ume_BackendHandle_t g_backend = 0;
// Level 2: node events, so a profiled execute takes the per-node path.
Ume_ProfileHandle_t g_profile = 0;
constexpr uint32_t kProfileLevelNodes = 2;

// Enough for a finalize, a run, a change, a second finalize and a run or
// two after it; a longer walk costs more than it finds.
constexpr size_t kMaxSteps = 8;

enum Step : uint8_t { kFinalize, kExecute, kRefusedExecute, kAddNodes, kCallbackExecute, kStepKinds };
const char* const kStepNames[] = {"finalize", "execute", "refused execute", "add held-back nodes",
                                  "execute with a callback call"};

// What the node callback does, once, after one node of a run.
enum Action : uint8_t {
  kAddNodeOwn,
  kFinalizeOwn,
  kGraphTensorOwn,
  kContextTensorOwn,
  kFreeOwn,
  kExecuteOther,
  kFinalizeOther,
  kGraphTensorOther,
  kFreeOther,
  kReturnFailure,
  kActions,
  kNoAction = kActions
};
const char* const kActionNames[] = {"graphAddNode on its own graph",
                                    "graphFinalize on its own graph",
                                    "tensorCreateGraphTensor on its own graph",
                                    "tensorCreateContextTensor on its own context",
                                    "contextFree of its own context",
                                    "graphExecute of another graph",
                                    "graphFinalize of another graph",
                                    "tensorCreateGraphTensor on another graph",
                                    "contextFree of another graph's context",
                                    "return a failure"};

// The ways an execute is refused.
enum Refusal : uint8_t {
  kNullArrays,
  kInputTwice,
  kOutputMissing,
  kUnknownId,
  kShortInput,
  kShortOutput,
  kNoOutputBuffer,
  kUnknownType,
  kRefusals
};
const char* const kRefusalNames[] = {"null input array",         "an input bound twice",  "an output not bound",
                                     "an unknown output id",     "an input 1 byte short", "an output 1 byte short",
                                     "an output without buffer", "an unknown tensor type"};

struct Counts {
  uint64_t walks = 0;
  uint64_t noRecipe = 0;
  uint64_t noReference = 0;
  uint64_t steps[kStepKinds] = {};
  uint64_t actions[kActions] = {};
  uint64_t refusals[kRefusals] = {};
  uint64_t comparedRuns = 0;
};
Counts g_counts;

void printCounts() {
  const Counts& c = g_counts;
  std::fprintf(stderr,
               "\nCall-order walks: %" PRIu64 " walked, %" PRIu64 " inputs named no graph, %" PRIu64
               " graphs gave no reference; %" PRIu64 " runs compared\n  steps:",
               c.walks, c.noRecipe, c.noReference, c.comparedRuns);
  for (size_t s = 0; s < kStepKinds; ++s) std::fprintf(stderr, " %s %" PRIu64 ";", kStepNames[s], c.steps[s]);
  std::fprintf(stderr, "\n  callback calls made:");
  for (size_t a = 0; a < kActions; ++a) std::fprintf(stderr, " %s %" PRIu64 ";", kActionNames[a], c.actions[a]);
  std::fprintf(stderr, "\n  refused executes:");
  for (size_t r = 0; r < kRefusals; ++r) std::fprintf(stderr, " %s %" PRIu64 ";", kRefusalNames[r], c.refusals[r]);
  std::fprintf(stderr, "\n");
}

std::string statusText(Ume_ErrorHandle_t status) { return std::to_string(static_cast<uint64_t>(status)); }

std::string hexBytes(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string s;
  char text[4];
  for (size_t i = from; i < bytes.size() && i < from + count; ++i) {
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    s += text;
  }
  return s;
}

// Where two byte strings first differ, for a finding.
std::string difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t from = at / 16 * 16;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + ": got " +
         hexBytes(got, from, 16) + ", expected " + hexBytes(want, from, 16);
}

// An unused tensor the callback may create: nothing reads or writes it.
struct SpareTensor {
  std::string name;
  TemplateTensor spec;
  Ume_Tensor_t record{};
};

class Walk {
public:
  Walk(const OrderRecipe& recipe, const std::vector<std::vector<uint8_t>> (&reference)[2], bool callbackMode)
      : m_recipe(recipe), m_reference(reference), m_callbackMode(callbackMode), m_graph(g_api, g_backend, recipe) {}

  // False when a copy could not be built as the reference was.
  bool build(bool holdBack, bool other) {
    m_custom = {UME_CPU_GRAPH_MODE_NODE_CALLBACK, this, &Walk::onNode};
    // The other copy and the reference: the same mode, no callback.
    const UmeCpuGraph_CustomConfig_t quiet{UME_CPU_GRAPH_MODE_NODE_CALLBACK, nullptr, nullptr};
    const size_t nodes = holdBack ? m_recipe.nodes.size() - 1 : m_recipe.nodes.size();
    if (m_graph.build(m_callbackMode ? &m_custom : nullptr, nodes) != UME_SUCCESS) return false;
    note(std::string("built") + (m_callbackMode ? " with a node callback" : "") +
         (holdBack ? ", last node held back" : "") + (other ? ", with another copy" : ""));
    if (!other) return true;
    m_other = std::make_unique<OrderGraph>(g_api, g_backend, m_recipe);
    return m_other->build(m_callbackMode ? &quiet : nullptr, m_recipe.nodes.size()) == UME_SUCCESS;
  }

  void step(FuzzInput& in) {
    const uint8_t kind = in.byte() % kStepKinds;
    ++g_counts.steps[kind];
    switch (kind) {
      case kFinalize: finalize(in.byte()); break;
      case kExecute: execute(in.byte(), "execute"); break;
      case kRefusedExecute: refusedExecute(in.byte()); break;
      case kAddNodes: addNodes(); break;
      default: {
        // Read in order: arguments of one call may be read in any.
        const uint8_t action = in.byte();
        callbackExecute(action, in.byte());
        break;
      }
    }
  }

  void finish() {
    // UME_FUZZ_TRACE=1 prints each walk, for reproducing a finding's input.
    static const bool trace = std::getenv("UME_FUZZ_TRACE") != nullptr;
    if (trace) {
      std::fprintf(stderr, "walk of %s:\n", m_recipe.describe().c_str());
      for (const std::string& line : m_log) std::fprintf(stderr, "  %s\n", line.c_str());
    }
    if (!m_graph.freed()) expect("contextFree at the end", m_graph.freeContext(), {UME_SUCCESS});
    if (m_other && !m_other->freed()) expect("contextFree of the other copy", m_other->freeContext(), {UME_SUCCESS});
  }

private:
  // ---- State ----

  // Every node added, a finalize succeeded and nothing changed since: the
  // API promises runs with the reference's outputs.
  bool runnable() const { return m_graph.complete() && m_finalized && !m_changedAfterFinalize; }

  void note(const std::string& line) { m_log.push_back(line); }

  [[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\n==== Call-order finding: %s ====\n  graph: %s\n  walk:\n", what.c_str(),
                 m_recipe.describe().c_str());
    for (const std::string& line : m_log) std::fprintf(stderr, "    %s\n", line.c_str());
    printCounts();
    std::abort();
  }

  void expect(const std::string& what, Ume_ErrorHandle_t got, std::initializer_list<Ume_ErrorHandle_t> allowed) {
    for (Ume_ErrorHandle_t status : allowed)
      if (got == status) return;
    std::string want;
    for (Ume_ErrorHandle_t status : allowed) want += (want.empty() ? "" : " or ") + statusText(status);
    finding(what + " answered " + statusText(got) + ", expected " + want);
  }

  void expectRefused(const std::string& what, Ume_ErrorHandle_t got) {
    if (got == UME_SUCCESS) finding(what + " answered 0, expected a refusal");
  }

  // The outputs of a run against the reference, and its input buffers as
  // the application left them; an empty string when all agree.
  std::string mismatch(const OrderBindings& b, size_t set) const {
    for (size_t o = 0; o < b.outputs.size(); ++o) {
      const std::vector<uint8_t> got = b.outputBytes(o);
      if (got != m_reference[set][o]) {
        return "output " + std::to_string(o) + " (tensor " + std::to_string(m_recipe.outputs[o]) +
               ") differs from the straight run: " + difference(got, m_reference[set][o]);
      }
    }
    for (size_t i = 0; i < b.inputs.size(); ++i) {
      if (b.inputShared[i]) continue;
      const std::vector<uint8_t>& want = m_recipe.values[set][i];
      const std::vector<uint8_t> got(b.inputBuffers[i].begin(), b.inputBuffers[i].begin() + want.size());
      if (got != want) {
        return "input buffer " + std::to_string(i) + " (tensor " + std::to_string(m_recipe.inputs[i]) +
               ") was written: " + difference(got, want);
      }
    }
    return {};
  }

  // What a run answered, against what the state promises.
  void checkRun(const std::string& what, Ume_ErrorHandle_t status, const OrderBindings& b, size_t set) {
    if (runnable()) expect(what, status, {UME_SUCCESS});
    // A run the state does not promise may be refused, but not run wrong.
    if (status != UME_SUCCESS || !m_graph.complete()) return;
    const std::string wrong = mismatch(b, set);
    if (!wrong.empty()) finding(what + ": " + wrong);
    ++g_counts.comparedRuns;
  }

  // ---- Steps ----

  void finalize(uint8_t how) {
    const bool profiled = (how & 1) != 0;
    const Ume_ErrorHandle_t status = g_api->graphFinalize(m_graph.graph(), profiled ? g_profile : 0, 0);
    const std::string what = std::string("finalize") + (profiled ? " (profiled)" : "");
    note(what + " -> " + statusText(status));
    if (m_graph.nodesAdded() == 0) {
      expect(what + " of a graph without nodes", status, {UME_GRAPH_ERROR_FINALIZE_FAILED});
      return;
    }
    if (runnable()) {
      // Already planned: the finalize may say so, and changes nothing.
      expect(what + " of a finalized graph", status, {UME_SUCCESS, UME_GRAPH_ERROR_FINALIZE_FAILED});
    } else if (m_graph.complete() && !m_changedAfterFinalize) {
      // The reference's finalize of the same graph succeeded.
      expect(what, status, {UME_SUCCESS});
      m_finalized = true;
    }
    m_finalizeCalled = true;
  }

  // The bindings of an execute, drawn from `how`: the value set, the
  // buffers, whether each READWRITE tensor gets two.
  size_t bindings(uint8_t how, OrderBindings& b, std::string& what) {
    const size_t set = (how & 1) != 0 && !m_reference[1].empty() ? 1 : 0;
    const uint8_t buffers = (how >> 1) & 3;
    const bool twoBuffers = (how & 0x10) != 0;
    const uint8_t fill = (how & 0x20) != 0 ? 0xFF : 0x3C;
    what += " values " + std::to_string(set);
    if (buffers == 1 && m_last) {
      // The application writes its next inputs into the buffers it used
      // last time; the outputs still hold the last results.
      b = std::move(*m_last);
      m_last.reset();
      for (size_t i = 0; i < b.inputs.size(); ++i) {
        const std::vector<uint8_t>& values = m_recipe.values[set][i];
        if (!values.empty()) std::memcpy(b.inputBuffers[i].data(), values.data(), values.size());
      }
      what += ", the last execute's buffers";
      return set;
    }
    m_graph.bind(set, buffers == 3 ? 16 : 0, fill, !twoBuffers, b);
    what += buffers == 3 ? ", inputs with slack" : ", fresh buffers";
    bool readWrite = false;
    for (size_t t : m_recipe.outputs) readWrite = readWrite || m_recipe.inputOf(t) >= 0;
    if (readWrite) what += twoBuffers ? ", READWRITE on two buffers" : ", READWRITE on one buffer";
    if (buffers != 2) return set;
    // An output written over an input's buffer of its size.
    for (size_t o = 0; o < b.outputs.size(); ++o) {
      if (m_recipe.inputOf(m_recipe.outputs[o]) >= 0) continue;
      for (size_t i = 0; i < b.inputs.size(); ++i) {
        if (b.inputShared[i] || b.inputBuffers[i].size() != b.outputSizes[o]) continue;
        b.outputs[o].v1.clientBuf = b.inputs[i].v1.clientBuf;
        b.inputShared[i] = true;
        what += ", output " + std::to_string(o) + " on input " + std::to_string(i) + "'s buffer";
        return set;
      }
    }
    return set;
  }

  void execute(uint8_t how, const std::string& name) {
    std::string what = name;
    OrderBindings b;
    const size_t set = bindings(how, b, what);
    const bool profiled = (how & 8) != 0;
    if (profiled) what += ", profiled";
    const Ume_ErrorHandle_t status = m_graph.execute(b, profiled ? g_profile : 0);
    note(what + " -> " + statusText(status) + actionNote());
    reportCallback();
    checkRun(what, status, b, set);
    m_last = std::make_unique<OrderBindings>(std::move(b));
  }

  void refusedExecute(uint8_t how) {
    OrderBindings b;
    m_graph.bind(0, 0, 0x3C, true, b);
    // The first binding with a buffer of some size, or none.
    const auto sized = [](std::vector<Ume_Tensor_t>& records) -> Ume_Tensor_t* {
      for (Ume_Tensor_t& r : records)
        if (r.v1.clientBuf.dataSize > 0) return &r;
      return nullptr;
    };
    Ume_Tensor_t* input = sized(b.inputs);
    Ume_Tensor_t* output = sized(b.outputs);
    uint8_t refusal = how % kRefusals;
    const bool onInput = refusal == kInputTwice || refusal == kShortInput || refusal == kUnknownType;
    if (refusal != kNullArrays && (onInput ? input : output) == nullptr) refusal = kNullArrays;
    ++g_counts.refusals[refusal];
    // The tensor of the output left unbound, when the refusal leaves one.
    size_t unbound = 0;
    Ume_ErrorHandle_t status = UME_SUCCESS;
    switch (refusal) {
      case kNullArrays:
        status = g_api->graphExecute(m_graph.graph(), nullptr, 0, b.outputs.data(),
                                     static_cast<uint32_t>(b.outputs.size()), 0, 0);
        break;
      case kInputTwice: b.inputs.push_back(*input); break;
      case kOutputMissing: {
        const size_t at = static_cast<size_t>(output - b.outputs.data());
        unbound = m_recipe.outputs[at];
        b.outputs.erase(b.outputs.begin() + at);
        break;
      }
      case kUnknownId: output->v1.id = 0x7FFFFFF0u; break;
      case kShortInput: input->v1.clientBuf.dataSize -= 1; break;
      case kShortOutput: output->v1.clientBuf.dataSize -= 1; break;
      case kNoOutputBuffer: output->v1.clientBuf = {nullptr, 0}; break;
      default: {
        const uint32_t unknown = 0x12345678u;  // past every enum's range
        std::memcpy(&input->v1.type, &unknown, sizeof unknown);
        break;
      }
    }
    if (refusal != kNullArrays) status = m_graph.execute(b, 0);
    const std::string what = std::string("execute with ") + kRefusalNames[refusal];
    note(what + " -> " + statusText(status));
    if (refusal == kOutputMissing && rightWithout(unbound)) {
      // The graph's own bindings: it must fare as they do.
      OrderBindings right;
      m_graph.bindAsItStands(right);
      const Ume_ErrorHandle_t rightStatus = m_graph.execute(right, 0);
      note("execute with the bindings of the graph as it stands -> " + statusText(rightStatus));
      expect(what + " that the graph as it stands does not write", status, {rightStatus});
      return;
    }
    expectRefused(what, status);
  }

  // Whether the walk's bindings less the output of `tensor` are the right
  // ones for the graph as it stands: with nodes held back, it may read and
  // write fewer tensors than the whole graph does. Every other refusal
  // leaves a binding wrong for any graph: a null array, a tensor bound
  // twice, an unknown id, a short or missing buffer, an undefined field.
  bool rightWithout(size_t tensor) const {
    if (m_graph.writes(tensor)) return false;
    for (size_t t : m_recipe.inputs)
      if (!m_graph.reads(t)) return false;
    for (size_t t : m_recipe.outputs)
      if (t != tensor && !m_graph.writes(t)) return false;
    return true;
  }

  void addNodes() {
    if (m_graph.complete()) {
      note("add held-back nodes: none left");
      return;
    }
    const Ume_ErrorHandle_t status = m_graph.addRemainingNodes();
    note("add held-back nodes -> " + statusText(status));
    // After a finalize the graph may refuse them, or refuse to run them
    // until finalized again; before one, it takes them as the reference did.
    if (m_finalizeCalled) {
      m_changedAfterFinalize = true;
    } else {
      expect("graphAddNode before any finalize", status, {UME_SUCCESS});
    }
  }

  void callbackExecute(uint8_t action, uint8_t how) {
    if (!m_callbackMode) {
      execute(how, "execute (no callback configured)");
      return;
    }
    // Low four bits: the call; high four: after which node.
    m_action = static_cast<Action>((action & 0x0F) % kActions);
    m_actionAt = m_graph.nodesAdded() == 0 ? 0 : (action >> 4) % m_graph.nodesAdded();
    m_calls = 0;
    m_performed = false;
    m_callbackFinding.clear();
    const bool ownGraph = m_action <= kFreeOwn;
    execute(how, std::string("execute, callback after node ") + std::to_string(m_actionAt));
    m_action = kNoAction;
    // Nothing the refused call asked for may have happened: the graph runs
    // as before.
    if (ownGraph && m_performed && runnable()) execute(0, "execute again");
  }

  // ---- The node callback ----

  static Ume_ErrorHandle_t onNode(const Ume_OpConfig_t*, void* userData) {
    Walk& walk = *static_cast<Walk*>(userData);
    if (walk.m_action == kNoAction || walk.m_performed || walk.m_calls++ != walk.m_actionAt) return UME_SUCCESS;
    walk.m_performed = true;
    walk.m_otherGoneBefore = !walk.m_other || walk.m_other->freed();
    ++g_counts.actions[walk.m_action];
    walk.m_actionStatus = walk.perform(walk.m_action);
    return walk.m_actionStatus;
  }

  // `owner`: the context or the graph the tensor is made in.
  Ume_ErrorHandle_t createSpare(bool inContext, uint64_t owner) {
    m_spares.push_back(std::make_unique<SpareTensor>());
    SpareTensor& spare = *m_spares.back();
    spare.name = "spare" + std::to_string(m_spares.size());
    spare.spec.dims = {2};
    spare.record = tensorRecord(spare.name, spare.spec);
    return inContext ? g_api->tensorCreateContextTensor(owner, &spare.record)
                     : g_api->tensorCreateGraphTensor(owner, &spare.record);
  }

  Ume_ErrorHandle_t perform(Action action) {
    const bool otherGone = !m_other || m_other->freed();
    switch (action) {
      case kAddNodeOwn: return g_api->graphAddNode(m_graph.graph(), m_graph.spareNode());
      case kFinalizeOwn: return g_api->graphFinalize(m_graph.graph(), 0, 0);
      case kGraphTensorOwn: return createSpare(false, m_graph.graph());
      case kContextTensorOwn: return createSpare(true, m_graph.context());
      case kFreeOwn: return m_graph.freeContext();
      case kExecuteOther: {
        if (!m_other) return UME_SUCCESS;
        if (!otherGone && !m_otherFinalized) {
          const Ume_ErrorHandle_t status = g_api->graphFinalize(m_other->graph(), 0, 0);
          if (status != UME_SUCCESS) {
            m_callbackFinding = "graphFinalize of the other copy answered " + statusText(status) + ", expected 0";
            return status;
          }
          m_otherFinalized = true;
        }
        OrderBindings b;
        m_other->bind(0, 0, 0x3C, true, b);
        const Ume_ErrorHandle_t status = m_other->execute(b, 0);
        if (status == UME_SUCCESS) {
          const std::string wrong = mismatch(b, 0);
          if (!wrong.empty()) m_callbackFinding = "the other copy's run: " + wrong;
        }
        return status;
      }
      case kFinalizeOther: {
        if (!m_other) return UME_SUCCESS;
        const Ume_ErrorHandle_t status = g_api->graphFinalize(m_other->graph(), 0, 0);
        if (status == UME_SUCCESS) m_otherFinalized = true;
        return status;
      }
      case kGraphTensorOther: return m_other ? createSpare(false, m_other->graph()) : UME_SUCCESS;
      case kFreeOther:
        if (!m_other) return UME_SUCCESS;
        return otherGone ? g_api->contextFree(m_other->context(), 0) : m_other->freeContext();
      default: return UME_COMMON_ERROR_GENERAL;
    }
  }

  std::string actionNote() const {
    if (m_action == kNoAction) return {};
    if (!m_performed) return std::string(" (callback: ") + kActionNames[m_action] + " not reached)";
    return std::string(" (callback: ") + kActionNames[m_action] + " -> " + statusText(m_actionStatus) + ")";
  }

  // The statuses of the call the callback made, against the API's promise.
  void reportCallback() {
    if (m_action == kNoAction || !m_performed) return;
    if (!m_callbackFinding.empty()) finding("from the node callback, " + m_callbackFinding);
    const std::string what = std::string("from the node callback, ") + kActionNames[m_action];
    // Calls on the other copy, which the walk may have freed before.
    const bool onOther = m_action >= kExecuteOther && m_action <= kFreeOther;
    if (onOther && !m_other) return;
    if (onOther && m_otherGoneBefore) {
      expectRefused(what + " (freed)", m_actionStatus);
      return;
    }
    switch (m_action) {
      case kAddNodeOwn:
      case kFinalizeOwn:
      case kGraphTensorOwn:
      case kFreeOwn: expect(what, m_actionStatus, {UME_COMMON_ERROR_OPERATION_NOT_PERMITTED}); break;
      // A context tensor changes no plan of the running graph: it may be
      // taken or refused.
      case kContextTensorOwn:
        expect(what, m_actionStatus, {UME_SUCCESS, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED});
        break;
      case kExecuteOther:
      case kGraphTensorOther:
      case kFreeOther: expect(what, m_actionStatus, {UME_SUCCESS}); break;
      // The other copy may have been finalized already.
      case kFinalizeOther: expect(what, m_actionStatus, {UME_SUCCESS, UME_GRAPH_ERROR_FINALIZE_FAILED}); break;
      default: break;
    }
  }

  const OrderRecipe& m_recipe;
  const std::vector<std::vector<uint8_t>> (&m_reference)[2];
  const bool m_callbackMode;
  OrderGraph m_graph;
  std::unique_ptr<OrderGraph> m_other;
  UmeCpuGraph_CustomConfig_t m_custom{};
  std::vector<std::string> m_log;
  std::unique_ptr<OrderBindings> m_last;
  std::vector<std::unique_ptr<SpareTensor>> m_spares;
  // A finalize was called on a graph with nodes; one succeeded on the whole
  // graph; nodes were added after the first.
  bool m_finalizeCalled = false;
  bool m_finalized = false;
  bool m_changedAfterFinalize = false;
  bool m_otherFinalized = false;
  // The callback's call in the current execute.
  Action m_action = kNoAction;
  size_t m_actionAt = 0;
  size_t m_calls = 0;
  bool m_performed = false;
  bool m_otherGoneBefore = false;
  Ume_ErrorHandle_t m_actionStatus = UME_SUCCESS;
  std::string m_callbackFinding;
};

}  // namespace

void startCallOrders(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend) {
  g_api = api;
  g_backend = backend;
  if (api->profileCreate(backend, kProfileLevelNodes, &g_profile) != UME_SUCCESS) std::abort();
  std::atexit(printCounts);
}

void runCallOrders(FuzzInput& in) {
  OrderRecipe recipe;
  if (!drawOrderRecipe(in, recipe)) {
    ++g_counts.noRecipe;
    return;
  }
  const uint8_t setup = in.byte();
  const bool callbackMode = (setup & 1) != 0;
  const bool holdBack = (setup & 2) != 0;
  const bool other = (setup & 4) != 0;
  std::vector<std::vector<uint8_t>> reference[2];
  const UmeCpuGraph_CustomConfig_t quiet{UME_CPU_GRAPH_MODE_NODE_CALLBACK, nullptr, nullptr};
  if (!runOrderReference(g_api, g_backend, recipe, callbackMode ? &quiet : nullptr, g_profile, reference)) {
    ++g_counts.noReference;
    return;
  }
  ++g_counts.walks;
  Walk walk(recipe, reference, callbackMode);
  if (!walk.build(holdBack, other)) {
    std::fprintf(stderr, "Call-order walk: a copy of %s could not be built as the reference was\n",
                 recipe.describe().c_str());
    std::abort();
  }
  for (size_t s = 0; s < kMaxSteps && !in.done(); ++s) walk.step(in);
  walk.finish();
}

}  // namespace ume::fuzz
