// The tensor-accelerator extension's configuration file: both forms, every
// key's reading, the order and consistency rules, and graph entries that
// leave gaps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/NetRun/support/TempDirectory.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"
#include "support/CapturedLog.hpp"

namespace ume::mox {
namespace {

using test::CapturedLog;
using test::TempDirectory;
using tools::netrun::PerfProfile;

// A complete custom DCVS block; corner and power-mode names as given.
std::string dcvsBlock(const std::string& busTargetStart = "DCVS_VOLTAGE_VCORNER_TURBO",
                      const std::string& powerMode = "UME_MOX_PERF_INFRASTRUCTURE_POWERMODE_DUTY_CYCLE_MODE") {
  // The raw strings are spliced around the two parameters, so a bad name lands only in powerMode
  // or in busVoltageCornerTargetMv.start, while every other corner keeps its fixed name. The
  // result is a whole JSON object with outer braces, which callers strip to embed it in a core.
  return R"({"custom": {"dcvsControl": {
      "enableDcvs": true, "powerMode": ")" +
         powerMode + R"(", "sleep_latency_ms": 250, "sleep_disable_ms": 3,
      "busVoltageCornerMinMv": {"start": "DCVS_VOLTAGE_VCORNER_SVS2", "done": "DCVS_VOLTAGE_CORNER_DISABLE"},
      "busVoltageCornerTargetMv": {"start": ")" +
         busTargetStart + R"(", "done": "DCVS_VOLTAGE_VCORNER_SVS"},
      "busVoltageCornerMaxMv": {"start": "DCVS_VOLTAGE_VCORNER_MAX_VOLTAGE_CORNER", "done": "DCVS_VOLTAGE_VCORNER_NOM"},
      "coreVoltageCornerMinMv": {"start": "DCVS_VOLTAGE_VCORNER_MIN_VOLTAGE_CORNER", "done": "DCVS_VOLTAGE_VCORNER_SVS_PLUS"},
      "coreVoltageCornerTargetMv": {"start": "DCVS_VOLTAGE_VCORNER_TURBO_PLUS", "done": "DCVS_VOLTAGE_VCORNER_NOM_PLUS"},
      "coreVoltageCornerMaxMv": {"start": "DCVS_VOLTAGE_VCORNER_TURBO_L3", "done": "DCVS_VOLTAGE_VCORNER_TURBO_L2"}}}})";
}

// A devices section with one device whose first core holds coreMembers.
std::string device(const std::string& deviceMembers, const std::string& coreMembers = "") {
  std::string members = deviceMembers;
  // The cores array, with a single core object, is added only when coreMembers is non-empty, and
  // it gets a comma only if device members precede it. For example, device("", "\"core_id\": 1")
  // yields "devices": [{"cores": [{"core_id": 1}]}].
  if (!coreMembers.empty()) members += std::string(members.empty() ? "" : ", ") + "\"cores\": [{" + coreMembers + "}]";
  // The result is an object member, not an object, so callers wrap it in braces themselves.
  return R"("devices": [{)" + members + "}]";
}

// One file to load and what to expect from it: the return of loadConfig, required log lines, and
// an optional check on the backend's state afterwards.
struct ConfigCase {
  const char* label;
  std::string json;
  bool loaded;
  // Lines expected among the log: error-level, or warning-level after
  // "warn: "; "{file}" stands for the configuration file's path.
  std::vector<std::string> errors;
  // A null check skips the state inspection. run calls the check even when loading failed, so a
  // case can confirm that a refused value left the earlier setting untouched.
  std::function<void(const MOXBackend&)> check;
};

const DeviceSettings& dev(const MOXBackend& b) { return b.deviceSettings(); }
// core reaches the single CoreSettings held in deviceSettings' member named cores.
const CoreSettings& core(const MOXBackend& b) { return b.deviceSettings().cores; }

// Cases share one temporary directory. Each case rewrites config.json there, so the path and its
// {file} substitution are identical across cases.
class MOXBackendConfigTest : public ::testing::Test {
protected:
  // Installation must succeed, because every expectation on log lines reads the captured sink.
  void SetUp() override { ASSERT_TRUE(CapturedLog::install()); }

