/*
 * Holds one DSP context's graphs and context tensors, each owned in a map keyed by name or id,
 * together with its custom config, all guarded by m_mutex. Every access goes through CountedLock,
 * which can refuse, as when re-entered from a log callback; a refused call then returns an error,
 * null or nothing. Teardown takes two steps. holdForTeardown takes the teardown mutex, copies the
 * graph list and takes each graph's step mutex. deinitGraphs then deinits the finalized graphs
 * while those locks are held. holdForBinary takes a similar snapshot of graphs and tensors under
 * the teardown mutex.
 */
#include "DSP/src/DspContext.hpp"

#include <atomic>
#include <chrono>
#include <new>
#include <utility>
#include <vector>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/Serializer.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {
// Shared by every context; pre-increment makes ids start at 1, and none is handed out twice until
// the counter wraps.
std::atomic<uint32_t> g_contextCounter{0};
}  // namespace

DspContext::DspContext(std::vector<ContextConfigEntry> customConfig) : m_customConfig(std::move(customConfig)) {}

// Graphs are destroyed before context tensors, and both under the mutex.
DspContext::~DspContext() {
  const CountedLock lock(m_mutex);
  m_graphs.clear();
  m_contextTensors.clear();
}

// Always succeeds and returns 0.
uint32_t DspContext::assignContextId() {
  m_contextId = ++g_contextCounter;
  return 0;
}

