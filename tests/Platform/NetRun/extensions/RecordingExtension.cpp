// A backend extension for the runner's tests: it journals every operation
// the runner calls into the journal backend's journal, in call order, and
// hands out one tagged custom config from each before-hook that has
// out-parameters. Its configuration file may name one hook that then fails:
// {"fail": "afterComposeGraphs"}, and the profile level it asks the runner
// for: {"profiling_level": 7001}.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionExports.hpp"

namespace ume::test {
namespace {

using namespace ume::tools::netrun;

// Journals the runner's calls on this extension as lines such as "hook beforeComposeGraphs", sent
// through the journal backend's UmeJournal_append, which initialize looks up in the backend
// library. Lines recorded before that lookup succeeds wait in m_pending and go out first, in
// order. Each before-hook with out-parameters points the runner at member vectors of member
// configs, and each custom config carries the address of its own uint32 tag member, so the arrays
// and tags stay valid while the extension lives. Every hook records its name, then fails only if
// readConfiguration stored that name under "fail". getProfilingLevel returns the "profiling_level"
// read from the same file.
class RecordingExtension : public BackendCommon {
public:
  // A destructor must not throw: with no memory left the line is dropped.
  ~RecordingExtension() override {
    // If no append was ever bound, the lines still pending are dropped along with the vector.
    ume::runAtBoundary([&] { record("ext destroyed"); });
  }

  bool setupLogging(UmeLog_Callback_t callback, UmeLog_Level_t level) override {
    record("ext setupLogging " + std::to_string(level));
    return BackendCommon::setupLogging(callback, level);
  }
  bool initialize(void* backendLibrary) override {
    // Looked up by name in the handle the runner passes. A backend without this symbol makes
    // initialize fail and leaves every line pending.
    m_append = reinterpret_cast<void (*)(const char*)>(dlsym(backendLibrary, "UmeJournal_append"));
    // Recorded after binding, so any lines queued earlier flush ahead of this one.
    record("ext initialize");
    return m_append != nullptr;
  }
  bool setPerfProfile(PerfProfile profile) override {
    record("ext setPerfProfile " + std::to_string(profile));
    return true;
  }
  uint32_t getProfilingLevel() override { return m_profilingLevel; }

  // Backend configs come with their terminator counted, device configs
  // without: the runner takes both.
  bool beforeBackendInitialize(const UmeBackend_Config_t*** configs, uint32_t* count) override {
    // The out-pointers are set before the hook runs, so they are filled even when the
    // configuration makes this hook fail.
    m_backendList = {&m_backendConfig, nullptr};
    *configs = m_backendList.data();
    *count = 2;
    return hook("beforeBackendInitialize");
  }
  bool beforeCreateDevice(const UmeDevice_Config_t*** configs, uint32_t* count) override {
    m_deviceList = {&m_deviceConfig};
    *configs = m_deviceList.data();
    *count = 1;
    return hook("beforeCreateDevice");
  }
  bool beforeContextCreate(const UmeContext_Config_t*** configs, uint32_t* count) override {
    m_contextList = {&m_contextConfig};
    *configs = m_contextList.data();
    *count = 1;
    return hook("beforeContextCreate");
  }
  bool beforeComposeGraphs(GraphConfigInfo_t*** infos, uint32_t* count) override {
    m_graphList = {&m_graphConfig, nullptr};
    // Both entries share one null-terminated config list, so the journal backend sees tag 0x61
    // whether the graph is created as "other" or as "tiny".
    m_graphInfos = {{"other", m_graphList.data()}, {"tiny", m_graphList.data()}};
    // Holds pointers into m_graphInfos, so it must be built after that vector is assigned;
    // reassigning m_graphInfos afterwards may leave these pointers dangling.
    m_graphInfoList = {&m_graphInfos[0], &m_graphInfos[1]};
    *infos = m_graphInfoList.data();
    *count = 2;
    return hook("beforeComposeGraphs");
  }
  bool beforeGraphExecute(Ume_GraphHandle_t, const UmeGraph_Config_t*** configs, uint32_t* count) override {
    m_executeList = {&m_executeConfig};
    *configs = m_executeList.data();
    *count = 1;
    return hook("beforeGraphExecute");
  }
  bool beforeCreateFromBinary(const UmeContext_Config_t***, uint32_t*) override {
    // Hands back no configs, leaving the out-parameters as the runner set them.
    return hook("beforeCreateFromBinary");
  }

