// The host-side object behind one context handle: its context tensors, its
// graphs by name, the id every request to the skeleton names, and its
// custom configuration, under one mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspGraph.hpp"
#include "DSP/src/DspTensor.hpp"
#include "api/UmeSystemContext.h"

namespace ume::dsp {

class BinaryInfoHolder;
class Serializer;

// One entry of a context's custom configuration (12 bytes).
struct ContextConfigEntry {
  uint32_t kind;
  uint32_t value;
  uint32_t secondValue;
};

// The load-binary request's configuration word unless the context sets one.
constexpr uint32_t kDefaultLoadConfigValue = 2;

// A context's teardown walk and the step lock of each of its graphs, held by
// a release from before it releases the first graph until it is done: a
// release refused from the log callback has then released nothing, and no
// run starts between its decision and its release.
class TeardownHold {
public:
  TeardownHold() = default;
  ~TeardownHold() { release(); }
  TeardownHold(const TeardownHold&) = delete;
  TeardownHold& operator=(const TeardownHold&) = delete;
  // Whether the walk and every graph are held.
  bool held() const { return m_held; }
  // Lets the locks go, the last taken first.
  void release();

private:
  friend class DspContext;
  std::optional<CountedLock> m_walk;
  std::vector<std::pair<std::string, IDspGraph*>> m_graphs;
  std::unique_ptr<std::optional<CountedLock>[]> m_graphLocks;
  size_t m_locked = 0;
  bool m_held = false;
};

// What one build of the context's binary walks: its graphs in name order
// and its context tensors in id order as they were when the build began,
// with the teardown walk held so that none of those graphs goes before the
// build is done. Graphs and tensors added meanwhile are not in it (the
// context frees no context tensor while it lives).
class BinaryWalk {
public:
  BinaryWalk() = default;
  BinaryWalk(const BinaryWalk&) = delete;
  BinaryWalk& operator=(const BinaryWalk&) = delete;
  const std::vector<std::pair<std::string, IDspGraph*>>& graphs() const { return m_graphs; }
  const std::vector<std::pair<uint32_t, IDspTensor*>>& contextTensors() const { return m_contextTensors; }

private:
  friend class DspContext;
  std::optional<CountedLock> m_hold;
  std::vector<std::pair<std::string, IDspGraph*>> m_graphs;
  std::vector<std::pair<uint32_t, IDspTensor*>> m_contextTensors;
};

// The context is also the context record (tag 1): its context tensors'
// records and its graphs' serialized forms.
class DspContext : public IFlatData {
public:
  explicit DspContext(std::vector<ContextConfigEntry> customConfig);
  ~DspContext() override;
  DspContext(const DspContext&) = delete;
  DspContext& operator=(const DspContext&) = delete;

  // Numbers the context from the process-wide counter; the first gets 1.
  // Called under the backend-init mutex, which keeps the ids unique.
  uint32_t assignContextId();
  uint32_t getContextId() const { return m_contextId; }

  // Takes the graph on success; on refusal or a throw the caller keeps and
  // deletes it.
  uint32_t addGraph(IDspGraph* graph);
  IDspGraph* getGraphByName(const std::string& name);
  void removeGraph(const std::string& name);
  // No lock: a graph's deinit asks it.
  size_t getGraphCount() const { return m_graphCount.load(std::memory_order_relaxed); }

  // Takes the tensor on success; on refusal the caller keeps and deletes it.
  uint32_t addContextTensor(IDspTensor* tensor);
  IDspTensor* getContextTensor(uint32_t id);
  size_t getContextTensorCount() const { return m_contextTensorCount.load(std::memory_order_relaxed); }

  // True when the calling thread is inside the log callback and one of the
  // context's graphs, or the RPC memory their requests use, is held where it
  // must not wait for it (see IDspGraph::callbackMustNotWait).
  bool callbackMustNotWaitForGraphs() const;

  std::vector<ContextConfigEntry> getCustomConfig() const;
  // Refuses an empty list, leaving the configuration as it was.
  uint32_t updateCustomConfig(std::vector<ContextConfigEntry> entries);
  // Puts back what getCustomConfig answered, also none: for a change undone.
  void restoreCustomConfig(std::vector<ContextConfigEntry> entries);

