#include "support/CallOrderSweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/UmeError.h"
#include "support/Watchdog.hpp"

namespace ume::test {
namespace {

constexpr Ume_ErrorHandle_t kRefused = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
// Calls from callbacks nest this deep at most.
constexpr int kMostDepth = 3;
// Calls the callbacks make for one call of a plain thread, at most: enough
// to nest, few enough that an order stays short.
constexpr int kCallbackBudget = 6;
// The same for a backend free from the test's thread: it logs many lines,
// one per context torn down among them, while it holds the most.
constexpr int kFreeCallbackBudget = 4 * kCallbackBudget;
// Graphs the calls of plain threads build in one order, at most; calls from
// callbacks may build as many again (during a backend free, say).
constexpr size_t kMostGraphs = 8;
// Contexts up at once, at most; with the spread graphs a backend free then
// holds at most about 50 locks (the DSP backend's holds one per context and
// one per graph), below the 64 one thread may hold under ThreadSanitizer.
constexpr size_t kMostContexts = 8;
// A spread order's graphs that stay empty, at least and at most: with its
// contexts and the graphs its calls build, its backend free mostly holds
// a few dozen locks.
constexpr uint32_t kFewestSpreadGraphs = 5;
constexpr uint32_t kMostSpreadGraphs = 24;
// One order in this many is spread.
constexpr uint32_t kSpreadOneIn = 3;
// Contexts and graphs up at a backend free that count as a deep one: the
// DSP backend's free then holds 20 locks or more.
constexpr uint32_t kDeepFree = 18;
// Orders a sweep runs at least for its totals to tell whether it proved
// anything: a seed rerun alone may make no right execute.
constexpr uint32_t kFewestOrdersForTotals = 10;
constexpr uint32_t kElements = 4;
// What `call` answers when there was nothing to call on: not counted.
constexpr Ume_ErrorHandle_t kNoCall = 0xFFFFFFFF;

enum class Call {
  ContextCreate,
  ContextFree,
  GraphCreate,
  SpreadGraphCreate,
  AddTensor,
  AddNode,
  Finalize,
  Execute,
  BinarySize,
  Validate,
  SetLogLevel,
  Retrieve,
  ApiVersion,
  ErrorMessage,
  BackendFree,
};

const char* callName(Call call) {
  switch (call) {
    case Call::ContextCreate: return "contextCreate";
    case Call::ContextFree: return "contextFree";
    case Call::GraphCreate:
    case Call::SpreadGraphCreate: return "graphCreate";
    case Call::AddTensor: return "tensorCreateGraphTensor";
    case Call::AddNode: return "graphAddNode";
    case Call::Finalize: return "graphFinalize";
    case Call::Execute: return "graphExecute";
    case Call::BinarySize: return "contextGetBinarySize";
    case Call::Validate: return "backendValidateOpConfig";
    case Call::SetLogLevel: return "logSetLevel";
    case Call::Retrieve: return "graphRetrieve";
    case Call::ApiVersion: return "backendGetApiVersion";
    case Call::ErrorMessage: return "errorGetMessage";
    case Call::BackendFree: return "backendFree";
  }
  return "?";
}

struct Weighted {
  Call call;
  int weight;
};

// The test's thread builds graphs; the plain threads beside it mostly run
// them; callbacks call anything, a backend free seldom.
const std::vector<Weighted> kMainCalls = {
    {Call::ContextCreate, 2}, {Call::GraphCreate, 3}, {Call::AddTensor, 6},  {Call::AddNode, 4},
    {Call::Finalize, 3},      {Call::Execute, 5},     {Call::BinarySize, 2}, {Call::ContextFree, 1},
    {Call::Validate, 2},      {Call::SetLogLevel, 1}, {Call::Retrieve, 1},   {Call::ApiVersion, 1},
    {Call::ErrorMessage, 1},
};
const std::vector<Weighted> kSideCalls = {
    {Call::Execute, 8},   {Call::BinarySize, 2}, {Call::Validate, 2}, {Call::ContextCreate, 1}, {Call::GraphCreate, 1},
    {Call::AddTensor, 1}, {Call::AddNode, 1},    {Call::Finalize, 1}, {Call::Retrieve, 1},      {Call::SetLogLevel, 1},
};
const std::vector<Weighted> kCallbackCalls = {
    {Call::Execute, 6},      {Call::AddTensor, 3},   {Call::AddNode, 3},       {Call::Finalize, 3},
    {Call::BinarySize, 3},   {Call::ContextFree, 1}, {Call::ContextCreate, 2}, {Call::GraphCreate, 2},
    {Call::Validate, 3},     {Call::SetLogLevel, 1}, {Call::Retrieve, 1},      {Call::ApiVersion, 1},
    {Call::ErrorMessage, 1}, {Call::BackendFree, 1},
};

// One graph: in -> Relu -> out, or in -> Relu -> mid -> Relu -> out; or,
// spread, one the calls leave empty but for a step now and then.
struct GraphSlot {
  std::mutex mutex;  // guards what follows; never held across a call
  std::string name;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  bool twoNodes = false;
  bool configured = false;  // created with the backend's graph config
  bool spread = false;      // made to be held, not built
  // in, mid, out, with the ids the backend gave; made[i] once created.
  Ume_Tensor_t tensors[3]{};
  bool made[3] = {false, false, false};
  int nodesAdded = 0;
  bool finalized = false;
  uint32_t dims[2] = {1, kElements};
};

struct World;

// The state of one thread the order drives.
struct ThreadState {
  World* world = nullptr;
  std::mt19937 rng;
  int depth = 0;   // 0 on the plain thread, n in a call n callbacks deep
  int budget = 0;  // calls the callbacks may still make
  // The graph each call in progress on the thread works on, by depth.
  GraphSlot* graphAt[kMostDepth + 1] = {};
};
thread_local ThreadState* t_thread = nullptr;

const char* const kTensorNames[3] = {"in", "mid", "out"};
const Ume_TensorType_t kTensorTypes[3] = {UME_TENSOR_TYPE_APP_WRITE, UME_TENSOR_TYPE_NATIVE, UME_TENSOR_TYPE_APP_READ};

struct World {
  World(const SweepBackend& b, uint32_t s) : backendInfo(b), seed(s) {}

