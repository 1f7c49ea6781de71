// The hooks of the accelerator extension: graph life-cycle events for the
// performance driver, and the custom configs of the backend's device,
// context and graph calls.
#include <mutex>
#include <new>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"

namespace ume::mox {

using tools::netrun::extensionLog;
using tools::netrun::GraphConfigInfo_t;

namespace {

// beforeCreateDevice runs under one lock for the whole extension, whatever
// the number of extension objects.
std::mutex& deviceConfigMutex() {
  // A function-local static is built on its first use, and C++11 makes that construction
  // thread-safe. Every MOXBackend object shares this one mutex, unlike a member mutex.
  static std::mutex mutex;
  return mutex;
}

// Hands the backend a pointer into the vector's own storage, so the pointer stays valid only until
// that vector changes or is cleared. An empty list yields a null array with a count of zero. A
// null out-pointer is skipped.
template <typename Wrapper>
void handOut(std::vector<const Wrapper*>& list, const Wrapper*** configs, uint32_t* count) {
  if (configs != nullptr) *configs = list.empty() ? nullptr : list.data();
  if (count != nullptr) *count = static_cast<uint32_t>(list.size());
}

}  // namespace

// With a driver, the result is whatever setState returns. Without one, the message is logged at
// the caller's level and the caller's fallback is returned. So a missing driver is an info-level
// success for some hooks and an error-level failure for others.
bool MOXBackend::report(uint32_t events, bool asynchronous, UmeLog_Level_t level, const char* message, bool result) {
  MOXDevicePerfDriver* driver = m_deviceSettings.cores.perfDriver.get();
  if (driver != nullptr) return driver->setState(events, asynchronous);
  extensionLog(level, "%s", message);
  return result;
}

// These hooks have nothing to do and report success, so they never stop the backend's sequence.
bool MOXBackend::beforeBackendInitialize(const UmeBackend_Config_t***, uint32_t*) { return true; }
bool MOXBackend::afterBackendInitialize() { return true; }
bool MOXBackend::beforeBackendTerminate() { return true; }
bool MOXBackend::afterBackendTerminate() { return true; }
bool MOXBackend::afterFreeDevice() { return true; }

// The lock covers both building the blocks and handing them out. The handed-out pointers stay
// valid until afterCreateDevice clears m_deviceConfigs.
bool MOXBackend::beforeCreateDevice(const UmeDevice_Config_t*** deviceConfigs, uint32_t* configCount) {
  std::lock_guard<std::mutex> lock(deviceConfigMutex());
  // Here both out-pointers are required, although handOut would tolerate null ones.
  if (deviceConfigs == nullptr || configCount == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Invalid device config args");
    return false;
  }
  const DeviceSettings& device = m_deviceSettings;
  // A block is added only for a setting that was given. For example, signedPd set and dspArch 0
  // hand out one signed-PD block with a count of 1.
  if (device.signedPd) {
    MoxDeviceCustomConfig& block = m_deviceConfigs.addBlock();
    block.option = MoxDeviceCustomConfig::kSignedPd;
    block.deviceId = static_cast<uint32_t>(device.deviceId);
    block.signedPd = 1;
  }
  if (device.dspArch != 0) {
    MoxDeviceCustomConfig& block = m_deviceConfigs.addBlock();
    block.option = MoxDeviceCustomConfig::kDspArch;
    block.deviceId = static_cast<uint32_t>(device.deviceId);
    block.dspArch = static_cast<uint32_t>(device.dspArch);
  }
  m_deviceConfigs.wrapAll(UME_DEVICE_CONFIG_OPTION_CUSTOM);
  handOut(m_deviceConfigs.list(), deviceConfigs, configCount);
  return true;
}

bool MOXBackend::afterCreateDevice() {
  bool result = true;
  DeviceSettings& device = m_deviceSettings;
  CoreSettings& core = device.cores;
  // A new driver replaces (and ends) any earlier one.
  std::unique_ptr<MOXDevicePerfDriver> driver(new (std::nothrow) MOXDevicePerfDriver());
  core.perfDriver = std::move(driver);
  if (core.perfDriver == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "PerfDriver not available during after create device");
    // The device blocks from beforeCreateDevice are released on this failure path as well, because
    // this hook is where they end in either case.
    m_deviceConfigs.clear();
    return false;
  }
  MOXDevicePerfDriver& perfDriver = *core.perfDriver;
  // A driver that cannot bind still takes the settings and tries the power
  // config, so that every failure is reported.
  if (!perfDriver.initialize(m_backendHandle)) {
    extensionLog(UME_LOG_LEVEL_ERROR, "MOXDevicePerfDriver initialization failed");
    result = false;
  }
  // setPerfProfile derives a polling time, which the next settings may override. For example, the
  // burst profile sets 9999; a given rpcPollingTime of 500 then replaces it. An rpcPollingTime
  // equal to kNotGiven keeps 9999.
  perfDriver.setPerfProfile(core.perfProfile);
  perfDriver.setDspArch(static_cast<uint32_t>(device.dspArch));
  perfDriver.setRpcControlLatency(core.rpcControlLatency);
  if (core.rpcPollingTime != kNotGiven) perfDriver.setRpcPollingTime(core.rpcPollingTime);
  perfDriver.setDeviceId(static_cast<uint32_t>(device.deviceId));
  perfDriver.setCoreId(static_cast<uint32_t>(core.coreId));
  perfDriver.setKtuTimeoutUs(core.ktuTimeoutUs);
  perfDriver.setUseClientContext(device.useClientContext);
  if (core.customConfigured) perfDriver.setDcvsControl(core.dcvsControl);
  // setupPowerConfig stands first so that && does not skip it when result is already false.
  result = setupPowerConfig() && result;
  // The backend has consumed the device blocks by now, so they are freed whether the setup
  // succeeded or not.
  m_deviceConfigs.clear();
  return result;
}