  void run(const std::vector<ConfigCase>& cases) {
    for (const ConfigCase& c : cases) {
      SCOPED_TRACE(c.label);
      // The log is emptied before each case so that contains and hasErrors see only this case's
      // lines.
      CapturedLog::lines().clear();
      // A fresh backend per case keeps settings from one file from leaking into the next case's
      // checks.
      MOXBackend backend;
      const std::string path = m_dir.writeText("config.json", c.json);
      EXPECT_EQ(backend.loadConfig(path), c.loaded) << CapturedLog::all();
      bool errorExpected = false;
      for (std::string line : c.errors) {
        // rfind at position 0 is a prefix test. The six characters of "warn: " are stripped before
        // matching, and the entry is then matched at warning level instead of error level.
        const bool warning = line.rfind("warn: ", 0) == 0;
        if (warning) line.erase(0, 6);
        // This turns true on the first error-level entry. A case listing only warnings therefore
        // still has to log no error at all.
        errorExpected = errorExpected || !warning;
        const size_t file = line.find("{file}");
        // Only the first "{file}" is replaced; 6 is its length. For example, "Backend config file
        // {file} rejected: ..." becomes the real path of config.json.
        if (file != std::string::npos) line.replace(file, 6, path);
        EXPECT_TRUE(CapturedLog::contains(line, warning ? UME_LOG_LEVEL_WARN : UME_LOG_LEVEL_ERROR))
            << line << "\n"
            << CapturedLog::all();
      }
      // When an error line is expected, other errors are tolerated. Otherwise any error-level line
      // fails the case, such as a case expecting only "warn: Unknown Key: colour".
      if (!errorExpected) {
        EXPECT_FALSE(hasErrors()) << CapturedLog::all();
      }
      if (c.check) c.check(backend);
    }
  }

  // Only error-level lines count here; warnings and info lines are ignored.
  static bool hasErrors() {
    for (const test::LogLine& line : CapturedLog::lines()) {
      if (line.level == UME_LOG_LEVEL_ERROR) return true;
    }
    return false;
  }

  TempDirectory m_dir;
};

// An empty path reads no file and succeeds. The values asserted are the constructor's defaults,
// which every key absent from a later file keeps, such as -1 for rpcPollingTime and an undefined
// memory type.
TEST_F(MOXBackendConfigTest, WithoutAFileEverySettingKeepsItsDefault) {
  MOXBackend backend;
  EXPECT_TRUE(backend.loadConfig(""));
  EXPECT_EQ(core(backend).perfProfile, tools::netrun::PERF_PROFILE_HIGH_PERFORMANCE);
  EXPECT_EQ(core(backend).rpcControlLatency, 100);
  EXPECT_EQ(core(backend).rpcPollingTime, -1);
  EXPECT_EQ(core(backend).ktuTimeoutUs, 300000);
  EXPECT_TRUE(dev(backend).useClientContext);
  EXPECT_EQ(backend.getProfilingLevel(), 0u);
  EXPECT_EQ(backend.memType(), UME_MOX_MEM_UNDEFINED);
  EXPECT_TRUE(backend.graphSettings().empty());
  EXPECT_EQ(backend.getBufferAllocator(), nullptr);
}