  enum class HoldResult { Held, Refused, NoMemory };
  // Takes the teardown walk, then every graph's step lock in name order,
  // waiting for the steps in flight. From the log callback, where one is
  // busy or held by this thread, it is Refused and nothing is held; with no
  // memory left for the list, NoMemory and nothing is held.
  HoldResult holdForTeardown(TeardownHold& hold);
  // Deinitialises every finalized graph of the hold in name order; the first
  // failure stops the walk and is returned. The context mutex is not held
  // across a graph's deinit (an operation in flight on another graph looks
  // its tensors up under it).
  uint32_t teardown(TeardownHold& hold, ProfileEventSink* sink);
  // The remote teardown of the context's graphs, as contextFree and the
  // backend's clean-up run it: 0, 1007 (connection lost), 1002 (other
  // failure, an empty hold among them) or 5009 (the deinit time could not be
  // recorded).
  uint32_t deinitGraphs(TeardownHold& hold, uint64_t profileHandle);

  // Takes the teardown walk as a step (a build waits for the graphs' locks
  // and the signal processor), then lists the graphs and context tensors
  // under the context mutex. From the log callback, where the walk is busy
  // or held by this thread, it is Refused; with no memory left for the
  // lists, NoMemory; either way nothing is held.
  HoldResult holdForBinary(BinaryWalk& walk) const;

  // Writes the context blob into the buffer: 0, 5000 (no buffer, or one
  // smaller than the blob), 1005 (a context loaded from a binary, or a walk
  // refused from the log callback), 5003, 5006, 1007 or 5007.
  uint32_t getBinary(void* buffer, uint64_t size);
  // The same, from the graphs of a walk held.
  uint32_t getBinary(const BinaryWalk& walk, void* buffer, uint64_t size);
  // The binary info that describes this context (version 2); what it points
  // to is owned by the holder or borrowed from the context.
  uint32_t getBinaryInfo(UmeSystemContext_BinaryInfo_t& info, BinaryInfoHolder& holder);
  uint32_t getBinaryInfo(const BinaryWalk& walk, UmeSystemContext_BinaryInfo_t& info, BinaryInfoHolder& holder);

  bool isFromBinary() const { return m_fromBinary; }
  void setFromBinary() { m_fromBinary = true; }

  // Builds this context's binary (info, blob, container) once and keeps it
  // until the context's graphs or context tensors change; the size goes out.
  uint32_t initSerializer(uint64_t* size);
  // Copies the binary initSerializer built for the context as it is now:
  // 30010 when none was built since the last change.
  uint32_t serializeContextBinary(void* buffer, uint64_t size, uint64_t* written);
  // Hands a context blob to the skeleton (load-binary request, tag 14): 0,
  // 6 (crash or reset), 4, 1002, 5000, 5005 (too large for the request),
  // 5009 or 0x7FFFFFFF (no transport).
  uint32_t loadBinary(const uint8_t* blob, uint64_t size, uint64_t profileHandle);

  // 16 + every context tensor's record + every graph's serialized size (one
  // request to the skeleton per graph); 0 when that passes a u32 or the
  // walk is refused.
  uint32_t getFlatDataSize() const override;
  uint32_t writeFlatData(void* buffer, uint32_t size) override;
  uint32_t reservedFlatDataOp() override { return 0xFFFFFFFF; }

  void setLoadConfigValue(uint32_t value) { m_loadConfigValue = value; }
  uint32_t getLoadConfigValue() const { return m_loadConfigValue; }

private:
  // What getFlatDataSize answers, measured over the walk's graphs and
  // context tensors; 0 when a graph's size could not be had.
  uint64_t flatDataSize(const BinaryWalk& walk) const;

  // Held by a teardown hold (a step: it waits for the graphs' runs), by a
  // build of the binary, and by removeGraph, so no graph goes while a walk
  // holds it; taken before m_mutex and before the graphs' step locks.
  mutable CountedMutex m_teardownMutex;
  mutable CountedMutex m_mutex;
  std::map<uint32_t, std::unique_ptr<IDspTensor>> m_contextTensors;
  std::map<std::string, std::unique_ptr<IDspGraph>> m_graphs;
  std::vector<ContextConfigEntry> m_customConfig;
  std::atomic<size_t> m_graphCount{0};
  std::atomic<size_t> m_contextTensorCount{0};
  uint32_t m_contextId = 0;
  uint32_t m_loadConfigValue = kDefaultLoadConfigValue;
  std::atomic<bool> m_fromBinary{false};

  // Changes with every graph or context tensor added or removed, so that a
  // kept binary is known to describe the context as it is.
  std::atomic<uint64_t> m_generation{0};
  // The kept binary; held around no other lock and no log line.
  std::mutex m_binaryMutex;
  std::unique_ptr<Serializer> m_serializer;
  uint64_t m_cachedBinarySize = 0;
  uint64_t m_cachedGeneration = 0;
};

uint64_t registerDspContext(const std::shared_ptr<DspContext>& context);
void unregisterDspContext(uint64_t handle);
std::shared_ptr<DspContext> lookupDspContext(uint64_t handle);

}  // namespace ume::dsp