// This dereferences the driver without a check. It relies on afterCreateDevice having returned
// early when the driver was null.
bool MOXBackend::setupPowerConfig() {
  MOXDevicePerfDriver& perfDriver = *m_deviceSettings.cores.perfDriver;
  const int deviceId = m_deviceSettings.deviceId;
  const int coreId = m_deviceSettings.cores.coreId;
  bool result = true;
  // Both steps are tried even if the first fails; either failure makes the result false.
  if (!perfDriver.createPowerConfigId()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Creating PowerConfigId failed for device %d and core %d", deviceId, coreId);
    result = false;
  }
  if (!perfDriver.setMemoryConfig()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Setting memory config failed for device %d and core %d", deviceId, coreId);
    result = false;
  }
  perfDriver.applyKtuTimeout();  // its failure is the driver's to log
  // The RPC settings are kept in the driver; the backend takes neither.
  extensionLog(UME_LOG_LEVEL_INFO, "Windows not support RPC control latency and Polling");
  return result;
}

// Only the power config id is destroyed here. The driver object itself is not reset by this hook.
bool MOXBackend::beforeFreeDevice() {
  MOXDevicePerfDriver* driver = m_deviceSettings.cores.perfDriver.get();
  if (driver == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "PerfDriver not available during before free device");
    return false;
  }
  if (!driver->destroyPowerConfigId()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "PerfDriver destroy PowerConfigId failed");
    return false;
  }
  return true;
}

// The init-start report is synchronous and applied before the context is created. A missing driver
// is only informational here and still yields true.
bool MOXBackend::beforeContextCreate(const UmeContext_Config_t*** customConfigs, uint32_t* configCount) {
  const bool result = report(tools::netrun::GRAPH_INIT_START, false, UME_LOG_LEVEL_INFO,
                             "PerfDiver not available during before context create", true);
  if (m_contextSettings.weightSharingEnabled) {
    MoxContextCustomConfig& block = m_contextConfigs.addBlock();
    block.option = MoxContextCustomConfig::kWeightSharing;
    block.weightSharingEnabled = 1;
  }
  // Blocks from this hook live in m_contextConfigs until afterContextCreate clears them.
  m_contextConfigs.wrapAll(UME_CONTEXT_CONFIG_OPTION_CUSTOM);
  handOut(m_contextConfigs.list(), customConfigs, configCount);
  return result;
}