// An array of graphs is read entry by entry and leaves memory to the per-key checks. A single
// object is taken as entry 0 only if it has graph_names, and that form's schema also rejects a
// memory type other than shared_buffer. An object without graph_names is validated as the array
// form and fails. A trailing comma fails parsing before any schema check.
TEST_F(MOXBackendConfigTest, ArrayAndObjectForms) {
  run({
      {"two graph entries, in file order, names sanitized",
       R"({"graphs": [{"graph_names": ["my graph-1", "1st"], "lvrm_mb": 4, "fp16_relaxed_precision": 1,
                       "zpu_threads": 2, "O": 3.0, "kwix": 1, "kwix_weights": 0, "finalize_config": {"k": 1, "l": [2]}},
                      {"graph_names": ["b"], "O": 2}]})",
       true,
       {},
       [](const MOXBackend& b) {
         ASSERT_EQ(b.graphSettings().size(), 2u);
         const GraphSettings& g = b.graphSettings()[0];
         // Names are sanitized: spaces and hyphens become underscores, and a leading digit gets an
         // underscore prefix. So "my graph-1" becomes "my_graph_1" and "1st" becomes "_1st".
         EXPECT_EQ(g.graphNames, (std::vector<std::string>{"my_graph_1", "_1st"}));
         EXPECT_EQ(g.lvrmMb, 4);
         EXPECT_EQ(g.fp16RelaxedPrecision, 1);
         EXPECT_EQ(g.zpuThreads, 2);
         // "O" is given as the JSON float 3.0 but is read as the integer optimization level 3.
         EXPECT_EQ(g.optimizationLevel, 3);
         EXPECT_EQ(g.kwix, 1);
         EXPECT_EQ(g.kwixWeights, 0);
         // finalize_config is stored re-serialized without whitespace: {"k": 1, "l": [2]} becomes
         // {"k":1,"l":[2]}.
         EXPECT_EQ(g.finalizeConfig, R"({"k":1,"l":[2]})");
         // Reading zpu_threads does not mark it applied; zpuThreadsApplied starts false after
         // every load.
         EXPECT_FALSE(g.zpuThreadsApplied);
         const GraphSettings& h = b.graphSettings()[1];
         EXPECT_EQ(h.graphNames, std::vector<std::string>{"b"});
         EXPECT_EQ(h.optimizationLevel, 2);
         // Unset kwix and kwix_weights read -1, while an unset lvrm_mb reads 0 and an unset
         // finalize_config reads empty.
         EXPECT_EQ(h.kwix, -1);
         EXPECT_EQ(h.kwixWeights, -1);
         EXPECT_EQ(h.lvrmMb, 0);
         EXPECT_TRUE(h.finalizeConfig.empty());
       }},
      {"graphs as one object with graph_names: the object form, every key for graph 0",
       R"({"graphs": {"graph_names": ["g"], "lvrm_mb": 8, "finalize_config": {"x": 1}},
           "context": {"file_read_memory_budget_in_mb": 64}, "memory": {"mem_type": "shared_buffer"}})",
       true,
       {},
       [](const MOXBackend& b) {
         ASSERT_EQ(b.graphSettings().size(), 1u);
         EXPECT_EQ(b.graphSettings()[0].graphNames, std::vector<std::string>{"g"});
         EXPECT_EQ(b.graphSettings()[0].lvrmMb, 8);
         EXPECT_EQ(b.graphSettings()[0].finalizeConfig, R"({"x":1})");
         // The Set flag separates a budget given in the file from none. Here 64 sets both the flag
         // and the value.
         EXPECT_TRUE(b.contextSettings().fileReadMemoryBudgetSet);
         EXPECT_EQ(b.contextSettings().fileReadMemoryBudgetMb, 64u);
         EXPECT_EQ(b.memType(), UME_MOX_MEM_SHARED_BUFFER);
       }},
      {"the object form validates the memory type",
       R"({"graphs": {"graph_names": ["g"]}, "memory": {"mem_type": "ion"}})",
       false,
       {"backend config file schema validate failed"},
       nullptr},
      {"graphs as one object without graph_names is checked as the array form",
       R"({"graphs": {"lvrm_mb": 8}})",
       false,
       {"backend config file schema validate failed"},
       nullptr},
      {"the array form leaves memory alone; another memory type is refused when read",
       R"({"memory": {"mem_type": "ion"}})",
       false,
       {R"(Backend config file {file} rejected: Value of key (memory/mem_type) is not shared_buffer: "ion")"},
       [](const MOXBackend& b) { EXPECT_EQ(b.memType(), UME_MOX_MEM_UNDEFINED); }},
      {"a file that is no JSON", "{\"graphs\": [],}", false, {"backend config file parse failed"}, nullptr},
  });
}

