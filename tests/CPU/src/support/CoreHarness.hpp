// Test scaffolding for the CPU core: a capturing logger, API tensor records
// and a backend/context/graph set registered like the API entries do it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu::test {

// A registered logger whose lines are kept for inspection.
class LogCapture {
public:
  explicit LogCapture(uint32_t maxLevel = 5);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  uint64_t handle() const { return m_handle; }
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;
  // Lines at error level, in order.
  std::vector<std::string> errors() const;
  void clear();

private:
  uint64_t m_handle = 0;
};

// A version-1 tensor record whose pointers refer to the caller's storage.
struct TensorSpec {
  std::string name;
  Ume_TensorType_t type = UME_TENSOR_TYPE_NATIVE;
  Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32;
  std::vector<uint32_t> dims;
  void* data = nullptr;
  uint32_t dataSize = 0;
  Ume_TensorMemType_t memType = UME_TENSORMEMTYPE_RAW;
};
Ume_Tensor_t makeRecord(const TensorSpec& spec);
Ume_Tensor_t makeRecord(TensorSpec&&) = delete;  // the record points into the TensorSpec

// A tensor record naming only an id (what an op config or execute passes).
Ume_Tensor_t idRecord(uint32_t id, void* data = nullptr, uint32_t dataSize = 0);

// Owns the arrays of an op config under construction.
struct OpConfigBuilder {
  std::string name, package = "oru.nexo", type;
  std::vector<Ume_Param_t> params;
  std::vector<Ume_Tensor_t> inputs, outputs;
  Ume_OpConfig_t build();
};

class GraphHarness {
public:
  explicit GraphHarness(uint32_t logLevel = 5, const std::string& graphName = "graph");
  ~GraphHarness();
  GraphHarness(const GraphHarness&) = delete;
  GraphHarness& operator=(const GraphHarness&) = delete;

  // Creates a graph tensor; returns its id (the record's id is written
  // back), or UINT32_MAX when creation failed (status in lastStatus).
  uint32_t addTensor(const TensorSpec& spec);
  uint32_t addContextTensor(const TensorSpec& spec);
  uint32_t nativeFloat(const std::string& name, uint32_t elements);
  uint32_t appInput(const std::string& name, uint32_t elements);
  uint32_t appOutput(const std::string& name, uint32_t elements);
  // The record of graph tensor `id` as an application describes it to a
  // node (nodes' records must match the graph's); unknown ids get a bare one.
  Ume_Tensor_t recordOf(uint32_t id) const;
  Ume_ErrorHandle_t addNode(const std::string& name, const std::string& type, const std::vector<uint32_t>& inputs,
                            const std::vector<uint32_t>& outputs);
  Ume_ErrorHandle_t finalize(uint64_t profile = 0) { return graph->finalize(profile, graphHandle); }
  Ume_ErrorHandle_t execute(const std::vector<Ume_Tensor_t>& inputs, const std::vector<Ume_Tensor_t>& outputs,
                            uint64_t profile = 0);

  LogCapture log;
  std::shared_ptr<CpuBackend> backend;
  std::shared_ptr<CpuContext> context;
  std::shared_ptr<CpuGraph> graph;
  uint64_t backendHandle = 0;
  uint64_t contextHandle = 0;
  uint64_t graphHandle = 0;
  Ume_ErrorHandle_t lastStatus = 0;
};

}  // namespace ume::cpu::test
