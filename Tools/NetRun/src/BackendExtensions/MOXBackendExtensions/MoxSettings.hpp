// What the tensor-accelerator extension reads from its configuration file,
// with the defaults a setting keeps when its key is absent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/DcvsControlSettings.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXDevicePerfDriver.hpp"
#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::mox {

// A value read as a number that the extension has not been given.
constexpr int32_t kNotGiven = -1;
// The memory type when memory/mem_type does not say "shared_buffer".
constexpr int32_t UME_MOX_MEM_UNDEFINED = 0x7FFFFFFF;
constexpr int32_t UME_MOX_MEM_SHARED_BUFFER = 1;
// Profiling level asked for by devices/0/profiling_level "linting".
constexpr uint32_t kLintingProfilingLevel = 7001;
// The architecture null-context voting is limited to.
constexpr int32_t kNullContextDspArch = 24;

struct GraphSettings {
  int32_t lvrmMb = 0;
  int32_t fp16RelaxedPrecision = 0;
  std::vector<std::string> graphNames;  // sanitized
  int32_t optimizationLevel = kNotGiven;
  int32_t kwix = kNotGiven;
  int32_t kwixWeights = kNotGiven;
  int32_t zpuThreads = 0;
  bool zpuThreadsApplied = false;  // the thread count was handed out once
  std::string finalizeConfig;      // compact JSON text
};

struct CoreSettings {
  int32_t coreId = 0;
  tools::netrun::PerfProfile perfProfile = tools::netrun::PERF_PROFILE_HIGH_PERFORMANCE;
  int32_t rpcControlLatency = 100;
  int32_t rpcPollingTime = kNotGiven;
  int32_t ktuTimeoutUs = 300000;
  bool customConfigured = false;    // a key under devices/0/cores/0/custom was read
  DcvsControlSettings dcvsControl;  // fields no key sets stay 0
  // The core's driver, from afterCreateDevice on; it goes with the settings.
  std::unique_ptr<MOXDevicePerfDriver> perfDriver;
};

struct DeviceSettings {
  int32_t deviceId = 0;
  int32_t socModel = 0;
  int32_t dspArch = 0;
  bool signedPd = false;
  std::string pdSession;
  uint32_t profilingLevel = 0;
  bool useClientContext = true;
  CoreSettings cores;  // devices/0/cores/0, the only core read
};

struct ContextSettings {
  bool weightSharingEnabled = false;
  bool newGroup = false;  // context/group_id was 0
  uint64_t groupId = 0;
  uint64_t maxSpillFillBufferForGroup = 0;
  bool fileReadMemoryBudgetSet = false;
  uint64_t fileReadMemoryBudgetMb = 0;
};

}  // namespace ume::mox