// An element of graphs that yields no key of its own still takes its index,
// so that the next element's keys land on their own entry.
TEST_F(MOXBackendConfigTest, GraphEntriesWithoutKeysKeepTheIndicesOfThoseAfterThem) {
  // Three elements give three settings even when one element contributes nothing, so the keys of
  // element 2 stay on index 2.
  run({
      {"an empty entry in the middle",
       R"({"graphs": [{"graph_names": ["a"]}, {}, {"graph_names": ["c"], "lvrm_mb": 4}]})",
       true,
       {},
       [](const MOXBackend& b) {
         ASSERT_EQ(b.graphSettings().size(), 3u);
         EXPECT_EQ(b.graphSettings()[0].graphNames, std::vector<std::string>{"a"});
         EXPECT_TRUE(b.graphSettings()[1].graphNames.empty());
         EXPECT_EQ(b.graphSettings()[1].lvrmMb, 0);
         // An entry with no "O" keeps optimization level -1, the same unset value seen for kwix.
         EXPECT_EQ(b.graphSettings()[1].optimizationLevel, -1);
         EXPECT_EQ(b.graphSettings()[2].graphNames, std::vector<std::string>{"c"});
         EXPECT_EQ(b.graphSettings()[2].lvrmMb, 4);
       }},
      {"a leading empty entry and one of empty members only",
       R"({"graphs": [{}, {"graph_names": [], "finalize_config": {}}, {"zpu_threads": 3}]})",
       true,
       {},
       [](const MOXBackend& b) {
         // An empty graph_names list and an empty finalize_config still leave their entries in
         // place, so zpu_threads 3 lands on index 2 while index 0 keeps the default 0.
         ASSERT_EQ(b.graphSettings().size(), 3u);
         EXPECT_EQ(b.graphSettings()[2].zpuThreads, 3);
         EXPECT_EQ(b.graphSettings()[0].zpuThreads, 0);
       }},
      {"an unknown graph key is skipped",
       R"({"graphs": [{"graph_names": ["a"], "colour": "red"}]})",
       true,
       {"warn: Unknown Key: graphs/0/colour"},
       [](const MOXBackend& b) { EXPECT_EQ(b.graphSettings().size(), 1u); }},
  });
}

TEST_F(MOXBackendConfigTest, DeviceKeys) {
  // Unknown keys are reported with their full slash-joined path, array indices included, as in
  // graphs/0/colour or devices/1/device_id.
  run({
      {"identities and the later of soc_id and soc_model",
       "{" +
           device(R"("device_id": 2, "soc_id": 5, "soc_model": 7, "profiling_level": "linting")",
                  R"("core_id": 1, "rpc_control_latency": 50, "rpc_polling_time": 9999, "ktu_timeout_us": 3000)") +
           "}",
       true,
       {},
       [](const MOXBackend& b) {
         EXPECT_EQ(dev(b).deviceId, 2);
         // soc_id and soc_model both write socModel, so the later key in the file wins: 5 then 7
         // gives 7, and the next case in reverse order gives 5.
         EXPECT_EQ(dev(b).socModel, 7);
         // The profiling level name "linting" reads 7001, while "basic" in the next case reads 0.
         EXPECT_EQ(dev(b).profilingLevel, 7001u);
         EXPECT_EQ(core(b).coreId, 1);
         EXPECT_EQ(core(b).rpcControlLatency, 50);
         EXPECT_EQ(core(b).rpcPollingTime, 9999);
         EXPECT_EQ(core(b).ktuTimeoutUs, 3000);
       }},
      {"soc_model before soc_id",
       "{" + device(R"("soc_model": 7, "soc_id": 5, "profiling_level": "basic")") + "}",
       true,
       {},
       [](const MOXBackend& b) {
         EXPECT_EQ(dev(b).socModel, 5);
         EXPECT_EQ(dev(b).profilingLevel, 0u);
       }},
      {"a second device and core are unknown",
       R"({"devices": [{"cores": [{}, {"core_id": 1}]}, {"device_id": 1}]})",
       true,
       {"warn: Unknown Key: devices/0/cores/1/core_id", "warn: Unknown Key: devices/1/device_id"},
       [](const MOXBackend& b) {
         // Only the first device and its first core are read. Keys of later entries are warned
         // about and never reach the settings, so both ids keep their default 0.
         EXPECT_EQ(dev(b).deviceId, 0);
         EXPECT_EQ(core(b).coreId, 0);
       }},
      {"signed protection domain",
       "{" + device(R"("pd_session": "signed")") + "}",
       true,
       {},
       [](const MOXBackend& b) {
         // pd_session keeps its text, and signedPd is set only for "signed".
         EXPECT_TRUE(dev(b).signedPd);
         EXPECT_EQ(dev(b).pdSession, "signed");
       }},
      {"unsigned protection domain",
       "{" + device(R"("pd_session": "unsigned")") + "}",
       true,
       {},
       [](const MOXBackend& b) { EXPECT_FALSE(dev(b).signedPd); }},
      {"another protection domain is refused",
       "{" + device(R"("pd_session": "shared")") + "}",
       false,
       {R"(Backend config file {file} rejected: Value of key (devices/0/pd_session) is not signed or unsigned: "shared")"},
       [](const MOXBackend& b) {
         // After a refused pd_session, pdSession is still empty and signedPd is still false.
         EXPECT_FALSE(dev(b).signedPd);
         EXPECT_EQ(dev(b).pdSession, "");
       }},
  });
}