  const SweepBackend& backendInfo;
  const UME_INTERFACE_VER_TYPE& api = backendInfo.api;
  const uint32_t seed;
  std::atomic<Ume_LogHandle_t> log{0};
  std::atomic<Ume_BackendHandle_t> backend{0};
  // A backend freed early leaves little to call: only some orders let the
  // callbacks try.
  bool callbacksMayFreeBackend = false;

  std::mutex mutex;  // guards the lists; never held across a call
  std::vector<Ume_ContextHandle_t> contexts;
  std::vector<std::unique_ptr<GraphSlot>> graphs;
  size_t builtGraphs = 0;  // of the graphs, those not spread

  std::mutex resultMutex;
  CallOrderResult result;

  void problem(const std::string& text) {
    std::lock_guard<std::mutex> lock(resultMutex);
    result.problems.push_back(text);
  }
  template <typename Counter>
  void count(Counter CallOrderResult::*counter) {
    std::lock_guard<std::mutex> lock(resultMutex);
    ++(result.*counter);
  }

  static uint32_t below(ThreadState& t, size_t n) {
    return static_cast<uint32_t>(std::uniform_int_distribution<size_t>(0, n - 1)(t.rng));
  }

  static Call pick(ThreadState& t, const std::vector<Weighted>& calls) {
    int total = 0;
    for (const Weighted& w : calls) total += w.weight;
    int at = static_cast<int>(below(t, static_cast<size_t>(total)));
    for (const Weighted& w : calls) {
      if (at < w.weight) return w.call;
      at -= w.weight;
    }
    return calls.back().call;
  }

