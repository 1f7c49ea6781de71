// The extension object of libUmeMoxNetRunExtensions.so, for the
// tensor-accelerator backend: bound to the backend's provider record,
// configured from the extension's JSON file, and hooked around the runner's
// API steps, where it hands out the backend's custom configs and reports
// graph life-cycle events to its performance driver.
#pragma once

#include "common/CheckedJson.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxCustomConfigs.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxSettings.hpp"
#include "api/UmeInterface.h"

namespace ume::mox {

// Custom config records of one kind with the wrappers the runner passes on:
// the blocks stay until clear, the wrappers and the list handed out are
// made afresh by wrapAll.
template <typename Wrapper, typename Block>
class CustomConfigList {
public:
  // A new record, all bytes zero.
  Block& addBlock() {
    m_blocks.push_back(newZeroedRecord<Block>());
    return *m_blocks.back();
  }
  void wrapAll(decltype(Wrapper::option) option) {
    m_wrappers.clear();
    m_list.clear();
    for (const auto& block : m_blocks) {
      m_wrappers.push_back(std::make_unique<Wrapper>());
      m_wrappers.back()->option = option;
      m_wrappers.back()->customConfig = block.get();
      m_list.push_back(m_wrappers.back().get());
    }
  }
  std::vector<const Wrapper*>& list() { return m_list; }
  void clear() {
    m_list.clear();
    m_wrappers.clear();
    m_blocks.clear();
  }

private:
  std::vector<std::unique_ptr<Block>> m_blocks;
  std::vector<std::unique_ptr<Wrapper>> m_wrappers;
  std::vector<const Wrapper*> m_list;
};

// Graph custom config records, each appended, wrapped, to the list it is
// made for; blocks and wrappers stay until clear.
class GraphConfigStore {
public:
  MoxGraphCustomConfig& add(std::vector<const UmeGraph_Config_t*>* list) {
    m_blocks.push_back(newZeroedRecord<MoxGraphCustomConfig>());
    m_wrappers.push_back(std::make_unique<UmeGraph_Config_t>());
    UmeGraph_Config_t& wrapper = *m_wrappers.back();
    wrapper.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    wrapper.customConfig = m_blocks.back().get();
    list->push_back(&wrapper);
    return *m_blocks.back();
  }
  void clear() {
    m_wrappers.clear();
    m_blocks.clear();
  }

private:
  std::vector<std::unique_ptr<MoxGraphCustomConfig>> m_blocks;
  std::vector<std::unique_ptr<UmeGraph_Config_t>> m_wrappers;
};

class MOXBackend : public tools::netrun::BackendCommon {
public:
  // The oldest backend API this extension drives: 5.18 (major 5 only).
  static constexpr uint32_t kBackendApiMajor = 5;
  static constexpr uint32_t kMinBackendApiMinor = 18;

  MOXBackend() = default;
  // Destroys the driver's power config id first; a failure is logged.
  ~MOXBackend() override;
  MOXBackend(const MOXBackend&) = delete;
  MOXBackend& operator=(const MOXBackend&) = delete;

  // Takes the first provider with backend id 6 of the backend library and
  // checks its backend API version.
  bool initialize(void* backendLibraryHandle) override;
  uint32_t getProfilingLevel() override { return m_deviceSettings.profilingLevel; }
  // A new shared-buffer allocator, not yet initialized, when the
  // configuration asks for shared buffers; otherwise empty.
  std::unique_ptr<tools::iotensor::IBufferAlloc> getBufferAllocator() override;

