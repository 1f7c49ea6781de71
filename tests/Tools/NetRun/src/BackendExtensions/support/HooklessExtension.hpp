// An extension object with only the common base's operations: the backend
// binding, configuration keys and hooks each refuse with an error-level
// message naming them. Tests use it to reach the common base (and the
// plug-in's log) without a backend.
#pragma once

#include <string>

#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"

namespace ume::tools::netrun {

class HooklessExtension : public BackendCommon {
public:
  explicit HooklessExtension(const char* name) : m_name(name) {}

  uint32_t getProfilingLevel() override { return 0; }

  // clang-format off
  bool initialize(void*) override { return unavailable("initialize"); }
  bool beforeBackendInitialize(const UmeBackend_Config_t***, uint32_t*) override { return unavailable("beforeBackendInitialize"); }
  bool afterBackendInitialize() override { return unavailable("afterBackendInitialize"); }
  bool beforeContextCreate(const UmeContext_Config_t***, uint32_t*) override { return unavailable("beforeContextCreate"); }
  bool afterContextCreate() override { return unavailable("afterContextCreate"); }
  bool beforeComposeGraphs(GraphConfigInfo_t***, uint32_t*) override { return unavailable("beforeComposeGraphs"); }
  bool afterComposeGraphs() override { return unavailable("afterComposeGraphs"); }
  bool beforeGraphFinalize() override { return unavailable("beforeGraphFinalize"); }
  bool afterGraphFinalize() override { return unavailable("afterGraphFinalize"); }
  bool beforeRegisterOpPackages() override { return unavailable("beforeRegisterOpPackages"); }
  bool afterRegisterOpPackages() override { return unavailable("afterRegisterOpPackages"); }
  bool beforeGraphExecute(Ume_GraphHandle_t, const UmeGraph_Config_t***, uint32_t*) override { return unavailable("beforeGraphExecute"); }
  bool afterGraphExecute() override { return unavailable("afterGraphExecute"); }
  bool beforeContextFree() override { return unavailable("beforeContextFree"); }
  bool afterContextFree() override { return unavailable("afterContextFree"); }
  bool beforeBackendTerminate() override { return unavailable("beforeBackendTerminate"); }
  bool afterBackendTerminate() override { return unavailable("afterBackendTerminate"); }
  bool beforeCreateFromBinary(const UmeContext_Config_t***, uint32_t*) override { return unavailable("beforeCreateFromBinary"); }
  bool afterCreateFromBinary() override { return unavailable("afterCreateFromBinary"); }
  bool beforeCreateDevice(const UmeDevice_Config_t***, uint32_t*) override { return unavailable("beforeCreateDevice"); }
  bool afterCreateDevice() override { return unavailable("afterCreateDevice"); }
  bool beforeFreeDevice() override { return unavailable("beforeFreeDevice"); }
  bool afterFreeDevice() override { return unavailable("afterFreeDevice"); }
  // clang-format on

  // No extension implements the reserved slots.
  bool reservedHookA(void*) override { return false; }
  bool reservedHookB() override { return false; }
  bool reservedHookC() override { return false; }
  bool reservedHookD() override { return false; }

protected:
  // Without a file every setting keeps its default; the keys of a file are
  // not read yet.
  bool readConfiguration(const std::string& configFilePath) override {
    return configFilePath.empty() || unavailable("loadConfig");
  }

private:
  bool unavailable(const char* operation) const {
    extensionLog(UME_LOG_LEVEL_ERROR, "%s: %s is not available in this build", m_name, operation);
    return false;
  }

  const char* m_name;
};

}  // namespace ume::tools::netrun
