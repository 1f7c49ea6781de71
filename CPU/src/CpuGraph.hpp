// A CPU graph: its tensors, its nodes in execution order, the wiring of
// NATIVE tensors between producers and consumers, and its memory managers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CPU/src/DataAllocator.hpp"
#include "CPU/src/ExternalContextTable.hpp"
#include "CPU/src/NativeArmingPlan.hpp"
#include "CPU/src/PoolWorkerWatch.hpp"
#include "CPU/src/Return.hpp"
#include "CPU/src/RunPrefetchPlan.hpp"
#include "CPU/src/RunProgram.hpp"
#include "CPU/src/TensorIndex.hpp"
#include "CPU/src/UmeCpuGraphConfig.h"
#include "api/UmeConfig.h"
#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

struct pthreadpool;

namespace ume::cpu {

class CpuContext;
class CpuTensor;
class IUmeNode;
class NativeMemoryManager;
class NodeFactory;

constexpr uint32_t kGraphModeUnset = 0x7FFFFFFF;

class CpuGraph {
public:
  CpuGraph();
  // With a pool for `processors` (0: unknown), the processors the process
  // may run on when the graph is created. Throws std::bad_alloc also when
  // XNNPACK could not be set up for lack of memory.
  explicit CpuGraph(size_t processors);
  ~CpuGraph();
  CpuGraph(const CpuGraph&) = delete;
  CpuGraph& operator=(const CpuGraph&) = delete;

  Ume_ErrorHandle_t init(std::string name, Ume_ContextHandle_t context);
  Ume_ErrorHandle_t setConfig(const UmeGraph_Config_t** config);
  Ume_ErrorHandle_t addTensor(uint32_t tensorId, std::shared_ptr<CpuTensor> tensor);
  std::shared_ptr<CpuTensor> getTensor(uint32_t tensorId) const;
  // The same without taking a reference: the context or the graph keeps it.
  CpuTensor* findTensor(uint32_t tensorId) const;
  Ume_ErrorHandle_t invokeNodeCallback(const Ume_OpConfig_t* opConfig);
  // True when nodes should rebuild their op config for the per-node
  // callback; without one they skip the rebuild.
  bool wantsNodeCallback() const { return m_customMode == UME_CPU_GRAPH_MODE_NODE_CALLBACK && m_nodeCallback; }

  // Adding nodes.
  Ume_ErrorHandle_t addNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
  Ume_ErrorHandle_t checkOpConfig(const Ume_OpConfig_t& opConfig, Ume_OpConfig_t& resolved);
  Ume_ErrorHandle_t connectNode(const Ume_OpConfig_t& resolved, std::shared_ptr<IUmeNode> node);
  Ume_ErrorHandle_t checkDuplicateOutput(std::shared_ptr<CpuTensor> tensor);
  // A node for the config, not put in the node list.
  util::Return<std::shared_ptr<IUmeNode>> makeNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);

  // Finalize and execute.
  Ume_ErrorHandle_t finalize(uint64_t profileHandle, Ume_GraphHandle_t graph);
  Ume_ErrorHandle_t finalizeLocked(uint64_t profileHandle, Ume_GraphHandle_t graph);
  // `outputs`: the output records bound with these inputs; an input buffer
  // that overlaps one of them is copied, never read in place.
  Ume_ErrorHandle_t setInputs(uint32_t count, const Ume_Tensor_t* records, uint32_t numOutputs = 0,
                              const Ume_Tensor_t* outputs = nullptr);
  Ume_ErrorHandle_t setOutputs(uint32_t count, const Ume_Tensor_t* records);
  // Runs the nodes with the buffers bound earlier.
  Ume_ErrorHandle_t execute(uint64_t profileHandle);
  // Binds the buffers and runs the nodes under one hold of the graph's
  // mutex, so concurrent executes cannot swap each other's buffers. Called
  // from a callback of this backend, both take the mutex only when free
  // (see holdForStep), else refuse with
  // UME_COMMON_ERROR_OPERATION_NOT_PERMITTED: the graph's own step called
  // back, or another thread's run may be waiting for this callback.
  Ume_ErrorHandle_t execute(uint64_t profileHandle, uint32_t numInputs, const Ume_Tensor_t* inputs, uint32_t numOutputs,
                            const Ume_Tensor_t* outputs);

