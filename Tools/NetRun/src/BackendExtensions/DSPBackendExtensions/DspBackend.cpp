/*
 * Drives the DSP backend through the runner's hooks. initialize binds to the backend library's DSP
 * provider and checks its API major version. readConfiguration fills the member settings from a
 * schema-checked JSON file. The before/after hooks turn those settings into backend and graph
 * configs and into performance votes. Votes go through perfStateUpdate, which asks planStateUpdate
 * for the lists to send. They are addressed with the power config id that afterBackendInitialize
 * creates and that beforeBackendTerminate or the destructor releases. Config arrays handed to the
 * backend are owned by member sets that keep their addresses fixed.
 */
#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspBackend.hpp"

#include <new>

#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspConfigSchema.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::dsp {

using tools::netrun::extensionLog;

namespace {

// Encoding values put in the graph custom config: m_encodingStatic picks 2, otherwise 1.
constexpr uint32_t kEncodingDynamic = 1;
constexpr uint32_t kEncodingStatic = 2;

void logError(const char* text) { extensionLog(UME_LOG_LEVEL_ERROR, "%s", text); }

}  // namespace

// Nothing of the release or its log line leaves the destructor.
DspBackend::~DspBackend() {
  try {
    // A no-op when no id was created or when beforeBackendTerminate already released it, since the
    // valid flag is cleared then.
    destroyPowerConfigId();
  } catch (...) {
  }
}

bool DspBackend::initialize(void* backendLibraryHandle) {
  if (backendLibraryHandle == nullptr) {
    logError("backend handle is nullptr");
    return false;
  }
  // The backend library must export UmeInterface_getProviders; it is looked up by name in the
  // handle the runner passed.
  auto getProviders =
      reinterpret_cast<UmeInterface_GetProvidersFn_t>(dl::dlsym(backendLibraryHandle, "UmeInterface_getProviders"));
  if (getProviders == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Unable to find symbols. dlerror(): %s", dl::dlerror());
    return false;
  }
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  const UmeInterface_t* dsp = nullptr;
  // A failing call or a null array leaves dsp null, which ends in the provider error below.
  if (getProviders(&providers, &count) == UME_SUCCESS && providers != nullptr) {
    // Takes the first provider whose backendId is 5; null entries are skipped and later matches
    // are ignored.
    for (uint32_t i = 0; i < count && dsp == nullptr; ++i) {
      if (providers[i] != nullptr && providers[i]->backendId == kDspBackendId) dsp = providers[i];
    }
  }
  if (dsp == nullptr) {
    logError("Unable to find DSP interface provider.");
    return false;
  }
  // Kept only once it is known to be a DSP backend this extension speaks to.
  const UmeInterface_t candidate = *dsp;
  Ume_ApiVersion_t version{};
  const auto getApiVersion = candidate.UME_INTERFACE_VER_NAME.backendGetApiVersion;
  // Only the major version must equal kDspBackendApiMajor; a missing version getter counts as a
  // mismatch.
  if (getApiVersion == nullptr || getApiVersion(&version) != UME_SUCCESS ||
      version.backendApiVersion.major != kDspBackendApiMajor) {
    logError(
        "Backend version mismatch. Please use version of backend that matchescurrent backend API Definition version.");
    return false;
  }
  // m_interface and m_initialized change only here, after every check passed, so a failed
  // initialize leaves each guarded hook refusing.
  m_interface = candidate;
  m_initialized = true;
  return true;
}

bool DspBackend::setPerfProfile(PerfProfile profile) {
  // Only stored; nothing is sent until the next graph event, and an unknown profile is caught by
  // planStateUpdate then.
  m_perfProfile = profile;
  extensionLog(UME_LOG_LEVEL_INFO, "Perf Profile: %d", static_cast<int>(profile));
  return true;
}

bool DspBackend::readConfiguration(const std::string& configFilePath) {
  // No path means no file: the defaults stay (architecture 22, unsigned session, dynamic encoding,
  // no graph names).
  if (configFilePath.empty()) return true;
  ume::json::Document document;
  if (!readConfigFile(document, configFilePath)) {
    logError("backend config file parse failed");
    return false;
  }
  if (!validateConfig(document, dspConfigSchema())) {
    logError("backend config file schema validate failed");
    return false;
  }
  // Each key path is handled on its own, in the order collectKeyPaths returns them.
  for (const std::string& keyPath : collectKeyPaths(document)) handleConfigKey(document, keyPath);
  return true;
}