  Ume_ContextHandle_t anyContext(ThreadState& t) {
    std::lock_guard<std::mutex> lock(mutex);
    if (contexts.empty()) return 0;
    return contexts[below(t, contexts.size())];
  }

  // Contexts and the graphs in them that are up.
  uint32_t standing() {
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t up = static_cast<uint32_t>(contexts.size());
    for (const auto& g : graphs) {
      std::lock_guard<std::mutex> slotLock(g->mutex);
      if (g->graph != 0 && std::find(contexts.begin(), contexts.end(), g->context) != contexts.end()) ++up;
    }
    return up;
  }

  // From a callback, half the time the graph of a call in progress on the
  // thread: a call back into what that call is changing is where a thread
  // can come to wait for itself.
  static GraphSlot* enclosingGraph(ThreadState& t) {
    for (int d = t.depth - 1; d >= 0; --d) {
      if (t.graphAt[d] != nullptr) return below(t, 2) == 0 ? t.graphAt[d] : nullptr;
    }
    return nullptr;
  }

  static GraphSlot* workOn(ThreadState& t, GraphSlot* g) { return t.graphAt[t.depth] = g; }

  GraphSlot* anyGraph(ThreadState& t) {
    if (GraphSlot* outer = enclosingGraph(t)) return workOn(t, outer);
    std::lock_guard<std::mutex> lock(mutex);
    if (graphs.empty()) return nullptr;
    return workOn(t, graphs[below(t, graphs.size())].get());
  }

  // Mostly a graph that is ready for the step `ready` tells, else any: the
  // graphs get built, and now and then a step comes out of order.
  template <typename Ready>
  GraphSlot* buildTarget(ThreadState& t, Ready ready) {
    if (GraphSlot* outer = enclosingGraph(t)) return workOn(t, outer);
    std::lock_guard<std::mutex> lock(mutex);
    if (graphs.empty()) return nullptr;
    if (below(t, 4) != 0) {
      std::vector<GraphSlot*> candidates;
      for (const auto& g : graphs) {
        std::lock_guard<std::mutex> slotLock(g->mutex);
        if (g->graph != 0 && !g->spread && ready(*g) &&
            std::find(contexts.begin(), contexts.end(), g->context) != contexts.end()) {
          candidates.push_back(g.get());
        }
      }
      if (!candidates.empty()) return workOn(t, candidates[below(t, candidates.size())]);
    }
    return workOn(t, graphs[below(t, graphs.size())].get());
  }

  Ume_Tensor_t tensorRecord(GraphSlot& g, int i) const {
    Ume_Tensor_t r{};
    r.version = UME_TENSOR_VERSION_1;
    r.v1.name = kTensorNames[i];
    r.v1.type = kTensorTypes[i];
    r.v1.dataType = backendInfo.dataType;
    r.v1.quantizeParams = backendInfo.quantization;
    r.v1.rank = 2;
    r.v1.dimensions = g.dims;
    r.v1.memType = UME_TENSORMEMTYPE_RAW;
    return r;
  }

  // The op config of Relu from `in` to `out` over the given records.
  static Ume_OpConfig_t relu(const char* name, Ume_Tensor_t& in, Ume_Tensor_t& out) {
    Ume_OpConfig_t c{};
    c.version = UME_OPCONFIG_VERSION_1;
    c.v1 = {name, UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, &in, 1, &out};
    return c;
  }

