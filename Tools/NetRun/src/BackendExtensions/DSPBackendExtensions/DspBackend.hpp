// The extension object of libUmeDspNetRunExtensions.so, for the DSP backend:
// it binds to the backend library the runner hands over, reads a small JSON
// configuration, hands the backend its custom backend config (architecture,
// signed protection domain) and every graph its encoding, and votes for DSP
// performance around graph finalization and execution.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DSP/src/DspBackendConfig.h"
#include "DSP/src/DspGraphConfig.h"
#include "DSP/src/DspPerfInfrastructure.h"
#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspPerfVotes.hpp"
#include "api/UmeInterface.h"

namespace ume::dsp {

class DspBackend : public tools::netrun::BackendCommon {
public:
  using PerfProfile = tools::netrun::PerfProfile;
  using GraphConfigInfo_t = tools::netrun::GraphConfigInfo_t;

  static constexpr uint32_t kDspBackendId = 5;
  static constexpr uint32_t kDspBackendApiMajor = 5;
  static constexpr int32_t kDefaultDspArch = 22;

  DspBackend() = default;
  DspBackend(const DspBackend&) = delete;
  DspBackend& operator=(const DspBackend&) = delete;
  // Gives the power config id back (a failure is only logged).
  ~DspBackend() override;

  bool initialize(void* backendLibraryHandle) override;
  bool setPerfProfile(PerfProfile profile) override;
  uint32_t getProfilingLevel() override { return 0; }

  bool beforeBackendInitialize(const UmeBackend_Config_t*** customConfigs, uint32_t* configCount) override;
  bool afterBackendInitialize() override;
  bool beforeContextCreate(const UmeContext_Config_t***, uint32_t*) override { return true; }
  bool afterContextCreate() override { return true; }
  bool beforeComposeGraphs(GraphConfigInfo_t*** graphConfigs, uint32_t* graphCount) override;
  bool afterComposeGraphs() override;
  bool beforeGraphFinalize() override;
  bool afterGraphFinalize() override;
  bool beforeRegisterOpPackages() override { return true; }
  bool afterRegisterOpPackages() override { return true; }
  bool beforeGraphExecute(Ume_GraphHandle_t graph, const UmeGraph_Config_t*** customConfigs,
                          uint32_t* configCount) override;
  bool afterGraphExecute() override;
  bool beforeContextFree() override { return true; }
  bool afterContextFree() override { return true; }
  bool beforeBackendTerminate() override;
  bool afterBackendTerminate() override { return true; }
  bool beforeCreateFromBinary(const UmeContext_Config_t***, uint32_t*) override { return true; }
  bool afterCreateFromBinary() override { return true; }
  bool beforeCreateDevice(const UmeDevice_Config_t***, uint32_t*) override { return true; }
  bool afterCreateDevice() override { return true; }
  bool beforeFreeDevice() override { return true; }
  bool afterFreeDevice() override { return true; }

  bool reservedHookA(void*) override { return false; }
  bool reservedHookB() override { return false; }
  bool reservedHookC() override { return false; }
  bool reservedHookD() override { return false; }

  // Sends the lists a graph event calls for under the current profile;
  // the result is that of the last list sent (true when none is).
  bool perfStateUpdate(uint32_t state);

protected:
  bool readConfiguration(const std::string& configFilePath) override;

private:
  // One set of the backend configs beforeBackendInitialize handed out.
  struct BackendConfigSet {
    std::vector<UmeDspBackend_CustomConfig_t> entries;
    std::vector<UmeBackend_Config_t> configs;
    std::vector<const UmeBackend_Config_t*> pointers;
  };
  // The graph configs of one beforeComposeGraphs: one encoding config that
  // every graph shares.
  struct GraphConfigSet {
    std::unique_ptr<UmeDspGraph_CustomConfig_t> encoding;
    std::unique_ptr<UmeGraph_Config_t> config;
    const UmeGraph_Config_t* list[2] = {nullptr, nullptr};
    std::vector<GraphConfigInfo_t> infos;
    std::vector<GraphConfigInfo_t*> pointers;
  };

  void handleConfigKey(const ume::json::Document& document, const std::string& keyPath);
  bool guarded() const;
  const DspPerfInfrastructure* perfInfrastructure() const;
  bool createPowerConfigId();
  bool destroyPowerConfigId();
  bool setPowerConfig(PowerConfigList list);
  bool setMemoryConfig();
  bool sendList(VoteListKind kind);

  UmeInterface_t m_interface{};
  PerfProfile m_perfProfile = tools::netrun::PERF_PROFILE_DEFAULT;
  std::string m_socId;
  int32_t m_lvrmMb = 0;
  int32_t m_memoryGrowSize = 0;
  bool m_signedPd = false;
  bool m_encodingStatic = false;
  int32_t m_dspArch = kDefaultDspArch;
  bool m_initialized = false;
  uint32_t m_powerConfigId = 0;
  bool m_powerConfigIdValid = false;
  // A deque keeps the names where they are while more are added: the graph
  // config records point at them.
  std::deque<std::string> m_graphNames;
  // Every set handed out stays until the extension is destroyed.
  std::vector<std::unique_ptr<BackendConfigSet>> m_backendConfigs;
  std::vector<std::unique_ptr<GraphConfigSet>> m_graphConfigs;
};

}  // namespace ume::dsp