// A value of another type than its key takes is refused by the typed getter,
// and a text outside a key's names by refuseValue (loadConfig then fails):
// the schema does not constrain every key, and a value is never read as
// another type nor replaced by a default. A key the extension does not know
// is named in a warning and skipped.
void DspBackend::handleConfigKey(const ume::json::Document& document, const std::string& keyPath) {
  if (keyPath == "soc_id") {
    m_socId = getString(document, keyPath);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: soc_id, Value: %s", m_socId.c_str());
  } else if (keyPath == "lvrm_mb") {
    m_lvrmMb = getInt32(document, keyPath);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: lvrm_mb, Value: %d", m_lvrmMb);
  } else if (keyPath == "dsp_arch") {
    const std::string arch = getString(document, keyPath);
    // Any other text leaves m_dspArch as it was, 22 unless an earlier key changed it.
    if (arch == "v22") {
      m_dspArch = 22;
    } else if (arch == "v21") {
      m_dspArch = 21;
    }
    extensionLog(UME_LOG_LEVEL_INFO, "Key: dsp_arch, Value: %d", m_dspArch);
  } else if (keyPath == "memory_grow_size") {
    m_memoryGrowSize = getInt32(document, keyPath);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: memory_grow_size, Value: %d", m_memoryGrowSize);
  } else if (keyPath == "pd_session") {
    const std::string session = getString(document, keyPath);
    if (session != "signed" && session != "unsigned") refuseValue(keyPath, session, "signed or unsigned");
    // Only "signed" sets the flag; nothing here clears it again.
    if (session == "signed") m_signedPd = true;
    extensionLog(UME_LOG_LEVEL_INFO, "Key: pd_session, Json:%s Value: %d", session.c_str(), m_signedPd ? 1 : 0);
  } else if (keyPath.find("graph_names") != std::string::npos) {
    m_graphNames.push_back(sanitizeGraphName(getString(document, keyPath)));
    extensionLog(UME_LOG_LEVEL_INFO, "Key graph_names: ");
    uint32_t index = 0;
    for (const std::string& name : m_graphNames) extensionLog(UME_LOG_LEVEL_INFO, "  %u : %s", index++, name.c_str());
  } else if (keyPath == "encoding") {
    const std::string encoding = getString(document, keyPath);
    if (encoding != "static" && encoding != "dynamic") refuseValue(keyPath, encoding, "static or dynamic");
    // Any text other than "static" leaves the encoding dynamic.
    m_encodingStatic = encoding == "static";
  } else {
    extensionLog(UME_LOG_LEVEL_WARN, "Unknown Key: %s", keyPath.c_str());
  }
}

bool DspBackend::beforeBackendInitialize(const UmeBackend_Config_t*** customConfigs, uint32_t* configCount) {
  if (customConfigs == nullptr || configCount == nullptr) {
    logError("Invalid backend config args");
    return false;
  }
  // The configs point into entries and the pointers into configs, so each vector is filled
  // completely before the next takes its addresses; growing one afterwards could move the elements
  // already pointed at.
  auto set = std::make_unique<BackendConfigSet>();
  if (m_signedPd) set->entries.push_back({UME_DSP_BACKEND_CUSTOM_OPTION_PD_SESSION, 1});
  // The architecture entry is always sent, the session entry only for a signed session.
  set->entries.push_back({UME_DSP_BACKEND_CUSTOM_OPTION_DSP_ARCH, static_cast<uint32_t>(m_dspArch)});
  for (UmeDspBackend_CustomConfig_t& entry : set->entries) {
    UmeBackend_Config_t config{};
    config.option = UME_BACKEND_CONFIG_OPTION_CUSTOM;
    config.customConfig = &entry;
    set->configs.push_back(config);
  }
  for (const UmeBackend_Config_t& config : set->configs) set->pointers.push_back(&config);
  // The list ends in a null pointer and configCount includes it. Example: a signed session gives 2
  // entries, 2 configs, 3 pointers and a count of 3; otherwise the count is 2.
  set->pointers.push_back(nullptr);
  *customConfigs = set->pointers.data();
  *configCount = static_cast<uint32_t>(set->pointers.size());
  // Moving the unique_ptr leaves the set at its heap address, so the pointers already handed out
  // stay valid.
  m_backendConfigs.push_back(std::move(set));
  return true;
}

bool DspBackend::afterBackendInitialize() {
  if (!guarded()) return false;
  // Without an id no vote can be addressed, so this fails the hook; a failed memory config only
  // warns.
  if (!createPowerConfigId()) {
    logError("Can't create power config id");
    return false;
  }
  if (!setMemoryConfig()) extensionLog(UME_LOG_LEVEL_WARN, "set memory config failed");
  // The first vote; the backend is up whether or not it is taken.
  perfStateUpdate(tools::netrun::GRAPH_INFERENCE_START);
  return true;
}

