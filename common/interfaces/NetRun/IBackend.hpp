// The interface between ume-net-run and a backend extension plug-in.
//
// The runner creates the object with the plug-in's createBackendInterface,
// sets up its logging, hands it the backend library's module handle, the
// configuration file and the performance profile, and then calls a pair of
// hooks around each of its API steps: before-hooks with out-parameters hand
// out the configs the runner passes into that API call unchanged. The object
// is freed with the plug-in's destroyBackendInterface.
//
// The operations keep their order: the runner and the plug-ins are built
// separately and meet through this table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/UmeConfig.h"
#include "api/UmeDevice.h"
#include "api/UmeLog.h"
#include "common/interfaces/NetRun/IBufferAlloc.hpp"

namespace ume::tools::netrun {

// Performance profiles, as the runner passes them to setPerfProfile and as
// configuration files name them.
enum PerfProfile : int32_t {
  PERF_PROFILE_LOW_BALANCED = 0,
  PERF_PROFILE_BALANCED = 1,
  PERF_PROFILE_DEFAULT = 2,
  PERF_PROFILE_HIGH_PERFORMANCE = 3,
  PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE = 4,
  PERF_PROFILE_BURST = 5,
  PERF_PROFILE_EXTREME_POWER_SAVER = 6,
  PERF_PROFILE_LOW_POWER_SAVER = 7,
  PERF_PROFILE_POWER_SAVER = 8,
  PERF_PROFILE_HIGH_POWER_SAVER = 9,
  PERF_PROFILE_SYSTEM_SETTINGS = 10,
  PERF_PROFILE_UNNAMED = 11,  // has no name; treated like default
  PERF_PROFILE_CUSTOM = 12,
};

// Graph life-cycle events the hooks report to the performance logic. Bit
// values, so that several can be collected in one mask.
enum PerfGraphState : uint32_t {
  GRAPH_INIT_START = 0x1,
  GRAPH_INIT_DONE = 0x2,
  GRAPH_INFERENCE_START = 0x4,
  GRAPH_INFERENCE_DONE = 0x8,
  GRAPH_DEINIT_START = 0x10,
  GRAPH_DEINIT_DONE = 0x20,
};

// One graph's configs, as beforeComposeGraphs hands them out: graphConfigs
// is the null-terminated list the runner passes when it creates the graph
// named graphName (or null for none).
typedef struct {
  const char* graphName;
  const UmeGraph_Config_t** graphConfigs;
} GraphConfigInfo_t;

// Everything handed out through an out-parameter belongs to the extension
// and stays valid at least until the matching after-hook. An out config
// array holds `count` pointers; the runner stops at a null pointer within
// them and terminates the list itself before passing it on.
class IBackend {
public:
  virtual ~IBackend() = default;

  virtual bool setupLogging(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel) = 0;
  virtual bool initialize(void* backendLibraryHandle) = 0;
  virtual bool setPerfProfile(PerfProfile profile) = 0;
  virtual uint32_t getProfilingLevel() = 0;
  virtual bool loadConfig(std::string configFilePath) = 0;
  virtual bool acceptSharedObject(std::shared_ptr<void> object) = 0;

  virtual bool beforeBackendInitialize(const UmeBackend_Config_t*** customConfigs, uint32_t* configCount) = 0;
  virtual bool afterBackendInitialize() = 0;
  virtual bool beforeContextCreate(const UmeContext_Config_t*** customConfigs, uint32_t* configCount) = 0;
  virtual bool afterContextCreate() = 0;
  virtual bool beforeComposeGraphs(GraphConfigInfo_t*** graphConfigs, uint32_t* graphCount) = 0;
  virtual bool afterComposeGraphs() = 0;
  virtual bool beforeGraphFinalize() = 0;
  virtual bool afterGraphFinalize() = 0;
  virtual bool beforeRegisterOpPackages() = 0;
  virtual bool afterRegisterOpPackages() = 0;
  // graph: the graph about to run; the extensions hand out configs for the
  // graphs they know and do not read it.
  virtual bool beforeGraphExecute(Ume_GraphHandle_t graph, const UmeGraph_Config_t*** customConfigs,
                                  uint32_t* configCount) = 0;
  virtual bool afterGraphExecute() = 0;
  virtual bool beforeContextFree() = 0;
  virtual bool afterContextFree() = 0;
  virtual bool beforeBackendTerminate() = 0;
  virtual bool afterBackendTerminate() = 0;
  virtual bool beforeCreateFromBinary(const UmeContext_Config_t*** customConfigs, uint32_t* configCount) = 0;
  virtual bool afterCreateFromBinary() = 0;
  virtual bool beforeCreateDevice(const UmeDevice_Config_t*** deviceConfigs, uint32_t* configCount) = 0;
  virtual bool afterCreateDevice() = 0;
  virtual bool beforeFreeDevice() = 0;
  virtual bool afterFreeDevice() = 0;

  // Reserved slots: no extension implements them, each returns false.
  virtual bool reservedHookA(void* reserved) = 0;
  virtual bool reservedHookB() = 0;
  virtual bool reservedHookC() = 0;
  virtual bool reservedHookD() = 0;

  // An allocator for the runner's input and output tensors, or empty when
  // the runner should use its own buffers. The caller owns it.
  virtual std::unique_ptr<iotensor::IBufferAlloc> getBufferAllocator() = 0;
};

}  // namespace ume::tools::netrun
