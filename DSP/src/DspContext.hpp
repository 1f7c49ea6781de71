// The host-side object behind one context handle: its context tensors, its
// graphs by name, the id every request to the skeleton names, and its
// custom configuration, under one mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DSP/src/DspGraph.hpp"
#include "DSP/src/DspTensor.hpp"
#include "api/UmeSystemContext.h"

namespace ume::dsp {

class BinaryInfoHolder;

// One entry of a context's custom configuration (12 bytes).
struct ContextConfigEntry {
  uint32_t kind;
  uint32_t value;
  uint32_t secondValue;
};

// The load-binary request's configuration word unless the context sets one.
constexpr uint32_t kDefaultLoadConfigValue = 2;

class DspContext {
public:
  explicit DspContext(std::vector<ContextConfigEntry> customConfig) : m_customConfig(std::move(customConfig)) {}
  ~DspContext();
  DspContext(const DspContext&) = delete;
  DspContext& operator=(const DspContext&) = delete;

  // Numbers the context from the process-wide counter; the first gets 1.
  // Called under the backend-init mutex, which keeps the ids unique.
  uint32_t assignContextId();
  uint32_t getContextId() const { return m_contextId; }

  // Takes the graph on success; on refusal the caller keeps and deletes it.
  uint32_t addGraph(IDspGraph* graph);
  IDspGraph* getGraphByName(const std::string& name);
  void removeGraph(const std::string& name);
  // No lock: a graph's deinit asks while teardown holds the context mutex.
  size_t getGraphCount() const { return m_graphCount.load(std::memory_order_relaxed); }

  // Takes the tensor on success; on refusal the caller keeps and deletes it.
  uint32_t addContextTensor(IDspTensor* tensor);
  IDspTensor* getContextTensor(uint32_t id);
  size_t getContextTensorCount() const { return m_contextTensorCount.load(std::memory_order_relaxed); }

  std::vector<ContextConfigEntry> getCustomConfig() const;
  // Refuses an empty list, leaving the configuration as it was.
  uint32_t updateCustomConfig(std::vector<ContextConfigEntry> entries);

  // Deinitialises every finalized graph in name order under the context
  // mutex; the first failure stops the walk and is returned.
  uint32_t teardown(ProfileEventSink* sink);
  // The remote teardown of the context's graphs, as contextFree and the
  // backend's clean-up run it: 0, 1007 (connection lost), 1002 (other
  // failure) or 5009 (the deinit time could not be recorded).
  uint32_t deinitGraphs(uint64_t profileHandle);

  // No lock: the context-binary writer walks these while nothing adds or
  // removes graphs or context tensors.
  const std::map<std::string, std::unique_ptr<IDspGraph>>& getGraphs() const { return m_graphs; }
  const std::map<uint32_t, std::unique_ptr<IDspTensor>>& getContextTensors() const { return m_contextTensors; }

  // Writes the context blob into the buffer: 0, 5000 (no buffer, or one
  // smaller than the blob), 1005 (a context loaded from a binary), 5003,
  // 5006, 1007 or 5007.
  uint32_t getBinary(void* buffer, uint64_t size);
  // The binary info that describes this context (version 2); what it points
  // to is owned by the holder or borrowed from the context.
  uint32_t getBinaryInfo(UmeSystemContext_BinaryInfo_t& info, BinaryInfoHolder& holder);

  bool isFromBinary() const { return m_fromBinary; }
  void setFromBinary() { m_fromBinary = true; }

  void setLoadConfigValue(uint32_t value) { m_loadConfigValue = value; }
  uint32_t getLoadConfigValue() const { return m_loadConfigValue; }

private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, std::unique_ptr<IDspTensor>> m_contextTensors;
  std::map<std::string, std::unique_ptr<IDspGraph>> m_graphs;
  std::vector<ContextConfigEntry> m_customConfig;
  std::atomic<size_t> m_graphCount{0};
  std::atomic<size_t> m_contextTensorCount{0};
  uint32_t m_contextId = 0;
  uint32_t m_loadConfigValue = kDefaultLoadConfigValue;
  std::atomic<bool> m_fromBinary{false};
};

uint64_t registerDspContext(const std::shared_ptr<DspContext>& context);
void unregisterDspContext(uint64_t handle);
std::shared_ptr<DspContext> lookupDspContext(uint64_t handle);

}  // namespace ume::dsp
