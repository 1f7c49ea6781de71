// The interface through which graphs, the node factory and fusion see nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/PlainRun.hpp"
#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// Bytes a run reads, listed so that it can fetch them ahead.
struct MemoryRegion {
  const void* begin;
  size_t bytes;
};

class IUmeNode {
public:
  virtual ~IUmeNode() = default;
  virtual Ume_ErrorHandle_t setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) = 0;
  virtual Ume_ErrorHandle_t prepare() = 0;
  virtual Ume_ErrorHandle_t execute() = 0;
  virtual Ume_ErrorHandle_t release() = 0;
  virtual std::string getName() = 0;
  virtual std::string getTypeName() = 0;
  virtual Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) = 0;
  virtual Ume_ErrorHandle_t configure() = 0;
  virtual NodeOpConfig* getOpConfig() = 0;
  virtual Ume_DataType_t getInputDataType() = 0;
  virtual void setId(uint64_t id) = 0;
  virtual uint64_t getId() = 0;
  virtual void addConsumer(std::shared_ptr<IUmeNode> consumer) = 0;
  virtual std::string getPackageName() = 0;
  virtual std::vector<std::shared_ptr<IUmeNode>>& getConsumers() = 0;
  // Fusion: folds the clamp [lower, upper] (real values) of the activation
  // that follows into this node's own output range. Nodes without an output
  // range cannot take one.
  virtual Ume_ErrorHandle_t fuseActivation(float /*lower*/, float /*upper*/) { return UME_COMMON_ERROR_NOT_SUPPORTED; }
  // Whether fuseActivation can succeed for this node's class.
  virtual bool acceptsFusedActivation() const { return false; }
  // Whether every successful run writes every byte of the node's outputs:
  // the graph then leaves application output buffers it produces uncleared
  // at binding.
  virtual bool writesWholeOutputs() const { return false; }
  // Whether the node runs on the graph's XNNPACK thread pool (whose workers
  // spin a while after each run) rather than on the backend's workers.
  virtual bool runsOnGraphThreadPool() const { return false; }
  // The node's own memory its execute reads besides its tensors (the node,
  // its kernel's state): a run of a graph larger than the cache fetches it
  // a few nodes ahead. Listing less only costs speed.
  virtual void listRunState(std::vector<MemoryRegion>& regions) const { (void)regions; }
  // The node's run as a plain call (see PlainRun), once it is prepared; false
  // for a node whose run needs its framing (the pool, memory of its own, a
  // failure it can report), which then keeps its execute.
  virtual bool describePlainRun(PlainRun& run) const {
    (void)run;
    return false;
  }
};

}  // namespace ume::cpu