  Ume_ErrorHandle_t call(ThreadState& t, Call which) {
    switch (which) {
      case Call::ContextCreate: {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (contexts.size() >= kMostContexts) return kNoCall;
        }
        Ume_ContextHandle_t context = 0;
        const Ume_ErrorHandle_t status = api.contextCreate(backend.load(), 0, nullptr, &context);
        if (status == UME_SUCCESS) {
          std::lock_guard<std::mutex> lock(mutex);
          contexts.push_back(context);
        }
        return status;
      }
      case Call::ContextFree: {
        const Ume_ContextHandle_t context = anyContext(t);
        const Ume_ErrorHandle_t status = api.contextFree(context, 0);
        if (status == UME_SUCCESS) {
          std::lock_guard<std::mutex> lock(mutex);
          for (auto it = contexts.begin(); it != contexts.end(); ++it) {
            if (*it == context) {
              contexts.erase(it);
              break;
            }
          }
        }
        return status;
      }
      case Call::GraphCreate:
      case Call::SpreadGraphCreate: {
        const bool spread = which == Call::SpreadGraphCreate;
        GraphSlot* g = nullptr;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!spread && builtGraphs >= (t.depth == 0 ? kMostGraphs : 2 * kMostGraphs)) return kNoCall;
          if (!spread) ++builtGraphs;
          graphs.push_back(std::make_unique<GraphSlot>());
          g = graphs.back().get();
          g->name = (spread ? "s" : "g") + std::to_string(graphs.size() - 1);
          g->twoNodes = below(t, 2) == 1;
          g->configured = graphs.size() % 2 == 0;
          g->spread = spread;
        }
        workOn(t, g);
        const Ume_ContextHandle_t context = anyContext(t);
        Ume_GraphHandle_t graph = 0;
        const Ume_ErrorHandle_t status =
            api.graphCreate(context, g->name.c_str(), g->configured ? backendInfo.graphConfig : nullptr, &graph);
        std::lock_guard<std::mutex> lock(g->mutex);
        g->context = context;
        if (status == UME_SUCCESS) g->graph = graph;
        return status;
      }
      case Call::AddTensor: {
        GraphSlot* g =
            buildTarget(t, [](const GraphSlot& s) { return !s.made[0] || !s.made[2] || (s.twoNodes && !s.made[1]); });
        if (g == nullptr) return kNoCall;
        Ume_GraphHandle_t graph = 0;
        int which = -1;
        Ume_Tensor_t record{};
        {
          std::lock_guard<std::mutex> lock(g->mutex);
          graph = g->graph;
          for (int i = 0; i < 3 && which < 0; ++i) {
            if (!g->made[i] && (i != 1 || g->twoNodes)) which = i;
          }
          // All made: the same name again, which the backend refuses.
          if (which < 0) which = 2;
          record = tensorRecord(*g, which);
        }
        const Ume_ErrorHandle_t status = api.tensorCreateGraphTensor(graph, &record);
        if (status == UME_SUCCESS) {
          std::lock_guard<std::mutex> lock(g->mutex);
          if (!g->made[which]) {
            g->made[which] = true;
            g->tensors[which] = record;
          }
        }
        return status;
      }
      case Call::AddNode: {
        GraphSlot* g = buildTarget(t, [](const GraphSlot& s) {
          return s.made[0] && s.made[2] && (!s.twoNodes || s.made[1]) && s.nodesAdded < (s.twoNodes ? 2 : 1);
        });
        if (g == nullptr) return kNoCall;
        Ume_GraphHandle_t graph = 0;
        Ume_Tensor_t in{}, out{};
        const char* name = "r0";
        {
          std::lock_guard<std::mutex> lock(g->mutex);
          graph = g->graph;
          const bool second = g->twoNodes && g->nodesAdded >= 1;
          const int from = second ? 1 : 0;
          const int to = g->twoNodes && !second ? 1 : 2;
          in = g->made[from] ? g->tensors[from] : tensorRecord(*g, from);
          out = g->made[to] ? g->tensors[to] : tensorRecord(*g, to);
          name = second ? "r1" : "r0";
        }
        const Ume_ErrorHandle_t status = api.graphAddNode(graph, relu(name, in, out));
        if (status == UME_SUCCESS) {
          std::lock_guard<std::mutex> lock(g->mutex);
          ++g->nodesAdded;
        }
        return status;
      }
      case Call::Finalize: {
        GraphSlot* g =
            buildTarget(t, [](const GraphSlot& s) { return !s.finalized && s.nodesAdded >= (s.twoNodes ? 2 : 1); });
        if (g == nullptr) return kNoCall;
        Ume_GraphHandle_t graph = 0;
        {
          std::lock_guard<std::mutex> lock(g->mutex);
          graph = g->graph;
        }
        const Ume_ErrorHandle_t status = api.graphFinalize(graph, 0, 0);
        if (status == UME_SUCCESS) {
          std::lock_guard<std::mutex> lock(g->mutex);
          g->finalized = true;
        }
        return status;
      }
      case Call::Execute: return execute(t);
      case Call::BinarySize: {
        Ume_ContextBinarySize_t size = 0;
        return api.contextGetBinarySize(anyContext(t), &size);
      }
      case Call::Validate: {
        GraphSlot scratch;
        Ume_Tensor_t in = tensorRecord(scratch, 0), out = tensorRecord(scratch, 2);
        return api.backendValidateOpConfig(backend.load(), relu("check", in, out));
      }
      case Call::SetLogLevel: {
        const UmeLog_Level_t levels[] = {UME_LOG_LEVEL_INFO, UME_LOG_LEVEL_DEBUG, UME_LOG_LEVEL_VERBOSE,
                                         UME_LOG_LEVEL_WARN};
        return api.logSetLevel(log.load(), levels[below(t, 4)]);
      }
      case Call::Retrieve: {
        GraphSlot* g = anyGraph(t);
        if (g == nullptr) return kNoCall;
        Ume_ContextHandle_t context = 0;
        {
          std::lock_guard<std::mutex> lock(g->mutex);
          context = g->context;
        }
        Ume_GraphHandle_t found = 0;
        return api.graphRetrieve(context, g->name.c_str(), &found);
      }
      case Call::ApiVersion: {
        Ume_ApiVersion_t version{};
        return api.backendGetApiVersion(&version);
      }
      case Call::ErrorMessage: {
        const char* message = nullptr;
        return api.errorGetMessage(kRefused, &message);
      }
      case Call::BackendFree:
        if (!callbacksMayFreeBackend) return kNoCall;
        return api.backendFree(backend.load());
    }
    return UME_SUCCESS;
  }

  Ume_ErrorHandle_t execute(ThreadState& t) {
    GraphSlot* g = buildTarget(t, [](const GraphSlot& s) { return s.finalized; });
    if (g == nullptr) return kNoCall;
    Ume_GraphHandle_t graph = 0;
    Ume_Tensor_t in{}, out{};
    std::string name;
    {
      std::lock_guard<std::mutex> lock(g->mutex);
      graph = g->graph;
      in = g->made[0] ? g->tensors[0] : tensorRecord(*g, 0);
      out = g->made[2] ? g->tensors[2] : tensorRecord(*g, 2);
      name = g->name;
    }
    std::vector<uint8_t> input = backendInfo.input;
    std::vector<uint8_t> output(input.size(), kSweepUntouchedByte);
    in.v1.clientBuf = {input.data(), static_cast<uint32_t>(input.size())};
    out.v1.clientBuf = {output.data(), static_cast<uint32_t>(output.size())};
    if (backendInfo.beforeExecute) backendInfo.beforeExecute(out.v1.id);
    const Ume_ErrorHandle_t status = api.graphExecute(graph, &in, 1, &out, 1, 0, 0);
    if (status == UME_SUCCESS) {
      if (backendInfo.outputRight(out.v1.id, output)) {
        count(&CallOrderResult::rightExecutes);
      } else {
        problem(std::string("graphExecute of ") + name + " answered success with wrong outputs" + where(t));
      }
    }
    return status;
  }

  static std::string where(const ThreadState& t) {
    return t.depth == 0 ? std::string(" on a plain thread") : " from a callback " + std::to_string(t.depth) + " deep";
  }

  // One call as `t`'s thread makes it, checked.
  void checkedCall(ThreadState& t, Call which) {
    const Ume_ErrorHandle_t status = call(t, which);
    t.graphAt[t.depth] = nullptr;
    if (status == kNoCall) return;
    {
      std::lock_guard<std::mutex> lock(resultMutex);
      ++result.answers[std::string(callName(which)) + (t.depth > 0 ? " (callback) " : " ") + std::to_string(status)];
    }
    if (t.depth > 0) {
      count(&CallOrderResult::callbackCalls);
      if (status == kRefused) count(&CallOrderResult::refusedInCallback);
    } else if (status == kRefused) {
      problem(std::string(callName(which)) + " answered OPERATION_NOT_PERMITTED on a plain thread");
    }
  }

  // A plain call: its callbacks may make kCallbackBudget calls.
  void plainCall(ThreadState& t, const std::vector<Weighted>& calls) {
    t.budget = kCallbackBudget;
    checkedCall(t, pick(t, calls));
  }

  // Up to four contexts and many graphs spread over them, mostly left
  // empty: the DSP backend's free that ends the order holds a lock for each
  // at once, a few dozen mostly, while its lines call back.
  void spreadOut(ThreadState& t) {
    const size_t contextCount = 1 + below(t, 4);
    for (size_t i = 0; i < contextCount; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (contexts.size() >= contextCount) break;
      }
      t.budget = kCallbackBudget;
      checkedCall(t, Call::ContextCreate);
    }
    const uint32_t graphCount = kFewestSpreadGraphs + below(t, kMostSpreadGraphs - kFewestSpreadGraphs + 1);
    for (uint32_t i = 0; i < graphCount; ++i) {
      t.budget = kCallbackBudget;
      checkedCall(t, Call::SpreadGraphCreate);
    }
  }
};