  bool beforeBackendInitialize(const UmeBackend_Config_t*** customConfigs, uint32_t* configCount) override;
  bool afterBackendInitialize() override;
  bool beforeContextCreate(const UmeContext_Config_t*** customConfigs, uint32_t* configCount) override;
  bool afterContextCreate() override;
  bool beforeComposeGraphs(tools::netrun::GraphConfigInfo_t*** graphConfigs, uint32_t* graphCount) override;
  bool afterComposeGraphs() override;
  bool beforeGraphFinalize() override;
  bool afterGraphFinalize() override;
  bool beforeRegisterOpPackages() override;
  bool afterRegisterOpPackages() override;
  bool beforeGraphExecute(Ume_GraphHandle_t graph, const UmeGraph_Config_t*** customConfigs,
                          uint32_t* configCount) override;
  bool afterGraphExecute() override;
  bool beforeContextFree() override;
  bool afterContextFree() override;
  bool beforeBackendTerminate() override;
  bool afterBackendTerminate() override;
  bool beforeCreateFromBinary(const UmeContext_Config_t*** customConfigs, uint32_t* configCount) override;
  bool afterCreateFromBinary() override;
  bool beforeCreateDevice(const UmeDevice_Config_t*** deviceConfigs, uint32_t* configCount) override;
  bool afterCreateDevice() override;
  bool beforeFreeDevice() override;
  bool afterFreeDevice() override;
  bool reservedHookA(void* reserved) override;
  bool reservedHookB() override;
  bool reservedHookC() override;
  bool reservedHookD() override;

  // Settings read and not turned into configs: each logs an error and
  // succeeds.
  static bool finalizeConfigUnsupported();
  static bool kwixWeightsUnsupported();

  const std::vector<GraphSettings>& graphSettings() const { return m_graphSettings; }
  const DeviceSettings& deviceSettings() const { return m_deviceSettings; }
  const ContextSettings& contextSettings() const { return m_contextSettings; }
  int32_t memType() const { return m_memType; }
  const UmeInterface_t& backendInterface() const { return m_interface; }

protected:
  bool readConfiguration(const std::string& configFilePath) override;

private:
  // One key under "graphs" (graph 0 in the object form); false ends the
  // reading.
  bool readGraphKey(const ume::json::Document& document, const std::string& key, bool objectForm);
  // Any other key; false ends the reading.
  bool readOtherKey(const ume::json::Document& document, const std::string& key, DcvsControlSettings* dcvs);
  // One key under devices/0/cores/0/custom.
  void parseCustomPowerConfig(const ume::json::Document& document, const std::string& key, DcvsControlSettings* dcvs);
  // Each refuses (refuseValue) a text outside the key's names.
  void readDspArch(const std::string& key, const std::string& text);
  void readPdSession(const std::string& key, const std::string& text);
  void readPerfProfile(const std::string& key, const std::string& text);
  void readMemType(const std::string& key, const std::string& text);
  // The checks that need every key read.
  bool checkSettings();

  // Reports events to the performance driver; without one, logs message at
  // level and gives result.
  bool report(uint32_t events, bool asynchronous, UmeLog_Level_t level, const char* message, bool result);
  // The driver's power config id, memory config and matrix-unit timeout.
  bool setupPowerConfig();
  // Appends graph's thread-count record to list, once per graph.
  static void handOutZpuThreads(GraphSettings& graph, GraphConfigStore& store,
                                std::vector<const UmeGraph_Config_t*>* list);
  void releaseGraphConfigs();

  UmeInterface_t m_interface{};
  void* m_backendHandle = nullptr;
  std::vector<GraphSettings> m_graphSettings;
  DeviceSettings m_deviceSettings;
  ContextSettings m_contextSettings;
  int32_t m_memType = UME_MOX_MEM_UNDEFINED;

  // What the hooks hand out, until the matching after-hook. Declared after
  // the settings, so that they go before the driver does.
  CustomConfigList<UmeDevice_Config_t, MoxDeviceCustomConfig> m_deviceConfigs;
  CustomConfigList<UmeContext_Config_t, MoxContextCustomConfig> m_contextConfigs;
  // Graph records of beforeComposeGraphs, until afterComposeGraphs.
  GraphConfigStore m_graphConfigs;
  std::vector<std::unique_ptr<std::vector<const UmeGraph_Config_t*>>> m_graphConfigLists;
  std::vector<std::unique_ptr<tools::netrun::GraphConfigInfo_t>> m_graphConfigInfos;
  std::vector<tools::netrun::GraphConfigInfo_t*> m_graphConfigInfoList;
  // Thread counts handed out by beforeGraphExecute: kept until destruction.
  GraphConfigStore m_executeConfigs;
  std::vector<const UmeGraph_Config_t*> m_executeConfigList;
};

}  // namespace ume::mox