bool MOXBackend::afterContextCreate() {
  const bool result = report(tools::netrun::GRAPH_INIT_DONE, false, UME_LOG_LEVEL_INFO,
                             "PerfDriver not available during after context create", true);
  m_contextConfigs.clear();
  return result;
}

bool MOXBackend::beforeCreateFromBinary(const UmeContext_Config_t*** customConfigs, uint32_t* configCount) {
  const bool result = report(tools::netrun::GRAPH_INIT_START, false, UME_LOG_LEVEL_INFO,
                             "PerfDiver not available during before create from binary", true);
  const ContextSettings& context = m_contextSettings;
  // Any one of the three settings adds the block. For example, newGroup set with groupId 0 and a
  // buffer size of 0 still sends a spill-fill block with both values 0.
  if (context.groupId != 0 || context.maxSpillFillBufferForGroup != 0 || context.newGroup) {
    MoxContextCustomConfig& block = m_contextConfigs.addBlock();
    block.option = MoxContextCustomConfig::kSharedSpillFill;
    block.spillFill.groupId = context.groupId;
    block.spillFill.maxSpillFillBufferForGroup = context.maxSpillFillBufferForGroup;
    // The group id goes through uintptr_t only so that %p prints it in hex.
    extensionLog(UME_LOG_LEVEL_INFO, "Spill-fill buffer option set as: (%p, %llu)",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(context.groupId)),
                 static_cast<unsigned long long>(context.maxSpillFillBufferForGroup));
  }
  if (context.fileReadMemoryBudgetSet) {
    MoxContextCustomConfig& block = m_contextConfigs.addBlock();
    block.option = MoxContextCustomConfig::kFileReadMemoryBudget;
    block.fileReadMemoryBudgetMb = context.fileReadMemoryBudgetMb;
  }
  m_contextConfigs.wrapAll(UME_CONTEXT_CONFIG_OPTION_CUSTOM);
  handOut(m_contextConfigs.list(), customConfigs, configCount);
  return result;
}

bool MOXBackend::afterCreateFromBinary() {
  const bool result = report(tools::netrun::GRAPH_INIT_DONE, false, UME_LOG_LEVEL_INFO,
                             "PerfDriver not available during after create from binary", true);
  m_contextConfigs.clear();
  return result;
}

// Each graph setting sends its thread count at most once in its lifetime. For example, with
// zpuThreads 4, a compose sets zpuThreadsApplied, and later executes then add nothing.
void MOXBackend::handOutZpuThreads(GraphSettings& graph, GraphConfigStore& store,
                                   std::vector<const UmeGraph_Config_t*>* list) {
  if (graph.zpuThreads == 0 || graph.zpuThreadsApplied) return;
  MoxGraphCustomConfig& record = store.add(list);
  record.option = MoxGraphCustomConfig::kZpuThreads;
  record.zpuThreads = static_cast<uint64_t>(graph.zpuThreads);
  graph.zpuThreadsApplied = true;
}

// The problem is logged at error level, yet the hook returns true and the callers ignore the
// value. These settings are reported but never fail a compose.
bool MOXBackend::finalizeConfigUnsupported() {
  extensionLog(UME_LOG_LEVEL_ERROR, "finalizeConfig unsupported");
  return true;
}

bool MOXBackend::kwixWeightsUnsupported() {
  extensionLog(UME_LOG_LEVEL_ERROR, "kwix weights unsupported");
  return true;
}