// Called on a line or a node: now and then a call, up to kMostDepth deep.
void maybeCallBack() {
  ThreadState* t = t_thread;
  if (t == nullptr || t->depth >= kMostDepth || t->budget <= 0) return;
  if (World::below(*t, t->depth == 0 ? 2 : 3) != 0) return;
  --t->budget;
  ++t->depth;
  t->world->checkedCall(*t, World::pick(*t, kCallbackCalls));
  --t->depth;
}

void onLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  // Read as an application reads it: every argument the format names.
  char line[1024];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, fmt, copy);
  va_end(copy);
  maybeCallBack();
}

uint32_t fromEnvironment(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

}  // namespace

Ume_ErrorHandle_t callOrderNodeCallback(const Ume_OpConfig_t*, void*) {
  maybeCallBack();
  return UME_SUCCESS;
}

CallOrderResult runCallOrder(const SweepBackend& backend, uint32_t seed) {
  if (backend.beforeOrder) backend.beforeOrder();
  World world(backend, seed);
  ThreadState main;
  main.world = &world;
  main.rng.seed(seed);
  world.callbacksMayFreeBackend = World::below(main, 3) == 0;
  const UmeLog_Level_t level = World::below(main, 2) == 0 ? UME_LOG_LEVEL_INFO : UME_LOG_LEVEL_DEBUG;
  Ume_LogHandle_t log = 0;
  if (const Ume_ErrorHandle_t created = backend.api.logCreate(onLine, level, &log); created != UME_SUCCESS) {
    world.problem("logCreate answered " + std::to_string(created));
    return world.result;
  }
  world.log = log;
  t_thread = &main;
  Ume_BackendHandle_t created = 0;
  main.budget = kCallbackBudget;
  const Ume_ErrorHandle_t status = backend.api.backendCreate(log, nullptr, &created);
  if (status != UME_SUCCESS) world.problem("backendCreate answered " + std::to_string(status));
  world.backend = created;
  main.budget = kCallbackBudget;
  world.checkedCall(main, Call::ContextCreate);
  if (World::below(main, kSpreadOneIn) == 0) world.spreadOut(main);

  const int sideThreads = 1 + static_cast<int>(World::below(main, 2));
  const int sideCalls = 12 + static_cast<int>(World::below(main, 12));
  const int mainCalls = 30 + static_cast<int>(World::below(main, 20));
  // The plain threads start once the first graphs are on their way.
  std::promise<void> graphsUnderWay;
  std::shared_future<void> underWay = graphsUnderWay.get_future().share();
  std::vector<std::thread> side;
  for (int i = 0; i < sideThreads; ++i) {
    const uint32_t sideSeed = seed * 7919u + static_cast<uint32_t>(i) + 1u;
    side.emplace_back([&world, underWay, sideSeed, sideCalls] {
      ThreadState t;
      t.world = &world;
      t.rng.seed(sideSeed);
      underWay.wait();
      t_thread = &t;
      for (int c = 0; c < sideCalls; ++c) world.plainCall(t, kSideCalls);
      t_thread = nullptr;
    });
  }
  for (int c = 0; c < mainCalls; ++c) {
    if (c == mainCalls / 3) graphsUnderWay.set_value();
    world.plainCall(main, kMainCalls);
  }
  // Now and then the backend goes while the plain threads still call.
  const bool freeFirst = World::below(main, 4) == 0;
  auto freeBackend = [&] {
    world.result.standingAtFree = world.standing();
    main.budget = kFreeCallbackBudget;
    const Ume_ErrorHandle_t freed = backend.api.backendFree(world.backend.load());
    if (freed == kRefused) world.problem("backendFree answered OPERATION_NOT_PERMITTED on a plain thread");
  };
  if (freeFirst) freeBackend();
  for (std::thread& thread : side) thread.join();
  if (!freeFirst) freeBackend();
  t_thread = nullptr;
  const Ume_ErrorHandle_t logFreed = backend.api.logFree(log);
  if (logFreed != UME_SUCCESS) world.problem("logFree answered " + std::to_string(logFreed));
  if (backend.afterOrder) {
    if (const std::string left = backend.afterOrder(); !left.empty()) world.problem(left);
  }
  return world.result;
}

