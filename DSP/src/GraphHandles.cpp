#include "DSP/src/GraphHandles.hpp"

#include <mutex>
#include <unordered_map>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// Marks graph handles apart from the scrambled addresses of the other
// registries; the low bits count up from 1.
constexpr uint64_t kGraphHandleTag = uint64_t{0x67} << 56;

struct GraphEntry {
  std::weak_ptr<DspContext> context;
  uint64_t contextHandle;
  IDspGraph* graph;
};

struct GraphHandleRegistry {
  std::mutex mutex;
  uint64_t lastHandle = 0;
  std::unordered_map<uint64_t, GraphEntry> byHandle;
  std::unordered_map<const IDspGraph*, uint64_t> byGraph;
};

GraphHandleRegistry& graphHandles() {
  static GraphHandleRegistry registry;
  return registry;
}

void forgetHandle(GraphHandleRegistry& registry, uint64_t handle) {
  auto it = registry.byHandle.find(handle);
  if (it == registry.byHandle.end()) return;
  registry.byGraph.erase(it->second.graph);
  registry.byHandle.erase(it);
}

}  // namespace

uint64_t registerGraphHandle(uint64_t contextHandle, const std::shared_ptr<DspContext>& context, IDspGraph* graph) {
  GraphHandleRegistry& registry = graphHandles();
  uint64_t handle = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto known = registry.byGraph.find(graph);
    if (known != registry.byGraph.end()) {
      const GraphEntry& entry = registry.byHandle.at(known->second);
      if (entry.contextHandle == contextHandle && entry.context.lock() == context) return known->second;
      // A graph of a context that went without its handles being forgotten,
      // whose address a new graph now has: that old handle must not name it.
      forgetHandle(registry, known->second);
    }
    handle = kGraphHandleTag | ++registry.lastHandle;
    // Both maps name the graph, or neither does.
    auto entry = registry.byHandle.emplace(handle, GraphEntry{context, contextHandle, graph}).first;
    try {
      registry.byGraph.emplace(graph, handle);
    } catch (...) {
      registry.byHandle.erase(entry);
      throw;
    }
  }
  // A context freed while its graph was being looked up has already had its
  // handles forgotten: this one would stay registered for good. Freeing
  // takes the context out of its registry before forgetting its handles, so
  // a handle made after that is caught here. It is refused like any other
  // handle of a freed context.
  if (contextRegistry().lookup(contextHandle) != context) {
    std::lock_guard<std::mutex> lock(registry.mutex);
    forgetHandle(registry, handle);
  }
  return handle;
}

GraphRef lookupGraphHandle(uint64_t handle) {
  if (handle == 0) return {};
  GraphHandleRegistry& registry = graphHandles();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.byHandle.find(handle);
  if (it == registry.byHandle.end()) return {};
  GraphRef ref;
  ref.context = it->second.context.lock();
  if (!ref.context) return {};
  ref.contextHandle = it->second.contextHandle;
  ref.graph = it->second.graph;
  return ref;
}

void unregisterContextGraphs(uint64_t contextHandle) {
  GraphHandleRegistry& registry = graphHandles();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.byHandle.begin(); it != registry.byHandle.end();) {
    if (it->second.contextHandle == contextHandle) {
      registry.byGraph.erase(it->second.graph);
      it = registry.byHandle.erase(it);
    } else {
      ++it;
    }
  }
}

size_t registeredGraphHandleCount() {
  GraphHandleRegistry& registry = graphHandles();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.byHandle.size();
}

uint64_t refuseFromCallback(const GraphRef& graph) {
  if (!graph->callbackMustNotWait()) return UME_SUCCESS;
  UME_DSP_LOGE("Graph %s cannot be changed or executed from a log callback while one of its steps runs\n",
               graph->getName().c_str());
  return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
}

}  // namespace ume::dsp