TEST_F(MOXBackendConfigTest, DspArchitecture) {
  // The table shows the rule. A lowercase v followed by a positive number is accepted, and
  // characters after the digits are ignored, so "v7x" reads 7. An empty text succeeds but leaves
  // 25. "x31", "V31", "v0", "v-3", "v", "vx" and "v99999999999" are refused.
  struct ArchCase {
    const char* text;
    int32_t arch;  // from a previous v25
    bool valid;
  };
  // clang-format off
  const ArchCase cases[] = {
      {"v24", 24, true}, {"v29", 29, true}, {"v31", 31, true}, {"v7x", 7, true}, {"", 25, true},
      {"x31", 25, false}, {"v0", 25, false}, {"v", 25, false}, {"vx", 25, false}, {"V31", 25, false},
      {"v-3", 25, false}, {"v99999999999", 25, false},
  };
  // clang-format on
  for (const ArchCase& c : cases) {
    SCOPED_TRACE(c.text);
    CapturedLog::lines().clear();
    MOXBackend backend;
    // The first file sets 25, so a refused or empty value in the second file shows up as that
    // earlier value rather than a default.
    ASSERT_TRUE(backend.loadConfig(m_dir.writeText("arch.json", R"({"devices": [{"dsp_arch": "v25"}]})")));
    // The text under test in a second file, read by the same object: an
    // invalid one is refused and leaves the earlier value.
    const std::string path =
        m_dir.writeText("arch2.json", std::string(R"({"devices": [{"dsp_arch": ")") + c.text + "\"}]}");
    EXPECT_EQ(backend.loadConfig(path), c.valid);
    EXPECT_EQ(backend.deviceSettings().dspArch, c.arch);
    // The rejection line must appear exactly when the text is invalid. It quotes the text as
    // given.
    EXPECT_EQ(CapturedLog::contains("Backend config file " + path +
                                    " rejected: Value of key (devices/0/dsp_arch) is not v and an architecture "
                                    "number: \"" +
                                    c.text + "\""),
              !c.valid)
        << CapturedLog::all();
    // The log is cleared only before the first load, so in refused cases the "Value: 25" line can
    // come from the first file.
    EXPECT_TRUE(CapturedLog::contains("Key: dsp_arch, Value: " + std::to_string(c.arch), UME_LOG_LEVEL_INFO))
        << CapturedLog::all();
  }
}