// The fallback is false, so a missing driver makes the whole compose fail.
bool MOXBackend::beforeComposeGraphs(GraphConfigInfo_t*** graphConfigs, uint32_t* graphCount) {
  bool result = report(tools::netrun::GRAPH_INIT_START, false, UME_LOG_LEVEL_ERROR,
                       "PerfDriver not available during before compose graph", false);
  for (GraphSettings& graph : m_graphSettings) {
    // A negative optimizationLevel, kwix or kwixWeights means not given; for the other settings 0
    // means not given. A setting with none given gets no entry.
    const bool configures = graph.fp16RelaxedPrecision != 0 || graph.optimizationLevel >= 0 || graph.lvrmMb != 0 ||
                            graph.kwix >= 0 || graph.kwixWeights >= 0 || graph.zpuThreads != 0 ||
                            !graph.finalizeConfig.empty();
    if (!configures) continue;
    // The failure is recorded, but the entry is still built under the empty name.
    if (graph.graphNames.empty()) {
      extensionLog(UME_LOG_LEVEL_ERROR, "A valid 'graph_name' must be specified to configure graph settings.");
      result = false;
    }
    // Each list sits on the heap behind a unique_ptr, so its address stays fixed while
    // m_graphConfigLists grows. The entries keep pointers into list->data().
    m_graphConfigLists.push_back(std::make_unique<std::vector<const UmeGraph_Config_t*>>());
    std::vector<const UmeGraph_Config_t*>* list = m_graphConfigLists.back().get();
    if (graph.fp16RelaxedPrecision != 0) {
      MoxGraphCustomConfig& record = m_graphConfigs.add(list);
      record.option = MoxGraphCustomConfig::kFp16Relaxed;
      record.word = 1;
    }
    if (graph.optimizationLevel >= 0) {
      MoxGraphCustomConfig& record = m_graphConfigs.add(list);
      record.option = MoxGraphCustomConfig::kOptimization;
      record.optimization.type = MoxGraphCustomConfig::kOptimizationLevel;
      record.optimization.value = static_cast<float>(graph.optimizationLevel);
    }
    if (graph.lvrmMb != 0) {
      MoxGraphCustomConfig& record = m_graphConfigs.add(list);
      record.option = MoxGraphCustomConfig::kLvrmMb;
      record.word = static_cast<uint32_t>(graph.lvrmMb);
    }
    if (graph.kwix >= 0) {
      MoxGraphCustomConfig& record = m_graphConfigs.add(list);
      // Weight compression reuses the optimization option with another type. For example, kwix 1
      // is sent as the value 1.0f.
      record.option = MoxGraphCustomConfig::kOptimization;
      record.optimization.type = MoxGraphCustomConfig::kWeightCompression;
      record.optimization.value = static_cast<float>(graph.kwix);
    }
    if (graph.kwixWeights >= 0) kwixWeightsUnsupported();
    handOutZpuThreads(graph, m_graphConfigs, list);
    if (!graph.finalizeConfig.empty()) finalizeConfigUnsupported();
    // The null terminator is added only to a non-empty list. For example, a setting with only
    // finalizeConfig leaves the list empty, and its entries get a null config array.
    if (!list->empty()) list->push_back(nullptr);
    // The names live in the graph settings, which outlive what is handed
    // out; an entry without names is handed out under the empty name.
    const UmeGraph_Config_t** configs = list->empty() ? nullptr : list->data();
    if (graph.graphNames.empty()) {
      m_graphConfigInfos.push_back(std::make_unique<GraphConfigInfo_t>(GraphConfigInfo_t{"", configs}));
    }
    for (const std::string& name : graph.graphNames) {
      m_graphConfigInfos.push_back(std::make_unique<GraphConfigInfo_t>(GraphConfigInfo_t{name.c_str(), configs}));
    }
  }
  // The pointer array is rebuilt from every entry held in m_graphConfigInfos. It stays valid until
  // afterComposeGraphs.
  m_graphConfigInfoList.clear();
  for (const auto& info : m_graphConfigInfos) m_graphConfigInfoList.push_back(info.get());
  // For example, a setting named a and b plus one unconfigured setting hand out a count of 2.
  if (graphConfigs != nullptr) *graphConfigs = m_graphConfigInfoList.empty() ? nullptr : m_graphConfigInfoList.data();
  if (graphCount != nullptr) *graphCount = static_cast<uint32_t>(m_graphConfigInfoList.size());
  return result;
}

