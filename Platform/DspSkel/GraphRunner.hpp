// What runs the skeleton's prepared graphs: libUmeCpu.so, or the scripts of
// the simulator control.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/DspSkel/FlatDataRecords.hpp"

namespace ume::dspskel {

// One input or output of an execute: the prepared tensor and its bytes in
// the execute list.
struct TensorBinding {
  const TensorRecord* prepared;
  uint8_t* data;
  uint32_t size;
};

class IGraphRunner {
public:
  virtual ~IGraphRunner() = default;
  // Runs the graph once over the prepared shapes; nodeMicros, when not null,
  // gets one time per op, in op order (null: no node times are wanted, and
  // none are measured). False with a message on failure.
  virtual bool execute(const std::vector<TensorBinding>& inputs, const std::vector<TensorBinding>& outputs,
                       std::vector<uint64_t>* nodeMicros, std::string* message) = 0;
};

class IBackendRunner {
public:
  virtual ~IBackendRunner() = default;
  virtual bool registerOpPackage(const OpPackageRecord& package, std::string* message) = 0;
  // The package validator's verdict (0 accepted) in verdict; false when no
  // verdict could be had.
  virtual bool validateOp(const OpConfigRecord& config, uint32_t* verdict, std::string* message) = 0;
  virtual std::unique_ptr<IGraphRunner> prepare(const GraphRecord& graph, std::string* message) = 0;
};

std::shared_ptr<IBackendRunner> createScriptedBackend();
// Null with a message when libUmeCpu.so cannot be loaded or started.
std::shared_ptr<IBackendRunner> createCpuBackend(std::string* message);

}  // namespace ume::dspskel
