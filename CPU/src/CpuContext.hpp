// The object behind a CPU context handle: context tensors and the graphs
// created in the context, by name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "api/UmeConfig.h"
#include "api/UmeError.h"

namespace ume::cpu {

class CpuBackend;
class CpuTensor;

// True when the calling thread is inside a callback of this backend (a
// node, the node callback or the log callback) that called back into the
// API. A free made there never waits for a graph: the graph's run may be
// waiting for this thread.
bool insideBackendCallback();

// What a release from a callback holds (see CpuContext::holdGraphs): the
// graphs' mutexes, and the contexts it marked released.
struct HeldGraphs {
  struct Graph {
    std::shared_ptr<CpuGraph> graph;
    CpuGraph::Hold hold;  // let go before the graph
  };
  std::vector<Graph> graphs;
  std::vector<std::shared_ptr<CpuContext>> marked;
  // Gives the release up: lets every graph go and unmarks the contexts.
  void letGo();
};

class CpuContext : public std::enable_shared_from_this<CpuContext> {
public:
  Ume_ErrorHandle_t setConfig(const UmeContext_Config_t** config);
  Ume_ErrorHandle_t attachBackend(std::shared_ptr<CpuBackend> backend);
  // UME_TENSOR_ERROR_INVALID_HANDLE once the context is being released.
  Ume_ErrorHandle_t addTensor(uint32_t tensorId, std::shared_ptr<CpuTensor> tensor);
  std::shared_ptr<CpuTensor> getTensor(uint32_t tensorId) const;
  // The tensor of each record's id, where the context has one, into
  // found[i] (others left as they are), under one hold of the mutex: a
  // node's many tensors are looked up without a lock each. No reference is
  // taken; the context keeps them.
  void findTensors(const Ume_Tensor_t* records, uint32_t count, CpuTensor** found) const;
  // A duplicate name gives UME_GRAPH_ERROR_INVALID_NAME and unregisters the
  // graph handle that was offered, so no graph outside every context stays
  // reachable. Once the context is being released: UME_GRAPH_ERROR_INVALID_HANDLE.
  Ume_ErrorHandle_t addGraph(std::string name, uint64_t graphHandle);
  Ume_ErrorHandle_t getGraphHandle(std::string name, uint64_t& graphHandle) const;
  // Releases the graphs, each after a run in flight on another thread, then
  // the context tensors those runs read. From inside a callback of the
  // backend it waits for no graph: while one of the context's graphs is in
  // use (on any thread, this one included) it is refused with
  // UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and releases nothing.
  Ume_ErrorHandle_t release(uint64_t profileHandle);
  // Marks the context released (no graph or tensor joins it after) and
  // takes every one of its graphs' mutexes without waiting, so that nothing
  // starts on them; false, with nothing taken and the mark undone, when one
  // is in use. The context is a shared one: `held` keeps it for letGo.
  static bool holdGraphs(const std::shared_ptr<CpuContext>& context, HeldGraphs& held);
  // Releases the context, under `held` for the graphs it holds (see
  // holdGraphs) and after a run in flight for any other.
  Ume_ErrorHandle_t releaseHeld(HeldGraphs& held);

  const std::shared_ptr<CpuBackend>& getBackend() const { return m_backend; }
  const UmeContext_Config_t** getConfig() const { return m_config; }

private:
  friend struct HeldGraphs;

  std::shared_ptr<CpuBackend> m_backend;
  std::unordered_map<std::string, uint64_t> m_graphHandles;
  std::unordered_map<uint32_t, std::shared_ptr<CpuTensor>> m_tensors;
  const UmeContext_Config_t** m_config = nullptr;
  // Guards the two maps and m_released: tensors and graphs may be created,
  // and graphs may run, while another thread frees the context. Never held
  // while a graph's lock is taken.
  mutable std::mutex m_mutex;
  bool m_released = false;
};

// The log handle of the backend that owns the context (0 without one).
uint64_t getOwnerHandle(const CpuContext& context);
uint64_t getOwnerHandle(const std::shared_ptr<CpuContext>& context);

}  // namespace ume::cpu