// This frees everything that beforeComposeGraphs handed out. After it, no pointer given to the
// backend from those members is valid.
void MOXBackend::releaseGraphConfigs() {
  m_graphConfigInfoList.clear();
  m_graphConfigInfos.clear();
  m_graphConfigLists.clear();
  m_graphConfigs.clear();
}

// The configs are freed before the report, so they are released even when the report fails.
bool MOXBackend::afterComposeGraphs() {
  releaseGraphConfigs();
  return report(tools::netrun::GRAPH_INIT_DONE, false, UME_LOG_LEVEL_ERROR,
                "PerfDriver not available during after compose graph", false);
}

// The before-finalize hook falls back to true without a driver, while the after-finalize hook
// falls back to false.
bool MOXBackend::beforeGraphFinalize() {
  return report(tools::netrun::GRAPH_INIT_START, false, UME_LOG_LEVEL_ERROR,
                "PerfDriver not available during before graph finalize", true);
}

bool MOXBackend::afterGraphFinalize() {
  return report(tools::netrun::GRAPH_INIT_DONE, false, UME_LOG_LEVEL_ERROR,
                "PerfDriver not available during after graph finalize", false);
}

bool MOXBackend::beforeRegisterOpPackages() {
  return report(tools::netrun::GRAPH_INIT_START, false, UME_LOG_LEVEL_INFO,
                "PerfDiver not available during before register op packages", true);
}

bool MOXBackend::afterRegisterOpPackages() {
  return report(tools::netrun::GRAPH_INIT_DONE, false, UME_LOG_LEVEL_INFO,
                "PerfDriver not available during after register op packages", true);
}

// The inference-start report is asynchronous, so the voting thread applies the vote and the
// execute call does not wait for it.
bool MOXBackend::beforeGraphExecute(Ume_GraphHandle_t, const UmeGraph_Config_t*** customConfigs,
                                    uint32_t* configCount) {
  const bool result = report(tools::netrun::GRAPH_INFERENCE_START, true, UME_LOG_LEVEL_ERROR,
                             "PerfDriver not available during before graph execute", false);
  // Graphs that come from a context binary were not composed: their thread
  // count is handed out with their first execute.
  m_executeConfigList.clear();
  for (GraphSettings& graph : m_graphSettings) handOutZpuThreads(graph, m_executeConfigs, &m_executeConfigList);
  // When no thread count is pending, the caller's out-parameters are left untouched.
  if (!m_executeConfigList.empty()) handOut(m_executeConfigList, customConfigs, configCount);
  return result;
}

bool MOXBackend::afterGraphExecute() {
  return report(tools::netrun::GRAPH_INFERENCE_DONE, true, UME_LOG_LEVEL_ERROR,
                "PerfDriver not available during after graph execute", false);
}

// The deinit reports are synchronous, and a missing driver is an error that yields false.
bool MOXBackend::beforeContextFree() {
  return report(tools::netrun::GRAPH_DEINIT_START, false, UME_LOG_LEVEL_ERROR,
                "PerfDriver not available during before context free", false);
}

bool MOXBackend::afterContextFree() {
  return report(tools::netrun::GRAPH_DEINIT_DONE, false, UME_LOG_LEVEL_ERROR,
                "PerfDriver not available during after context free", false);
}

// The reserved hooks do nothing and report failure.
bool MOXBackend::reservedHookA(void*) { return false; }
bool MOXBackend::reservedHookB() { return false; }
bool MOXBackend::reservedHookC() { return false; }
bool MOXBackend::reservedHookD() { return false; }

}  // namespace ume::mox
