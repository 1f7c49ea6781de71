// Reading the tensor-accelerator extension's configuration file into its
// settings.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxConfigSchemas.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PowerConfigNames.hpp"

namespace ume::mox {

namespace {

using tools::netrun::extensionLog;
using tools::netrun::PerfProfile;

// Stripped from keys to give coreKey. For example, "devices/0/cores/0/core_id" gives "core_id".
constexpr const char* kCorePrefix = "devices/0/cores/0/";
// Stripped from custom keys to give the dcvsControl member name. For example,
// ".../dcvsControl/powerMode" gives "powerMode".
constexpr const char* kDcvsPrefix = "devices/0/cores/0/custom/dcvsControl/";

// A plain substring test, not a path-segment match. Because of that, the order of the else-if
// chains below decides which branch a key lands in.
bool contains(const std::string& key, const char* text) { return key.find(text) != std::string::npos; }

// The profiles a configuration file can name; code 11 has no name.
struct NamedProfile {
  const char* name;
  PerfProfile profile;
};
// Searched in order with an exact, case-sensitive comparison by readPerfProfile.
const NamedProfile kProfiles[] = {
    {"low_balanced", tools::netrun::PERF_PROFILE_LOW_BALANCED},
    {"balanced", tools::netrun::PERF_PROFILE_BALANCED},
    {"default", tools::netrun::PERF_PROFILE_DEFAULT},
    {"high_performance", tools::netrun::PERF_PROFILE_HIGH_PERFORMANCE},
    {"sustained_high_performance", tools::netrun::PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE},
    {"burst", tools::netrun::PERF_PROFILE_BURST},
    {"extreme_power_saver", tools::netrun::PERF_PROFILE_EXTREME_POWER_SAVER},
    {"low_power_saver", tools::netrun::PERF_PROFILE_LOW_POWER_SAVER},
    {"power_saver", tools::netrun::PERF_PROFILE_POWER_SAVER},
    {"high_power_saver", tools::netrun::PERF_PROFILE_HIGH_POWER_SAVER},
    {"system_settings", tools::netrun::PERF_PROFILE_SYSTEM_SETTINGS},
    {"custom", tools::netrun::PERF_PROFILE_CUSTOM},
};

// The voltage-corner objects of dcvsControl, each with a start and a done
// member.
struct CornerKey {
  const char* name;
  VoltageCornerPair DcvsControlSettings::*field;
};
// Each name maps to a member pointer, so one loop in parseCustomPowerConfig can fill any of the
// six pairs. For example, "coreVoltageCornerMaxMv/done" writes coreVoltageCornerMax.done.
const CornerKey kCorners[] = {
    {"busVoltageCornerTargetMv", &DcvsControlSettings::busVoltageCornerTarget},
    {"busVoltageCornerMinMv", &DcvsControlSettings::busVoltageCornerMin},
    {"busVoltageCornerMaxMv", &DcvsControlSettings::busVoltageCornerMax},
    {"coreVoltageCornerTargetMv", &DcvsControlSettings::coreVoltageCornerTarget},
    {"coreVoltageCornerMinMv", &DcvsControlSettings::coreVoltageCornerMin},
    {"coreVoltageCornerMaxMv", &DcvsControlSettings::coreVoltageCornerMax},
};

}  // namespace

// An empty path means no file: the settings stay as they are and the read succeeds. Otherwise the
// steps are parse, validate against the schema of the detected form, read every key in collected
// order, then run checkSettings.
bool MOXBackend::readConfiguration(const std::string& configFilePath) {
  if (configFilePath.empty()) return true;
  ume::json::Document document;
  if (!readConfigFile(document, configFilePath)) {
    extensionLog(UME_LOG_LEVEL_ERROR, "backend config file parse failed");
    return false;
  }
  // Collected once and used twice, first to detect the form and then to read.
  const std::vector<std::string> keys = collectKeyPaths(document);
  bool objectForm = false;
  // Object form is detected when any key contains "graphs/graph_names". An array-form key such as
  // "graphs/0/graph_names" does not match, because the index sits between the two parts.
  for (const std::string& key : keys) objectForm = objectForm || contains(key, "graphs/graph_names");
  if (!validateConfig(document, objectForm ? moxObjectConfigSchema() : moxArrayConfigSchema())) {
    extensionLog(UME_LOG_LEVEL_ERROR, "backend config file schema validate failed");
    return false;
  }
  // Custom DCVS values are gathered locally and copied in only after every key is read. A read
  // that stops early leaves dcvsControl unchanged, though settings written before the stop stay
  // written.
  DcvsControlSettings dcvs;
  for (const std::string& key : keys) {
    // Any key containing "graphs" anywhere goes to the graph reader.
    const bool read =
        contains(key, "graphs") ? readGraphKey(document, key, objectForm) : readOtherKey(document, key, &dcvs);
    // The first failed key ends the reading, and the keys after it are not read.
    if (!read) return false;
  }
  m_deviceSettings.cores.dcvsControl = dcvs;
  return checkSettings();
}

bool MOXBackend::readGraphKey(const ume::json::Document& document, const std::string& key, bool objectForm) {
  // In object form every graph key belongs to graph 0. In array form the index comes from the key,
  // and an unreadable index stops the reading.
  const uint32_t index = objectForm ? 0 : getIndexFromKey(key);
  if (index == kInvalidGraphIndex) return false;
  // A graph entry without keys of its own (an empty object) still takes its
  // place, so that the entries after it keep their indices.
  if (index >= m_graphSettings.size()) m_graphSettings.resize(static_cast<size_t>(index) + 1);
  // The reference is taken after the resize, so growing the vector cannot leave it dangling.
  GraphSettings& graph = m_graphSettings[index];
  if (contains(key, "graph_names")) {
    // Each graph_names key appends one name, so one graph can hold several.
    graph.graphNames.push_back(sanitizeGraphName(getString(document, key)));
    extensionLog(UME_LOG_LEVEL_INFO, "Key :graph_names, Value: %s", graph.graphNames.back().c_str());
  } else if (contains(key, "finalize_config")) {
    // Keys nested inside finalize_config also contain "finalize_config". The emptiness test lets
    // the first of them read the whole object, so its later members do not read it again.
    if (graph.finalizeConfig.empty()) {
      const std::string objectKey =
          objectForm ? "graphs/finalize_config" : "graphs/" + std::to_string(index) + "/finalize_config";
      graph.finalizeConfig = getObject(document, objectKey);
      extensionLog(UME_LOG_LEVEL_INFO, "Finalize config: %s", graph.finalizeConfig.c_str());
    }
  } else if (contains(key, "O")) {
    graph.optimizationLevel = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key : O, Value: %d", graph.optimizationLevel);
  } else if (contains(key, "kwix_weights")) {
    graph.kwixWeights = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: kwix_weights, Value: %d", graph.kwixWeights);
  } else if (contains(key, "kwix")) {
    graph.kwix = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: kwix, Value: %d", graph.kwix);
  } else if (contains(key, "fp16_relaxed_precision")) {
    graph.fp16RelaxedPrecision = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: fp16_relaxed_precision, Value: %d", graph.fp16RelaxedPrecision);
  } else if (contains(key, "zpu_threads")) {
    graph.zpuThreads = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Enable zpu threads : %d", graph.zpuThreads);
  } else if (contains(key, "lvrm_mb")) {
    graph.lvrmMb = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: lvrm_mb, Value: %d", graph.lvrmMb);
  } else {
    // An unknown graph key warns and reading goes on.
    extensionLog(UME_LOG_LEVEL_WARN, "Unknown Key: %s", key.c_str());
  }
  return true;
}

bool MOXBackend::readOtherKey(const ume::json::Document& document, const std::string& key, DcvsControlSettings* dcvs) {
  DeviceSettings& device = m_deviceSettings;
  CoreSettings& core = m_deviceSettings.cores;
  // Empty for keys outside the core prefix, so the coreKey comparisons below cannot match them.
  const std::string coreKey =
      key.compare(0, std::strlen(kCorePrefix), kCorePrefix) == 0 ? key.substr(std::strlen(kCorePrefix)) : std::string();
  if (key == "devices/0/device_id") {
    device.deviceId = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: device_id, Value: %d", device.deviceId);
  } else if (key == "devices/0/soc_id") {
    // soc_id and soc_model both set socModel, so the one later in key order wins.
    device.socModel = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: soc_id, Value: %d", device.socModel);
  } else if (key == "devices/0/soc_model") {
    device.socModel = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: soc_model, Value: %d", device.socModel);
  } else if (key == "devices/0/dsp_arch") {
    readDspArch(key, getString(document, key));
  } else if (key == "devices/0/pd_session") {
    readPdSession(key, getString(document, key));
  } else if (coreKey == "core_id") {
    core.coreId = getInt32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: core_id, Value: %d", core.coreId);
  } else if (coreKey == "rpc_control_latency") {
    core.rpcControlLatency = getInt32(document, key);
  } else if (coreKey == "rpc_polling_time") {
    core.rpcPollingTime = getInt32(document, key);
  } else if (contains(key, "devices/0/cores/0/ktu_timeout_us")) {
    core.ktuTimeoutUs = getInt32(document, key);
  } else if (contains(key, "devices/0/use_client_context")) {
    device.useClientContext = getBool(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: use_client_context, Value: %d", device.useClientContext ? 1 : 0);
  } else if (key == "devices/0/profiling_level") {
    // Only "linting" changes the level. Any other text is accepted and leaves the level unchanged.
    if (getString(document, key) == "linting") {
      device.profilingLevel = kLintingProfilingLevel;
      extensionLog(UME_LOG_LEVEL_INFO, "Key: profile_level, Value: %d", static_cast<int>(device.profilingLevel));
    }
  } else if (coreKey == "perf_profile") {
    readPerfProfile(key, getString(document, key));
  } else if (contains(key, "custom")) {
    // The profile must be known before its custom parameters: perf_profile
    // comes first in the file.
    if (core.perfProfile != tools::netrun::PERF_PROFILE_CUSTOM) {
      extensionLog(UME_LOG_LEVEL_ERROR,
                   "Please choose perf_profile as custom along with custom parameters in backend config file");
      return false;
    }
    // Every key containing "custom" marks the core as custom-configured, including keys
    // parseCustomPowerConfig ignores.
    parseCustomPowerConfig(document, key, dcvs);
    core.customConfigured = true;
  } else if (key == "context/weight_sharing_enabled") {
    m_contextSettings.weightSharingEnabled = getBool(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: Weight Sharing, Value: %s",
                 m_contextSettings.weightSharingEnabled ? "true" : "false");
  } else if (key == "context/group_id") {
    m_contextSettings.groupId = getUint32(document, key);
    // A group id of 0 marks a new group.
    m_contextSettings.newGroup = m_contextSettings.groupId == 0;
    extensionLog(UME_LOG_LEVEL_INFO, "Key: group_id: %p, is part of new group? %d",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(m_contextSettings.groupId)),
                 m_contextSettings.newGroup ? 1 : 0);
  } else if (key == "context/max_spill_fill_buffer_for_group") {
    m_contextSettings.maxSpillFillBufferForGroup = getUint32(document, key);
    extensionLog(UME_LOG_LEVEL_INFO, "Key: max_spill_fill_buffer_for_group: %d",
                 static_cast<int>(m_contextSettings.maxSpillFillBufferForGroup));
  } else if (key == "context/file_read_memory_budget_in_mb") {
    m_contextSettings.fileReadMemoryBudgetMb = getUint32(document, key);
    // The flag records that a budget was given at all, so an explicit 0 can be told apart from no
    // key.
    m_contextSettings.fileReadMemoryBudgetSet = true;
    extensionLog(UME_LOG_LEVEL_INFO, "Key: file_read_memory_budget_in_mb: %d",
                 static_cast<int>(m_contextSettings.fileReadMemoryBudgetMb));
  } else if (key == "memory/mem_type") {
    readMemType(key, getString(document, key));
  } else {
    extensionLog(UME_LOG_LEVEL_WARN, "Unknown Key: %s", key.c_str());
  }
  return true;
}

// Three names map directly. Any other text must be "v" followed by a number: "v73" gives 73, while
// "v", "v0" or "73" give 0 and are refused. Empty text leaves dspArch unchanged but is still
// logged.
void MOXBackend::readDspArch(const std::string& key, const std::string& text) {
  int32_t& dspArch = m_deviceSettings.dspArch;
  if (text == "v24") {
    dspArch = 24;
  } else if (text == "v25") {
    dspArch = 25;
  } else if (text == "v29") {
    dspArch = 29;
  } else if (!text.empty()) {
    long number = 0;
    if (text[0] == 'v') {
      // strtol sets errno only on a range error, so errno is cleared first to tell overflow apart
      // from a stale value.
      errno = 0;
      number = std::strtol(text.c_str() + 1, nullptr, 10);
      // An architecture is a positive number; one that does not fit the
      // setting is as invalid as none.
      if (errno != 0 || number < 0 || number > std::numeric_limits<int32_t>::max()) number = 0;
    }
    if (number == 0) refuseValue(key, text, "v and an architecture number");
    dspArch = static_cast<int32_t>(number);
  }
  extensionLog(UME_LOG_LEVEL_INFO, "Key: dsp_arch, Value: %d", dspArch);
}

void MOXBackend::readPdSession(const std::string& key, const std::string& text) {
  if (text != "signed" && text != "unsigned") refuseValue(key, text, "signed or unsigned");
  m_deviceSettings.pdSession = text;
  // signedPd is only ever set to true here. A later "unsigned" does not reset it.
  if (text == "signed") m_deviceSettings.signedPd = true;
  extensionLog(UME_LOG_LEVEL_INFO, "Key: pd_session, Json:%s Value: %d", text.c_str(),
               m_deviceSettings.signedPd ? 1 : 0);
}

void MOXBackend::readPerfProfile(const std::string& key, const std::string& text) {
  extensionLog(UME_LOG_LEVEL_INFO, "Key: perf profile, Value: %s ", text.c_str());
  for (const NamedProfile& named : kProfiles) {
    if (text == named.name) {
      m_deviceSettings.cores.perfProfile = named.profile;
      return;
    }
  }
  refuseValue(key, text, "a performance profile name");
}

void MOXBackend::readMemType(const std::string& key, const std::string& text) {
  extensionLog(UME_LOG_LEVEL_INFO, "Key: memory type, Value: %s ", text.c_str());
  if (text != "shared_buffer") refuseValue(key, text, "shared_buffer");
  // The only memory type accepted; getBufferAllocator hands out an allocator only for it.
  m_memType = UME_MOX_MEM_SHARED_BUFFER;
}

void MOXBackend::parseCustomPowerConfig(const ume::json::Document& document, const std::string& key,
                                        DcvsControlSettings* dcvs) {
  const size_t prefixLength = std::strlen(kDcvsPrefix);
  // Custom keys outside dcvsControl, and the dcvsControl object key itself, are ignored here.
  if (key.compare(0, prefixLength, kDcvsPrefix) != 0) return;  // nothing of its own: ignored
  const std::string name = key.substr(prefixLength);
  // The name must be exactly "<corner>/start" or "<corner>/done". For example,
  // "busVoltageCornerMinMv/start" stores voltageCornerFromName of its text in
  // busVoltageCornerMin.start.
  for (const CornerKey& corner : kCorners) {
    const std::string object = corner.name;
    for (const char* end : {"start", "done"}) {
      if (name != object + "/" + end) continue;
      const std::string text = getString(document, key);
      const uint32_t code = voltageCornerFromName(text);
      if (code == kInvalidPowerConfigCode) refuseValue(key, text, "a voltage corner name");
      VoltageCornerPair& pair = dcvs->*corner.field;
      (std::string(end) == "start" ? pair.start : pair.done) = code;
      return;
    }
  }
  // Names under dcvsControl that match none of these branches are dropped without a log line.
  if (name == "enableDcvs") {
    dcvs->enableDcvs = getBool(document, key);
  } else if (name == "powerMode") {
    const std::string text = getString(document, key);
    const uint32_t code = powerModeFromName(text);
    if (code == kInvalidPowerConfigCode) refuseValue(key, text, "a power mode name");
    dcvs->powerMode = code;
  } else if (name == "sleep_latency_ms") {
    dcvs->sleepLatencyMs = getInt32(document, key);
  } else if (name == "sleep_disable_ms") {
    dcvs->sleepDisableMs = getInt32(document, key);
  }
}

// Checks rules that depend on several keys, so they can only run once every key has been read.
bool MOXBackend::checkSettings() {
  const CoreSettings& core = m_deviceSettings.cores;
  // Fails when the custom profile is chosen but no key containing "custom" was read.
  if (core.perfProfile == tools::netrun::PERF_PROFILE_CUSTOM && !core.customConfigured) {
    extensionLog(UME_LOG_LEVEL_ERROR,
                 "Please provide custom parameters in backend config file along with custom perf profile.");
    return false;
  }
  // Without the client context, dspArch must equal kNullContextDspArch, whatever profile is
  // chosen.
  if (!m_deviceSettings.useClientContext && m_deviceSettings.dspArch != kNullContextDspArch) {
    extensionLog(UME_LOG_LEVEL_ERROR,
                 "Support for null context voting on MOX is only supported on v24. Currently using DSP arch v%d. Use "
                 "\"dsp_arch\":\"v24\" along with use_client_context as true in config .json",
                 m_deviceSettings.dspArch);
    return false;
  }
  return true;
}

}  // namespace ume::mox