void sweepCallOrders(const SweepBackend& backend, uint32_t defaultSeeds) {
  const uint32_t first = fromEnvironment("UME_CALL_ORDER_FIRST_SEED", 0);
  const uint32_t seeds = fromEnvironment("UME_CALL_ORDER_SEEDS", defaultSeeds);
  uint64_t callbackCalls = 0, refused = 0, rightExecutes = 0, deepFrees = 0;
  std::map<std::string, uint64_t> answers;
  for (uint32_t seed = first; seed < first + seeds; ++seed) {
    CallOrderResult result;
    {
      const Watchdog watchdog(std::string(backend.name) + " call order of seed " + std::to_string(seed),
                              std::chrono::seconds(fromEnvironment("UME_CALL_ORDER_WATCHDOG_SECONDS",
                                                                   static_cast<uint32_t>(Watchdog::kLimit.count()))));
      result = runCallOrder(backend, seed);
    }
    for (const std::string& p : result.problems) ADD_FAILURE() << backend.name << " seed " << seed << ": " << p;
    callbackCalls += result.callbackCalls;
    refused += result.refusedInCallback;
    rightExecutes += result.rightExecutes;
    if (result.standingAtFree >= kDeepFree) ++deepFrees;
    for (const auto& [answer, times] : result.answers) answers[answer] += times;
  }
  if (fromEnvironment("UME_CALL_ORDER_ANSWERS", 0) != 0) {
    for (const auto& [answer, times] : answers)
      std::printf("  %s: %llu\n", answer.c_str(), static_cast<unsigned long long>(times));
  }
  std::printf(
      "%s: %u orders from seed %u, %llu calls from callbacks (%llu refused), %llu executes right, %llu backend frees "
      "with %u or more contexts and graphs up\n",
      backend.name, seeds, first, static_cast<unsigned long long>(callbackCalls),
      static_cast<unsigned long long>(refused), static_cast<unsigned long long>(rightExecutes),
      static_cast<unsigned long long>(deepFrees), kDeepFree);
  if (seeds < kFewestOrdersForTotals) return;
  EXPECT_GT(callbackCalls, 0u) << "no callback ever called";
  EXPECT_GT(rightExecutes, 0u) << "no execute ever succeeded";
}

}  // namespace ume::test
