// What every node kind keeps and answers alike: the node's op-config copy,
// its graph handle, id and consumer list, and the node-interface operations
// that only store or read them. Node kinds add their own work on top.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/DataAllocator.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuGraph;

class NodeCommon : public IUmeNode {
public:
  NodeCommon() = default;
  // A node dropped without release (failed creation, interrupted graph
  // release) still owns its op-config arrays.
  ~NodeCommon() override;
  NodeCommon(const NodeCommon&) = delete;
  NodeCommon& operator=(const NodeCommon&) = delete;

  // Stores the graph handle first, then copies the op config into the node.
  Ume_ErrorHandle_t setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) override;
  std::string getName() override { return m_opConfig.name; }
  std::string getTypeName() override { return m_opConfig.typeName; }
  std::string getPackageName() override { return m_opConfig.packageName; }
  NodeOpConfig* getOpConfig() override { return &m_opConfig; }
  Ume_DataType_t getInputDataType() override;
  void setId(uint64_t id) override { m_id = id; }
  uint64_t getId() override { return m_id; }
  void addConsumer(std::shared_ptr<IUmeNode> consumer) override { m_consumers.push_back(std::move(consumer)); }
  std::vector<std::shared_ptr<IUmeNode>>& getConsumers() override { return m_consumers; }
  void listRunState(std::vector<MemoryRegion>& regions) const override { regions.push_back({this, sizeof(*this)}); }

  // Used by node creation.
  void setGraphHandle(Ume_GraphHandle_t graph) { m_graphHandle = graph; }
  Ume_GraphHandle_t getGraphHandle() const { return m_graphHandle; }
  // UME_GRAPH_ERROR_INVALID_ARGUMENT while a required parameter was not seen
  // by configure.
  Ume_ErrorHandle_t checkRequiredParams() const;

protected:
  void addRequiredParams(const std::vector<std::string>& names);
  // UME_GRAPH_ERROR_INVALID_ARGUMENT for a name that is not required.
  Ume_ErrorHandle_t markParamSeen(const std::string& name);
  // The first `count` 32-bit values of a tensor parameter's STATIC graph
  // tensor (readTensorParamWords, which the node choice reads with too).
  // UME_GRAPH_ERROR_INVALID_ARGUMENT when the parameter is not a tensor, or
  // its tensor is unknown, has no data or is shorter.
  Ume_ErrorHandle_t readTensorParam(const Ume_Param_t& param, uint32_t* values, size_t count) const;
  Ume_ErrorHandle_t readTensorParam(const Ume_Param_t& param, int32_t* values, size_t count) const {
    // Same width: the signed view of the same words.
    return readTensorParam(param, reinterpret_cast<uint32_t*>(values), count);
  }
  // The callback step of execute: hands the graph's per-node callback an op
  // config rebuilt from m_opConfig (the callback's status is not used). A
  // failed rebuild is logged as the failed check named and its status
  // returned.
  Ume_ErrorHandle_t runNodeCallback(CpuGraph& graph, const char* failedCheck);
  // The node's graph for a step of its execute: the graph running it on
  // this thread when that is the node's own, else the registered one, kept
  // alive by `held`. Null when the graph is gone.
  CpuGraph* executingGraph(std::shared_ptr<CpuGraph>& held) const;

  NodeOpConfig m_opConfig;
  Ume_GraphHandle_t m_graphHandle = 0;
  MallocDataAllocator m_allocator;
  uint64_t m_id = 0;
  std::vector<std::shared_ptr<IUmeNode>> m_consumers;
  // Required parameter names, each marked once configure has read it.
  std::map<std::string, bool> m_requiredParams;
};

}  // namespace ume::cpu