  // clang-format off
  bool afterBackendInitialize() override { return hook("afterBackendInitialize"); }
  bool afterContextCreate() override { return hook("afterContextCreate"); }
  bool afterComposeGraphs() override { return hook("afterComposeGraphs"); }
  bool beforeGraphFinalize() override { return hook("beforeGraphFinalize"); }
  bool afterGraphFinalize() override { return hook("afterGraphFinalize"); }
  bool beforeRegisterOpPackages() override { return hook("beforeRegisterOpPackages"); }
  bool afterRegisterOpPackages() override { return hook("afterRegisterOpPackages"); }
  bool afterGraphExecute() override { return hook("afterGraphExecute"); }
  bool beforeContextFree() override { return hook("beforeContextFree"); }
  bool afterContextFree() override { return hook("afterContextFree"); }
  bool beforeBackendTerminate() override { return hook("beforeBackendTerminate"); }
  bool afterBackendTerminate() override { return hook("afterBackendTerminate"); }
  bool afterCreateFromBinary() override { return hook("afterCreateFromBinary"); }
  bool afterCreateDevice() override { return hook("afterCreateDevice"); }
  bool beforeFreeDevice() override { return hook("beforeFreeDevice"); }
  bool afterFreeDevice() override { return hook("afterFreeDevice"); }
  // Reserved hooks report failure without journaling.
  bool reservedHookA(void*) override { return false; }
  bool reservedHookB() override { return false; }
  bool reservedHookC() override { return false; }
  bool reservedHookD() override { return false; }
  // clang-format on

protected:
  bool readConfiguration(const std::string& path) override {
    // Recorded before the path is checked, so a failing read still leaves its line.
    record("ext loadConfig");
    // Without a file the defaults stay: no failing hook and profiling level 0.
    if (path.empty()) return true;
    ume::json::Document document;
    if (!readConfigFile(document, path)) return false;
    // Any key other than these two is ignored.
    for (const std::string& key : collectKeyPaths(document)) {
      if (key == "fail") m_failingHook = getString(document, key);
      if (key == "profiling_level") m_profilingLevel = getUint32(document, key);
    }
    return true;
  }

private:
  bool hook(const std::string& name) {
    record("hook " + name);
    return name != m_failingHook;
  }

  // Lines before the journal is bound wait for it.
  void record(const std::string& line) {
    // The line is queued first and then the whole queue is sent in order, so a line never
    // overtakes one recorded before it.
    m_pending.push_back(line);
    if (m_append == nullptr) return;
    for (const std::string& pending : m_pending) m_append(pending.c_str());
    m_pending.clear();
  }

  void (*m_append)(const char*) = nullptr;
  std::vector<std::string> m_pending;
  std::string m_failingHook;
  uint32_t m_profilingLevel = 0;

  // Distinct tags show which hook's configs reached which API call; for example, the backendCreate
  // line ends in ":b1]".
  uint32_t m_backendTag = 0xB1, m_deviceTag = 0xD1, m_contextTag = 0xC1, m_graphTag = 0x61, m_executeTag = 0xE1;
  // customConfig holds the tag's address, which the journal backend reads as one uint32.
  UmeBackend_Config_t m_backendConfig{UME_BACKEND_CONFIG_OPTION_CUSTOM, {&m_backendTag}};
  UmeDevice_Config_t m_deviceConfig{UME_DEVICE_CONFIG_OPTION_CUSTOM, {&m_deviceTag}};
  UmeContext_Config_t m_contextConfig{UME_CONTEXT_CONFIG_OPTION_CUSTOM, {&m_contextTag}};
  UmeGraph_Config_t m_graphConfig{UME_GRAPH_CONFIG_OPTION_CUSTOM, {&m_graphTag}};
  UmeGraph_Config_t m_executeConfig{UME_GRAPH_CONFIG_OPTION_CUSTOM, {&m_executeTag}};
  std::vector<const UmeBackend_Config_t*> m_backendList;
  std::vector<const UmeDevice_Config_t*> m_deviceList;
  std::vector<const UmeContext_Config_t*> m_contextList;
  std::vector<const UmeGraph_Config_t*> m_graphList;
  std::vector<GraphConfigInfo_t> m_graphInfos;
  std::vector<GraphConfigInfo_t*> m_graphInfoList;
  std::vector<const UmeGraph_Config_t*> m_executeList;
};

}  // namespace
}  // namespace ume::test

UME_EXTENSION_EXPORT ume::tools::netrun::IBackend* createBackendInterface() {
  // Builds the extension through the shared helper under the name "RecordingExtension";
  // destroyBackendInterface below hands it back to the matching helper.
  return ume::tools::netrun::createExtension<ume::test::RecordingExtension>("RecordingExtension");
}

UME_EXTENSION_EXPORT void destroyBackendInterface(ume::tools::netrun::IBackend* backend) {
  ume::tools::netrun::destroyExtension(backend);
}