bool DspBackend::beforeComposeGraphs(GraphConfigInfo_t*** graphConfigs, uint32_t* graphCount) {
  auto set = std::make_unique<GraphConfigSet>();
  // One encoding config shared by every graph; the nothrow allocation turns an out-of-memory into
  // a logged false.
  set->encoding.reset(new (std::nothrow) UmeDspGraph_CustomConfig_t{
      UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING, m_encodingStatic ? kEncodingStatic : kEncodingDynamic});
  if (set->encoding == nullptr) {
    logError("encodingCustomConfig alloc failed");
    return false;
  }
  set->config.reset(new (std::nothrow) UmeGraph_Config_t{});
  if (set->config == nullptr) {
    logError("graphConfig alloc failed");
    return false;
  }
  set->config->option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  set->config->customConfig = set->encoding.get();
  // list[1] stays null as the end marker of this one-entry config list.
  set->list[0] = set->config.get();
  // Names come from the deque, whose elements stay put, so their c_str pointers hold while the set
  // lives; every info is added before any pointer to one is taken.
  for (const std::string& name : m_graphNames) set->infos.push_back({name.c_str(), set->list});
  for (GraphConfigInfo_t& info : set->infos) set->pointers.push_back(&info);
  // With no graph names the caller gets a null array and a count of 0.
  if (graphConfigs != nullptr) *graphConfigs = set->pointers.empty() ? nullptr : set->pointers.data();
  if (graphCount != nullptr) *graphCount = static_cast<uint32_t>(set->infos.size());
  m_graphConfigs.push_back(std::move(set));
  return true;
}

bool DspBackend::afterComposeGraphs() {
  // Frees every graph config set, so pointers from beforeComposeGraphs must not be used after this
  // hook.
  m_graphConfigs.clear();
  return true;
}

// guarded() comes first, so an uninitialized extension logs and fails without planning a vote.
bool DspBackend::beforeGraphFinalize() { return guarded() && perfStateUpdate(tools::netrun::GRAPH_INIT_START); }

bool DspBackend::afterGraphFinalize() { return guarded() && perfStateUpdate(tools::netrun::GRAPH_INIT_DONE); }

bool DspBackend::beforeGraphExecute(Ume_GraphHandle_t, const UmeGraph_Config_t*** customConfigs,
                                    uint32_t* configCount) {
  // No configs for an execute.
  if (customConfigs != nullptr) *customConfigs = nullptr;
  if (configCount != nullptr) *configCount = 0;
  // Each execute votes as an inference start; for a sustained or burst profile the vote also stays
  // up after it.
  return guarded() && perfStateUpdate(tools::netrun::GRAPH_INFERENCE_START);
}

bool DspBackend::afterGraphExecute() { return guarded() && perfStateUpdate(tools::netrun::GRAPH_INFERENCE_DONE); }

bool DspBackend::beforeBackendTerminate() {
  if (!guarded()) return false;
  // The closing vote's result is ignored; only the id release decides this hook's result.
  perfStateUpdate(tools::netrun::GRAPH_INFERENCE_DONE);
  if (!destroyPowerConfigId()) {
    logError("PerfDriver destroy PowerConfigId failed");
    return false;
  }
  return true;
}

bool DspBackend::guarded() const {
  if (!m_initialized) logError("Please confirm that extension has been initialized successfully");
  return m_initialized;
}

// Example: a balanced profile on GRAPH_INIT_DONE sends one ReleaseVote list; a default profile
// plans nothing and returns true.
bool DspBackend::perfStateUpdate(uint32_t state) {
  const StateUpdatePlan plan = planStateUpdate(m_perfProfile, state);
  if (!plan.valid) {
    // plan.error is a format with one %d, filled from errorValue, which holds the profile or the
    // state.
    extensionLog(UME_LOG_LEVEL_ERROR, plan.error, static_cast<int>(plan.errorValue));
    return false;
  }
  bool result = true;
  // Stops at the first list that fails, leaving the later lists unsent.
  for (size_t i = 0; i < plan.lists.size() && result; ++i) result = sendList(plan.lists[i]);
  return result;
}