// The lines are logged once the mutex is released, so that their callback
// may look the context up.
uint32_t DspContext::addGraph(IDspGraph* graph) {
  const std::string name = graph->getName();
  bool added = false;
  {
    const CountedLock lock(m_mutex);
    if (lock.refused()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    // A name already present leaves the map unchanged, and the graph stays with the caller, who
    // gets 0xFFFFFFFF.
    if (m_graphs.count(name) == 0) {
      // The slot is made first: if that throws, the caller still owns the graph.
      m_graphs.emplace(name, nullptr).first->second.reset(graph);
      // The count mirrors the map's size, and the generation changes with each addition or
      // removal.
      m_graphCount = m_graphs.size();
      ++m_generation;
      added = true;
    }
  }
  if (!added) {
    UME_DSP_LOGE("unable to find graph with name %s in context %u\n", name.c_str(), m_contextId);
    return 0xFFFFFFFF;
  }
  UME_DSP_LOGI("graph %s has been added to context %u\n", name.c_str(), m_contextId);
  return 0;
}

IDspGraph* DspContext::getGraphByName(const std::string& name) {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return nullptr;
  auto it = m_graphs.find(name);
  return it == m_graphs.end() ? nullptr : it->second.get();
}

void DspContext::removeGraph(const std::string& name) {
  // Takes the teardown mutex before m_mutex, the same order holdForTeardown and holdForBinary use.
  const CountedLock walk(m_teardownMutex);
  const CountedLock lock(m_mutex);
  // From the log callback while a teardown walks the graphs: the graph
  // stays, and goes with the context.
  if (walk.refused() || lock.refused()) {
    UME_DSP_LOGE("graph %s stays in context %u: removed from a log callback while the context is busy\n", name.c_str(),
                 m_contextId);
    return;
  }
  // Erasing destroys the graph. An unknown name leaves the generation as it was.
  if (m_graphs.erase(name) != 0) ++m_generation;
  m_graphCount = m_graphs.size();
}

uint32_t DspContext::addContextTensor(IDspTensor* tensor) {
  const uint32_t id = tensor->getId();
  bool added = false;
  {
    const CountedLock lock(m_mutex);
    if (lock.refused()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    if (m_contextTensors.count(id) == 0) {
      // The slot is made first: if that throws, the caller still owns the tensor.
      m_contextTensors.emplace(id, nullptr).first->second.reset(tensor);
      m_contextTensorCount = m_contextTensors.size();
      ++m_generation;
      added = true;
    }
  }
  if (!added) {
    UME_DSP_LOGE("tensor with id %llu already exist in context %u\n", static_cast<unsigned long long>(id), m_contextId);
    return 0xFFFFFFFF;
  }
  UME_DSP_LOGI("tensor id %llu has been added to context %u\n", static_cast<unsigned long long>(id), m_contextId);
  return 0;
}

IDspTensor* DspContext::getContextTensor(uint32_t id) {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return nullptr;
  auto it = m_contextTensors.find(id);
  return it == m_contextTensors.end() ? nullptr : it->second.get();
}

// True when RPC memory is busy, when the lock refuses, or when any one graph says it must not
// wait.
bool DspContext::callbackMustNotWaitForGraphs() const {
  // The graphs' binaries and teardowns ask the signal processor through RPC
  // memory.
  if (callbackMustNotWaitForRpcMemory()) return true;
  const CountedLock lock(m_mutex);
  if (lock.refused()) return true;
  for (const auto& [name, graph] : m_graphs) {
    if (graph->callbackMustNotWait()) return true;
  }
  return false;
}

std::vector<ContextConfigEntry> DspContext::getCustomConfig() const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_customConfig;
}

uint32_t DspContext::updateCustomConfig(std::vector<ContextConfigEntry> entries) {
  // An empty list is refused before any lock is taken, and the current config is kept.
  if (entries.empty()) {
    UME_DSP_LOGE("Fail to updateCustomConfig to context %u\n", m_contextId);
    return 0xFFFFFFFF;
  }
  const CountedLock lock(m_mutex);
  if (lock.refused()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  m_customConfig = std::move(entries);
  return 0;
}

// Gives no status: when the lock refuses, the entries are simply dropped.
void DspContext::restoreCustomConfig(std::vector<ContextConfigEntry> entries) {
  const CountedLock lock(m_mutex);
  if (!lock.refused()) m_customConfig = std::move(entries);
}

// Graph locks are released in the reverse of the order they were taken, and the teardown lock
// last.
void TeardownHold::release() {
  m_held = false;
  while (m_locked != 0) m_graphLocks[--m_locked].reset();
  m_graphLocks.reset();
  m_graphs.clear();
  m_walk.reset();
}

DspContext::HoldResult DspContext::holdForTeardown(TeardownHold& hold) {
  // Dropping whatever a reused hold still had keeps an earlier hold's locks from leaking into this
  // one.
  hold.release();
  hold.m_walk.emplace(m_teardownMutex, CountedLock::Step);
  if (hold.m_walk->refused()) {
    hold.release();
    return HoldResult::Refused;
  }
  try {
    {
      const CountedLock lock(m_mutex);
      if (lock.refused()) {
        hold.release();
        return HoldResult::Refused;
      }
      // m_mutex is held only while names and pointers are copied; the graph locks are taken after
      // it is released.
      for (const auto& [name, graph] : m_graphs) hold.m_graphs.emplace_back(name, graph.get());
    }
    hold.m_graphLocks.reset(new std::optional<CountedLock>[hold.m_graphs.size()]);
  } catch (const std::bad_alloc&) {
    // Each failure path releases everything taken so far, so a failed hold holds nothing.
    hold.release();
    return HoldResult::NoMemory;
  }
  // Every graph, finalized or not: one finalizing now is held until it is.
  for (const auto& [name, graph] : hold.m_graphs) {
    // m_locked counts only the locks taken, so release resets exactly those.
    std::optional<CountedLock>& lock = hold.m_graphLocks[hold.m_locked];
    lock.emplace(graph->stepMutex(), CountedLock::Step);
    if (lock->refused()) {
      lock.reset();
      hold.release();
      return HoldResult::Refused;
    }
    ++hold.m_locked;
  }
  hold.m_held = true;
  return HoldResult::Held;
}

DspContext::HoldResult DspContext::holdForBinary(BinaryWalk& walk) const {
  // Unlike holdForTeardown it takes no graph locks. On success the teardown mutex stays held in
  // walk.m_hold until the caller resets it.
  walk.m_graphs.clear();
  walk.m_contextTensors.clear();
  walk.m_hold.reset();
  walk.m_hold.emplace(m_teardownMutex, CountedLock::Step);
  if (walk.m_hold->refused()) {
    walk.m_hold.reset();
    return HoldResult::Refused;
  }
  HoldResult result = HoldResult::Held;
  try {
    const CountedLock lock(m_mutex);
    if (lock.refused()) {
      result = HoldResult::Refused;
    } else {
      walk.m_graphs.reserve(m_graphs.size());
      for (const auto& [name, graph] : m_graphs) walk.m_graphs.emplace_back(name, graph.get());
      walk.m_contextTensors.reserve(m_contextTensors.size());
      for (const auto& [id, tensor] : m_contextTensors) walk.m_contextTensors.emplace_back(id, tensor.get());
    }
  } catch (const std::bad_alloc&) {
    result = HoldResult::NoMemory;
  }
  if (result != HoldResult::Held) {
    walk.m_graphs.clear();
    walk.m_contextTensors.clear();
    walk.m_hold.reset();
  }
  return result;
}

uint32_t DspContext::teardown(TeardownHold& hold, ProfileEventSink* sink) {
  for (const auto& [name, graph] : hold.m_graphs) {
    // Graphs that never finalized, lost graphs among them, hold nothing remote.
    if (!graph->isFinalized()) continue;
    // The first failing deinit ends the walk: later graphs are not deinit'd, and its status is
    // returned.
    const uint32_t status = graph->deinitHeld(sink);
    if (status != 0) {
      UME_DSP_LOGE("Fail to deinit graph %s in context %u\n", name.c_str(), m_contextId);
      return status;
    }
  }
  UME_DSP_LOGI("Successfully teardown context %u\n", m_contextId);
  return 0;
}

uint32_t DspContext::deinitGraphs(TeardownHold& hold, uint64_t profileHandle) {
  // Measured from the start, so the recorded deinit time includes binding the profile.
  const auto start = std::chrono::steady_clock::now();
  // The frees that call this go on whatever it answers; a teardown with no
  // memory left for its walk leaves the graphs to the skeleton's session,
  // which drops them when it closes.
  if (!hold.held()) {
    UME_DSP_LOGE("Fail to teardown context %u: out of memory\n", m_contextId);
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  ProfileEventSink sink;
  ProfileEventSink* bound = nullptr;
  uint32_t status = 0;
  try {
    bound = resetAndBindProfile(sink, profileHandle);
    status = teardown(hold, bound);
  } catch (const std::bad_alloc&) {
    UME_DSP_LOGE("Fail to teardown context %u: out of memory\n", m_contextId);
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // Status mapping: a lost connection becomes a communication error, and any other failure becomes
  // MEM_ALLOC.
  uint32_t result = 0;
  if (status == kGraphConnectionLost) {
    UME_DSP_LOGE("CONN Reset\n");
    result = UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
  } else if (status != 0) {
    result = UME_COMMON_ERROR_MEM_ALLOC;
  }
  // A time is recorded only on success with a bound sink; if recording fails the answer is
  // SET_PROFILE.
  if (result == 0 && bound != nullptr) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    if (setProfileEventValue(bound, RECORD_DEINIT, kEventDeinitTime, static_cast<uint64_t>(micros), kUnitMicroseconds,
                             nullptr) != 0)
      result = UME_CONTEXT_ERROR_SET_PROFILE;
  }
  return result;
}

// Lookups return shared ownership, so a context found by handle stays alive while the caller holds
// it, even if it is unregistered meanwhile.
uint64_t registerDspContext(const std::shared_ptr<DspContext>& context) { return contextRegistry().insert(context); }

void unregisterDspContext(uint64_t handle) { contextRegistry().erase(handle); }

std::shared_ptr<DspContext> lookupDspContext(uint64_t handle) { return contextRegistry().lookup(handle); }

}  // namespace ume::dsp