TEST_F(MOXBackendConfigTest, PerfProfileAndCustomDcvs) {
  // substr(1, size - 2) drops the outer braces of dcvsBlock, so its "custom" member sits beside
  // perf_profile inside one core object.
  const std::string customCore = R"("perf_profile": "custom", )" + dcvsBlock().substr(1, dcvsBlock().size() - 2);
  // Order and consistency are checked. The custom object must come after perf_profile "custom" and
  // goes with no other profile. The custom profile needs a custom object, but that object may lack
  // dcvsControl. A bad DCVS name logs "Invalid argument" as well as the rejection with its full
  // key path.
  run({
      {"burst by its name",
       "{" + device("", R"("perf_profile": "burst")") + "}",
       true,
       {},
       [](const MOXBackend& b) { EXPECT_EQ(core(b).perfProfile, tools::netrun::PERF_PROFILE_BURST); }},
      {"names are case-sensitive",
       "{" + device("", R"("perf_profile": "Burst")") + "}",
       false,
       {R"(Backend config file {file} rejected: Value of key (devices/0/cores/0/perf_profile) is not a performance profile name: "Burst")"},
       [](const MOXBackend& b) { EXPECT_EQ(core(b).perfProfile, tools::netrun::PERF_PROFILE_HIGH_PERFORMANCE); }},
      {"the unnamed code 11 has no name",
       "{" + device("", R"("perf_profile": "")") + "}",
       false,
       {R"(Backend config file {file} rejected: Value of key (devices/0/cores/0/perf_profile) is not a performance profile name: "")"},
       nullptr},
      {"custom with every DCVS value",
       "{" + device("", customCore) + "}",
       true,
       {},
       [](const MOXBackend& b) {
         // The custom object sets customConfigured. Each corner name in dcvsBlock is read into the
         // start or done field of its own pair.
         EXPECT_EQ(core(b).perfProfile, tools::netrun::PERF_PROFILE_CUSTOM);
         EXPECT_TRUE(core(b).customConfigured);
         const DcvsControlSettings& d = core(b).dcvsControl;
         EXPECT_TRUE(d.enableDcvs);
         // Each name maps to the code asserted. DUTY_CYCLE_MODE reads 0x20 and the bus target's
         // start, VCORNER_TURBO, reads 0x80. A bare "TURBO" is refused in a later case, so names
         // must match in full.
         EXPECT_EQ(d.powerMode, 0x20u);
         EXPECT_EQ(d.sleepLatencyMs, 250);
         EXPECT_EQ(d.sleepDisableMs, 3);
         EXPECT_EQ(d.busVoltageCornerMin.start, 0x30u);
         EXPECT_EQ(d.busVoltageCornerMin.done, 0x10u);
         EXPECT_EQ(d.busVoltageCornerTarget.start, 0x80u);
         EXPECT_EQ(d.busVoltageCornerTarget.done, 0x40u);
         EXPECT_EQ(d.busVoltageCornerMax.start, 0xA0u);
         EXPECT_EQ(d.busVoltageCornerMax.done, 0x60u);
         EXPECT_EQ(d.coreVoltageCornerMin.start, 0x20u);
         EXPECT_EQ(d.coreVoltageCornerMin.done, 0x50u);
         EXPECT_EQ(d.coreVoltageCornerTarget.start, 0x90u);
         EXPECT_EQ(d.coreVoltageCornerTarget.done, 0x70u);
         EXPECT_EQ(d.coreVoltageCornerMax.start, 0x93u);
         EXPECT_EQ(d.coreVoltageCornerMax.done, 0x92u);
       }},
      {"an unknown power-mode name is refused",
       "{" +
           device("", R"("perf_profile": "custom", )" +
                          dcvsBlock("TURBO", "FAST").substr(1, dcvsBlock("TURBO", "FAST").size() - 2)) +
           "}",
       false,
       {"Invalid argument : FAST",
        R"(Backend config file {file} rejected: Value of key (devices/0/cores/0/custom/dcvsControl/powerMode) is not a power mode name: "FAST")"},
       nullptr},
      {"an unknown corner name is refused",
       "{" + device("", R"("perf_profile": "custom", )" + dcvsBlock("TURBO").substr(1, dcvsBlock("TURBO").size() - 2)) +
           "}",
       false,
       {"Invalid argument : TURBO",
        R"(Backend config file {file} rejected: Value of key (devices/0/cores/0/custom/dcvsControl/busVoltageCornerTargetMv/start) is not a voltage corner name: "TURBO")"},
       nullptr},
      {"custom parameters before the custom profile",
       "{" + device("", dcvsBlock().substr(1, dcvsBlock().size() - 2) + R"(, "perf_profile": "custom")") + "}",
       false,
       {"Please choose perf_profile as custom along with custom parameters in backend config file"},
       nullptr},
      {"custom parameters with another profile",
       "{" + device("", R"("perf_profile": "burst", )" + dcvsBlock().substr(1, dcvsBlock().size() - 2)) + "}",
       false,
       {"Please choose perf_profile as custom along with custom parameters in backend config file"},
       nullptr},
      {"the custom profile without parameters",
       "{" + device("", R"("perf_profile": "custom")") + "}",
       false,
       {"Please provide custom parameters in backend config file along with custom perf profile."},
       nullptr},
      {"a custom object without dcvsControl still counts as configured",
       "{" + device("", R"("perf_profile": "custom", "custom": {"other": 1})") + "}",
       true,
       {},
       [](const MOXBackend& b) {
         EXPECT_TRUE(core(b).customConfigured);
         // With no dcvsControl key, the DCVS values stay at the zero they start with.
         EXPECT_EQ(core(b).dcvsControl.powerMode, 0u) << "values no key set start at 0";
       }},
  });
}