bool DspBackend::sendList(VoteListKind kind) {
  switch (kind) {
    case VoteListKind::VoteUp: {
      PowerConfigList list;
      // voteUp fails when no table row fits this profile and architecture, such as burst on an
      // architecture other than 21 or 22.
      if (!voteUp(m_perfProfile, m_dspArch, &list)) {
        extensionLog(UME_LOG_LEVEL_ERROR, "Invalid performance profile %d to set power configs",
                     static_cast<int>(m_perfProfile));
        return false;
      }
      return setPowerConfig(list);
    }
    case VoteListKind::ReleaseVote: return setPowerConfig(releaseVote());
    case VoteListKind::ModeUp: return setPowerConfig(modeUp());
    case VoteListKind::ModeDown: return setPowerConfig(modeDown());
    case VoteListKind::SaverDown: return setPowerConfig(saverDown());
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// Asked anew for every call, as the backend hands it out.
const DspPerfInfrastructure* DspBackend::perfInfrastructure() const {
  const auto getInfrastructure = m_interface.UME_INTERFACE_VER_NAME.deviceGetInfrastructure;
  UmeDevice_Infrastructure_t infrastructure = nullptr;
  if (getInfrastructure == nullptr || getInfrastructure(&infrastructure) != UME_SUCCESS) return nullptr;
  // The opaque infrastructure handle is read as the DSP table of function pointers; the result is
  // null on any failure.
  return static_cast<const DspPerfInfrastructure*>(infrastructure);
}

bool DspBackend::createPowerConfigId() {
  const DspPerfInfrastructure* infrastructure = perfInfrastructure();
  if (infrastructure == nullptr) {
    logError("perfInfra is nullptr");
    return false;
  }
  if (infrastructure->createPowerConfigId == nullptr) {
    logError("dspPerfInfra->createPowerConfigId is nullptr");
    return false;
  }
  uint32_t id = 0;
  const uint32_t status = infrastructure->createPowerConfigId(&id);
  if (status != 0) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Dsp Perf Infra createPowerConfigId return failed: [%d]",
                 static_cast<int>(status));
    return false;
  }
  // The id is stored and marked valid only on a zero status.
  m_powerConfigId = id;
  m_powerConfigIdValid = true;
  return true;
}

bool DspBackend::destroyPowerConfigId() {
  // Either nothing was created or it was already released: success without a backend call.
  if (!m_powerConfigIdValid) return true;
  const DspPerfInfrastructure* infrastructure = perfInfrastructure();
  if (infrastructure == nullptr || infrastructure->destroyPowerConfigId == nullptr) {
    logError("dspPerfInfra is nullptr");
    return false;
  }
  const uint32_t status = infrastructure->destroyPowerConfigId(m_powerConfigId);
  if (status != 0) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Dsp Perf Infra destroy power config return: [%d]", static_cast<int>(status));
    return false;
  }
  // Cleared only on success, so the destructor tries a failed release again.
  m_powerConfigIdValid = false;
  return true;
}

// A refused setting is logged, not reported: the run goes on at whatever
// performance the signal processor gives it.
bool DspBackend::setPowerConfig(PowerConfigList list) {
  const DspPerfInfrastructure* infrastructure = perfInfrastructure();
  if (infrastructure == nullptr) {
    logError("perfInfra is nullptr");
    return false;
  }
  if (infrastructure->setPowerConfig == nullptr) {
    logError("dspPerfInfra->setPowerConfig is nullptr");
    return false;
  }
  // Sent with m_powerConfigId, which is still 0 if createPowerConfigId never succeeded.
  const uint32_t status = infrastructure->setPowerConfig(m_powerConfigId, list.pointers());
  if (status != 0) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Dsp Perf Infra set power config return: [%d]", static_cast<int>(status));
  }
  return true;
}

bool DspBackend::setMemoryConfig() {
  const DspPerfInfrastructure* infrastructure = perfInfrastructure();
  if (infrastructure == nullptr) {
    logError("perfInfra is nullptr");
    return false;
  }
  if (infrastructure->setMemoryConfig == nullptr) {
    logError("dspPerfInfra->setMemoryConfig is nullptr");
    return false;
  }
  // memoryConfigs drops values that are not positive, so the list may be empty.
  MemoryConfigList list = memoryConfigs(m_memoryGrowSize, m_lvrmMb);
  const uint32_t status = infrastructure->setMemoryConfig(list.pointers());
  // The status is logged, never checked; once the infrastructure is found, this always returns
  // true.
  extensionLog(UME_LOG_LEVEL_INFO, "Dsp Perf Infra set memory config return [%d]", static_cast<int>(status));
  return true;
}

}  // namespace ume::dsp