  // The graph's mutex held by the thread that took it, and marked as held
  // by that thread while it is (see heldByThisThread and
  // anyHeldOnThisThread). Empty when it holds nothing.
  class Hold {
  public:
    Hold() = default;
    ~Hold() { reset(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Waits for the mutex.
    static Hold wait(CpuGraph& graph);
    // Takes the mutex only when nobody holds it; empty otherwise, also when
    // this thread holds it.
    static Hold tryTake(CpuGraph& graph);
    bool holds() const { return m_lock.owns_lock(); }
    const CpuGraph* graph() const { return m_graph; }
    void reset();

  private:
    Hold(CpuGraph& graph, std::unique_lock<std::mutex> lock);
    CpuGraph* m_graph = nullptr;
    std::unique_lock<std::mutex> m_lock;
  };

  // Waits for a run in flight, then frees what the graph holds; every later
  // execute, finalize, node or tensor is refused with an invalid handle.
  // Refused (UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) on a thread that
  // holds the graph's mutex (from inside one of its runs, or from the log
  // callback of a line logged under it), whose wait could never end.
  Ume_ErrorHandle_t release();
  // The same with the mutex already held by `hold`, which is then let go.
  Ume_ErrorHandle_t release(Hold hold);
  // True when the calling thread holds the graph's mutex: it is inside one
  // of the graph's runs, finalize, node or tensor additions, or release, and
  // a callback of that step called back into the API.
  bool heldByThisThread() const { return m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // True when the calling thread holds some graph's mutex. An API entry
  // that sees it was called from a callback of one of those steps (a node,
  // the node callback or the log callback).
  static bool anyHeldOnThisThread();

  // The graph whose nodes are running on the calling thread, or null. A node
  // of that graph uses it instead of looking its handle up again: the run
  // holds the graph for as long as the node executes.
  static CpuGraph* runningOnThisThread();
  // The graph of that handle for a step of a run: the graph running on this
  // thread when the handle names it (no registry lookup, which every node's
  // NATIVE tensors and kernels would otherwise repeat), else the registered
  // one, kept alive by `held`. Null when the graph is gone.
  static CpuGraph* forRun(Ume_GraphHandle_t handle, std::shared_ptr<CpuGraph>& held);

  const std::string& getName() const { return m_name; }
  const std::shared_ptr<CpuContext>& getContext() const { return m_context; }
  uint64_t logHandle() const;
  size_t nodeCount() const { return m_nodes.size(); }

  // Read directly by nodes, fusion and the kernel adapter.
  std::vector<std::shared_ptr<IUmeNode>> m_nodes;
  std::shared_ptr<NativeMemoryManager> m_tensorMemMgr;
  std::shared_ptr<NativeMemoryManager> m_kernelMemMgr;
  ExternalContextTable m_externalContext;
  std::shared_ptr<pthreadpool> m_threadPool;
  // The system pool is bound (PoolBinding): runs keep to the crowding rule
  // and send the workers to sleep. Set at construction; tests of those
  // rules set it on the own pool.
  bool m_systemPool;
  // The pool the XNNPACK nodes run on now: m_threadPool, or none (the
  // calling thread alone) while the run shares the processors with more
  // pool threads than they hold (PoolCrowding).
  pthreadpool* nodePool() const;

  // Read-only views for inspection.
  const std::unordered_map<uint32_t, uint32_t>& nativeConsumers() const { return m_nativeConsumers; }
  // Whether a run may take the program with fixed blocks (inspection).
  bool hasRunProgram() const { return m_program.ready(m_nodes.size()); }
  const std::vector<std::shared_ptr<CpuTensor>>& inputTensors() const { return m_inputTensors; }
  const std::vector<std::shared_ptr<CpuTensor>>& outputTensors() const { return m_outputTensors; }
  uint32_t customMode() const { return m_customMode; }

private:
  // What wiring one node changed, enough to undo it.
  struct WiringChanges {
    struct ReadNative {
      uint32_t id;
      IUmeNode* producer;  // null when the tensor has none
      size_t consumersBefore;
    };
    std::vector<ReadNative> readNatives;
    std::vector<uint32_t> producedNatives;
    size_t inputsBefore = 0;
    size_t outputsBefore = 0;
  };
  Ume_ErrorHandle_t connectNode(const Ume_OpConfig_t& resolved, std::shared_ptr<IUmeNode> node, WiringChanges& changes);
  // Shrinks and erases only: allocates nothing, so it cannot fail itself.
  void undoWiring(const WiringChanges& changes) noexcept;
  // Runs every node in order; the position of a failing one goes to
  // failedNode when given.
  Ume_ErrorHandle_t runNodes(uint64_t profileHandle, size_t* failedNode = nullptr);
  // Decides, from the nodes as finalize leaves them, which inputs may be
  // read in place and which outputs need no clearing (see the members). Fed
  // each node as finalize prepares it: no pass of its own over the nodes.
  class BindingPlanner;
  // Appends to `found` the tensor of each record's id as findTensor finds
  // it (null for none), the context's looked up under one hold of its lock.
  void findNodeTensors(const Ume_Tensor_t* records, uint32_t count, std::vector<CpuTensor*>& found) const;
  // After node `failed` failed: clears the bound outputs left uncleared at
  // binding whose producer did not run to the end.
  void clearUnwrittenOutputs(size_t failed);
  // UME_GRAPH_ERROR_INVALID_OP_CONFIG when a node's record of a tensor differs
  // from the graph's tensor of its id in name, type, data type, rank or dims.
  Ume_ErrorHandle_t checkNodeRecord(const Ume_Tensor_t& record, const CpuTensor& tensor, const char* opName) const;
  // Before any binding: the graph is finalized, every record's enum fields
  // are defined and each graph input and output is bound exactly once.
  Ume_ErrorHandle_t checkBindings(uint32_t numInputs, const Ume_Tensor_t* inputs, uint32_t numOutputs,
                                  const Ume_Tensor_t* outputs) const;
  Ume_ErrorHandle_t resolveTensorRecord(const Ume_Tensor_t& source, const char* opName, Ume_Tensor_t& out);
  // m_mutex into `hold`, for a step that changes the graph's nodes, tensors
  // or plans (adding a tensor or a node, finalize) or runs it; `step` names
  // it in the refusal ("changed", "executed"). From inside a callback of
  // this backend (insideBackendCallback: a node, the node callback or the
  // log callback, which may call graphAddNode, graphFinalize,
  // tensorCreateGraphTensor or graphExecute back) it is taken only when
  // free: this thread may hold it already, its run using the plans the
  // step would change, or a run on another thread may wait for this one.
  // Refused then with UME_COMMON_ERROR_OPERATION_NOT_PERMITTED, nothing held.
  Ume_ErrorHandle_t holdForStep(Hold& hold, const char* step);
  Ume_ErrorHandle_t releaseHeld();
  void logError(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  // The INFO line that starts a run.
  void logExecuteLine() const;
  // Whether the graph's logger takes the DEBUG lines a run logs for each
  // tensor it gives memory and takes it back from.
  bool logsTensorLines() const;
  // Sends the pool's workers to sleep when a series of pool nodes left them
  // polling (PoolWorkerWatch).
  void closePoolSeries();

  std::shared_ptr<CpuContext> m_context;
  std::unordered_map<uint32_t, uint32_t> m_nativeConsumers;
  std::unordered_map<uint32_t, std::shared_ptr<IUmeNode>> m_producers;
  std::vector<std::shared_ptr<CpuTensor>> m_inputTensors;
  std::vector<std::shared_ptr<CpuTensor>> m_outputTensors;
  // Set by finalize, emptied when a node is added (until the next finalize
  // every input is copied and every output cleared). Inputs whose every
  // consumer is a built-in node, which only reads its inputs: read in place
  // when the buffer carries the slack. Outputs whose producer writes them
  // whole, with the producer's position in m_nodes.
  std::vector<uint32_t> m_inPlaceInputIds;
  std::unordered_map<uint32_t, size_t> m_wholeWrittenOutputs;
  // Set by a finalize that succeeded, emptied when a node is added: where a
  // run arms each NATIVE tensor.
  NativeArmingPlan m_arming;
  // Set with m_arming: what each node reads, fetched ahead in a run of a
  // graph too large for the cache.
  RunPrefetchPlan m_prefetch;
  // Set with m_arming: the run with every NATIVE tensor's block fixed, taken
  // when nothing watches the nodes one by one.
  RunProgram m_program;
  std::shared_ptr<NodeFactory> m_nodeFactory;
  std::string m_name;
  uint32_t m_customMode = kGraphModeUnset;
  void* m_callbackData = nullptr;
  UmeCpuGraph_NodeCallback_t m_nodeCallback = nullptr;
  std::unordered_map<uint32_t, std::shared_ptr<CpuTensor>> m_tensors;
  // The same tensors for finding without a hash node per lookup.
  TensorIndex m_tensorIndex;
  MallocDataAllocator m_allocator;
  // Held by execute, finalize, adding tensors and nodes, and release: the
  // context may be freed from another thread while one of these runs. The
  // node callback and the log callback may be called under it, and may call
  // back into the API: a free, a change or an execute (holdForStep) from
  // there never waits for it (see also CpuContext::release). Taken through
  // Hold only.
  std::mutex m_mutex;
  // The thread holding m_mutex through a Hold; written by that thread only.
  std::atomic<std::thread::id> m_holder{};
  // Whether m_threadPool's workers need sending to sleep before an own
  // kernel; used by runs, under m_mutex.
  PoolWorkerWatch m_poolWatch;
  // Runs, under m_mutex: whether the pool's workers may be polling (a
  // series of pool nodes began and its workers were not sent to sleep), and
  // whether the XNNPACK nodes run on the calling thread alone.
  bool m_poolSeriesOpen = false;
  bool m_nodesOnCaller = false;
  const size_t m_processors;
  // Set by a finalize that succeeded; a node added later clears it.
  bool m_finalized = false;
  // Set by a finalize that ran out of memory part-way, with nodes prepared
  // and pools planned for only some of them: the graph cannot be finalized
  // again (UME_GRAPH_ERROR_FINALIZE_FAILED) nor run.
  bool m_finalizeBroken = false;
  // Set by release, under m_mutex: the graph's nodes and memory are gone.
  bool m_released = false;
};

}  // namespace ume::cpu