TEST_F(MOXBackendConfigTest, NullContextVotingOnlyOnV24) {
  // A client context may be turned off only with dsp_arch v24. The refusal is an error, and with
  // use_client_context true any architecture loads.
  const std::string nullContext =
      "Support for null context voting on MOX is only supported on v24. Currently using DSP arch v25. Use "
      "\"dsp_arch\":\"v24\" along with use_client_context as true in config .json";
  run({
      {"v25 without a client context",
       "{" + device(R"("dsp_arch": "v25", "use_client_context": false)") + "}",
       false,
       {nullContext},
       nullptr},
      {"v24 without a client context",
       "{" + device(R"("dsp_arch": "v24", "use_client_context": false)") + "}",
       true,
       {},
       [](const MOXBackend& b) { EXPECT_FALSE(dev(b).useClientContext); }},
      {"v25 with a client context",
       "{" + device(R"("dsp_arch": "v25", "use_client_context": true)") + "}",
       true,
       {},
       nullptr},
  });
}

TEST_F(MOXBackendConfigTest, ContextKeysAndValuesOfTheWrongType) {
  run({
      {"group 0 starts a new group",
       R"({"context": {"weight_sharing_enabled": true, "group_id": 0, "max_spill_fill_buffer_for_group": 4096}})",
       true,
       {},
       [](const MOXBackend& b) {
         EXPECT_TRUE(b.contextSettings().weightSharingEnabled);
         // group_id 0 sets newGroup, while any other id, such as 4 in the next case, joins a group
         // with newGroup false.
         EXPECT_TRUE(b.contextSettings().newGroup);
         EXPECT_EQ(b.contextSettings().groupId, 0u);
         EXPECT_EQ(b.contextSettings().maxSpillFillBufferForGroup, 4096u);
         // With no file_read_memory_budget_in_mb key, the budget stays marked unset.
         EXPECT_FALSE(b.contextSettings().fileReadMemoryBudgetSet);
       }},
      {"group 4 joins it",
       R"({"context": {"group_id": 4}})",
       true,
       {},
       [](const MOXBackend& b) {
         EXPECT_FALSE(b.contextSettings().newGroup);
         EXPECT_EQ(b.contextSettings().groupId, 4u);
       }},
      {"an unknown top-level key", R"({"colour": "red"})", true, {"warn: Unknown Key: colour"}, nullptr},
  });
}

// A value the schema leaves open but whose key reads another type ends the
// reading with the getter's message.
TEST_F(MOXBackendConfigTest, AValueOfAnotherTypeEndsTheReading) {
  MOXBackend backend;
  const std::string path = m_dir.writeText("typed.json", R"({"memory": {"mem_type": 1}})");
  // The number 1 passes the schema for mem_type, but reading it as a string fails, and that ends
  // the load with false.
  EXPECT_FALSE(backend.loadConfig(path));
  // This message names the key path and the expected type but quotes no value, unlike the value
  // checks in the other tests.
  EXPECT_TRUE(CapturedLog::contains("Backend config file " + path +
                                    " rejected: Value of key (memory/mem_type) is not a string"))
      << CapturedLog::all();
}

}  // namespace
}  // namespace ume::mox
