// The DSP extension against a fake DSP backend library: binding, the keys of
// its configuration file, the configs it hands out, and the performance
// votes each hook sends under each profile.
#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspBackend.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NetRun/support/TempDirectory.hpp"
#include "support/CapturedLog.hpp"
#include "support/FakeDspBackend.h"

namespace ume::dsp {
namespace {

using test::CapturedLog;
using test::TempDirectory;
using namespace tools::netrun;

// Each test gets a reset fake, the fake library loaded afresh, and a new extension logging at INFO
// into CapturedLog.
class DspBackendTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake's settings and journal are shared state that the loaded library reads and writes,
    // so they are reset before anything binds.
    FakeDsp_reset();
    m_library = dlopen(UME_FAKE_DSP_BACKEND, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_extension = std::make_unique<DspBackend>();
    ASSERT_TRUE(m_extension->setupLogging(CapturedLog::callback, UME_LOG_LEVEL_INFO));
    // Lines logged while setting up logging are dropped so tests see only their own output.
    CapturedLog::lines().clear();
  }
  void TearDown() override {
    // The extension is destroyed before dlclose because its destructor can still reach the fake:
    // after a refused destroy it writes "destroy 7" to the journal.
    m_extension.reset();
    if (m_library != nullptr) dlclose(m_library);
  }

  // A fresh extension bound to the fake and configured with this file.
  void bindWithConfig(const std::string& config, PerfProfile profile = PERF_PROFILE_DEFAULT) {
    // Order matters: binding, then the file, then the profile. An empty config passes an empty
    // path instead of writing a file, which the "no file" case shows yields the defaults.
    ASSERT_TRUE(m_extension->initialize(m_library)) << CapturedLog::all();
    ASSERT_TRUE(m_extension->loadConfig(config.empty() ? "" : m_dir.writeText("dsp.json", config)))
        << CapturedLog::all();
    ASSERT_TRUE(m_extension->setPerfProfile(profile));
  }

  // The count includes the trailing null terminator, so the loop stops one short; a count of 2
  // gives one entry. Each real entry must be a CUSTOM option, whose DSP config is copied out by
  // value.
  std::vector<UmeDspBackend_CustomConfig_t> backendEntries(uint32_t* count) {
    const UmeBackend_Config_t** configs = nullptr;
    EXPECT_TRUE(m_extension->beforeBackendInitialize(&configs, count));
    std::vector<UmeDspBackend_CustomConfig_t> entries;
    for (uint32_t i = 0; i + 1 < *count; ++i) {
      EXPECT_EQ(configs[i]->option, UME_BACKEND_CONFIG_OPTION_CUSTOM);
      entries.push_back(*static_cast<const UmeDspBackend_CustomConfig_t*>(configs[i]->customConfig));
    }
    EXPECT_EQ(configs[*count - 1], nullptr) << "the count includes the terminator";
    return entries;
  }

  TempDirectory m_dir;
  void* m_library = nullptr;
  std::unique_ptr<DspBackend> m_extension;
};

// Binding needs API major version 5 with any minor version. It scans providerCount providers for
// the DSP backend id: with backendId 6 and one provider it fails, but with two providers it finds
// the DSP second.
TEST_F(DspBackendTest, BindsToTheFirstDspProviderOfApiMajorVersionFive) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    bool bound;
    const char* error;
  };
  // The lambdas capture this reference, and FakeDsp_reset in the loop restores defaults before
  // each case's arrange runs.
  FakeDsp_Settings_t& fake = *FakeDsp_settings();
  // clang-format off
  const Case cases[] = {
      {"version 5.0", [] {}, true, nullptr},
      {"version 5.7", [&] { fake.apiMinor = 7; }, true, nullptr},
      {"version 4.9", [&] { fake.apiMajor = 4; fake.apiMinor = 9; }, false,
       "Backend version mismatch. Please use version of backend that matchescurrent backend API Definition version."},
      {"version 6.0", [&] { fake.apiMajor = 6; }, false,
       "Backend version mismatch. Please use version of backend that matchescurrent backend API Definition version."},
      {"no provider", [&] { fake.providerCount = 0; }, false, "Unable to find DSP interface provider."},
      {"only another backend", [&] { fake.backendId = 6; }, false, "Unable to find DSP interface provider."},
      {"the DSP second in the list", [&] { fake.backendId = 6; fake.providerCount = 2; }, true, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    FakeDsp_reset();
    c.arrange();
    // A local extension per case keeps a binding from one case out of the next.
    DspBackend extension;
    CapturedLog::lines().clear();
    // Clearing before initialize means the error check sees only this case's binding messages.
    EXPECT_EQ(extension.initialize(m_library), c.bound) << c.label;
    if (c.error != nullptr) {
      EXPECT_TRUE(CapturedLog::contains(c.error)) << c.label << "\n" << CapturedLog::all();
    }
    // A bound extension reaches the fake's infrastructure, an unbound one refuses.
    EXPECT_EQ(extension.afterBackendInitialize(), c.bound) << c.label;
  }

  CapturedLog::lines().clear();
  // A null handle is refused before any symbol lookup.
  EXPECT_FALSE(m_extension->initialize(nullptr));
  EXPECT_TRUE(CapturedLog::contains("backend handle is nullptr")) << CapturedLog::all();
  // libm loads but lacks the backend's symbols, so the refusal message carries dlerror's text.
  void* notABackend = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(notABackend, nullptr);
  EXPECT_FALSE(m_extension->initialize(notABackend));
  EXPECT_TRUE(CapturedLog::contains("Unable to find symbols. dlerror(): can't resolve symbol")) << CapturedLog::all();
  dlclose(notABackend);
}

TEST_F(DspBackendTest, GuardedHooksRefuseUntilInitializeSucceeded) {
  // Major version 4 makes initialize fail, leaving the extension unbound.
  FakeDsp_settings()->apiMajor = 4;
  ASSERT_FALSE(m_extension->initialize(m_library));
  // A burst profile would make the hooks vote if they ran, so the empty journal below shows they
  // stopped at the guard.
  ASSERT_TRUE(m_extension->setPerfProfile(PERF_PROFILE_BURST));
  const std::pair<const char*, std::function<bool()>> hooks[] = {
      {"afterBackendInitialize", [&] { return m_extension->afterBackendInitialize(); }},
      {"beforeGraphFinalize", [&] { return m_extension->beforeGraphFinalize(); }},
      {"afterGraphFinalize", [&] { return m_extension->afterGraphFinalize(); }},
      {"beforeGraphExecute", [&] { return m_extension->beforeGraphExecute(0, nullptr, nullptr); }},
      {"afterGraphExecute", [&] { return m_extension->afterGraphExecute(); }},
      {"beforeBackendTerminate", [&] { return m_extension->beforeBackendTerminate(); }},
  };
  for (const auto& [name, hook] : hooks) {
    CapturedLog::lines().clear();
    EXPECT_FALSE(hook()) << name;
    EXPECT_TRUE(CapturedLog::contains("Please confirm that extension has been initialized successfully")) << name;
  }
  // No create, memory or power entry reached the fake.
  EXPECT_STREQ(FakeDsp_journal(), "") << "nothing reached the backend";
  // The hooks that only hand out configs, and those with nothing to do, work.
  const UmeBackend_Config_t** configs = nullptr;
  uint32_t count = 0;
  // With valid out-pointers this hook succeeds unbound; only null pointers are refused, as the
  // last test shows.
  EXPECT_TRUE(m_extension->beforeBackendInitialize(&configs, &count));
  EXPECT_TRUE(m_extension->beforeContextCreate(nullptr, nullptr));
  EXPECT_TRUE(m_extension->afterContextFree());
  EXPECT_FALSE(m_extension->reservedHookA(nullptr));
  EXPECT_FALSE(m_extension->reservedHookD());
  EXPECT_EQ(m_extension->getBufferAllocator(), nullptr);
  EXPECT_EQ(m_extension->getProfilingLevel(), 0u);
  EXPECT_TRUE(m_extension->acceptSharedObject(std::make_shared<int>(1)));
}

// backendEntries lists the expected option/value pairs in order; encoding is the value every
// graph's list carries; graphNames are the names after rewriting.
struct ConfigCase {
  const char* label;
  const char* config;
  std::vector<UmeDspBackend_CustomConfig_t> backendEntries;
  uint32_t encoding;
  std::vector<std::string> graphNames;
  const char* error;  // an error-level line the reading logs, or null
};

// The default entry is {3,22}. dsp_arch v21 gives 21, v24 and a nested x/dsp_arch leave 22, and
// signed adds {2,1} before the arch entry. "static" encodes as 2, while dynamic or absent gives 1.
// Non-alphanumerics in a name become '_' and a leading digit gains a '_', e.g. "1st" to "_1st".
TEST_F(DspBackendTest, TheConfigurationSetsTheBackendAndGraphConfigs) {
  // clang-format off
  const ConfigCase cases[] = {
      {"no file", "", {{3, 22}}, 1, {}, nullptr},
      {"no keys", "{}", {{3, 22}}, 1, {}, nullptr},
      {"v21", R"({"dsp_arch": "v21"})", {{3, 21}}, 1, {}, nullptr},
      {"v24 keeps the default", R"({"dsp_arch": "v24"})", {{3, 22}}, 1, {}, nullptr},
      {"v21 then v22", R"({"dsp_arch": "v21", "x": {"dsp_arch": "v22"}})", {{3, 21}}, 1, {}, nullptr},
      {"signed", R"({"pd_session": "signed", "dsp_arch": "v21"})", {{2, 1}, {3, 21}}, 1, {}, nullptr},
      {"unsigned", R"({"pd_session": "unsigned"})", {{3, 22}}, 1, {}, nullptr},
      {"static", R"({"encoding": "static"})", {{3, 22}}, 2, {}, nullptr},
      {"dynamic", R"({"encoding": "dynamic"})", {{3, 22}}, 1, {}, nullptr},
      {"graph names", R"({"graph_names": ["my graph-1", "1st"], "soc_id": "sm1", "lvrm_mb": 8})", {{3, 22}}, 1,
       {"my_graph_1", "_1st"}, nullptr},
  };
  // clang-format on
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh extension per case keeps an earlier file's entries and names from carrying over.
    m_extension = std::make_unique<DspBackend>();
    CapturedLog::lines().clear();
    bindWithConfig(c.config);
    EXPECT_EQ(c.error != nullptr, CapturedLog::contains(c.error != nullptr ? c.error : "")) << CapturedLog::all();

    uint32_t count = 0;
    const std::vector<UmeDspBackend_CustomConfig_t> entries = backendEntries(&count);
    // One more than the entries, for the terminator.
    EXPECT_EQ(count, c.backendEntries.size() + 1);
    ASSERT_EQ(entries.size(), c.backendEntries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].option, c.backendEntries[i].option);
      EXPECT_EQ(entries[i].value, c.backendEntries[i].value);
    }

    GraphConfigInfo_t** infos = nullptr;
    // graphs is seeded with 99 so the test sees it overwritten, including with 0 when no names are
    // given.
    uint32_t graphs = 99;
    ASSERT_TRUE(m_extension->beforeComposeGraphs(&infos, &graphs));
    // Unlike the backend list, the graph count has no terminator in it.
    ASSERT_EQ(graphs, c.graphNames.size()) << "no terminator is counted";
    for (uint32_t g = 0; g < graphs; ++g) {
      EXPECT_EQ(infos[g]->graphName, c.graphNames[g]);
      // Every graph gets the same list: the encoding and a null.
      EXPECT_EQ(infos[g]->graphConfigs, infos[0]->graphConfigs);
      const UmeGraph_Config_t* const* list = infos[g]->graphConfigs;
      ASSERT_NE(list[0], nullptr);
      EXPECT_EQ(list[1], nullptr);
      EXPECT_EQ(list[0]->option, UME_GRAPH_CONFIG_OPTION_CUSTOM);
      const auto* encoding = static_cast<const UmeDspGraph_CustomConfig_t*>(list[0]->customConfig);
      EXPECT_EQ(encoding->option, static_cast<uint32_t>(UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING));
      EXPECT_EQ(encoding->value, c.encoding);
    }
    EXPECT_TRUE(m_extension->afterComposeGraphs());
  }
}

TEST_F(DspBackendTest, KeysAreLoggedAsRead) {
  bindWithConfig(R"({"soc_id": "sm1", "lvrm_mb": 8, "dsp_arch": "v21", "memory_grow_size": 4,
                     "pd_session": "signed", "graph_names": ["a b", "c"]})");
  // INFO lines in read order: dsp_arch is logged as the number 21 and pd_session signed as value
  // 1. graph_names is printed after each element with the names so far, already rewritten ("a b"
  // as "a_b").
  const std::vector<std::string> expected = {"Key: soc_id, Value: sm1",
                                             "Key: lvrm_mb, Value: 8",
                                             "Key: dsp_arch, Value: 21",
                                             "Key: memory_grow_size, Value: 4",
                                             "Key: pd_session, Json:signed Value: 1",
                                             "Key graph_names: ",
                                             "  0 : a_b",
                                             "Key graph_names: ",
                                             "  0 : a_b",
                                             "  1 : c",
                                             "Perf Profile: 2"};
  std::vector<std::string> info;
  for (const auto& line : CapturedLog::lines()) {
    // Only INFO lines are compared, so warnings or errors cannot shift the expected order.
    if (line.level == UME_LOG_LEVEL_INFO) info.push_back(line.text);
  }
  EXPECT_EQ(info, expected);
}

TEST_F(DspBackendTest, ValuesOfAnotherTypeAreRefusedNotConverted) {
  ASSERT_TRUE(m_extension->initialize(m_library));
  const struct {
    const char* config;
    const char* error;
  } cases[] = {
      {R"({"lvrm_mb": 1.5})", "Value of key (lvrm_mb) is not convertible to int32_t"},
      {R"({"memory_grow_size": 3000000000})", "Value of key (memory_grow_size) is not convertible to int32_t"},
      {R"({"encoding": 2})", "Value of key (encoding) is not a string"},
      {R"({"graph_names": ["g", 3]})", "Value of key (graph_names/1) is not a string"},
      {R"({"lvrm_mb": "8"})", nullptr},  // the schema's type check
      {"{", nullptr},
  };
  // Every file here makes loadConfig fail; a null error only requires the failure, not a message.
  for (const auto& c : cases) {
    CapturedLog::lines().clear();
    EXPECT_FALSE(m_extension->loadConfig(m_dir.writeText("dsp.json", c.config))) << c.config;
    bool found = c.error == nullptr;
    // found starts true when no message is expected.
    for (const auto& line : CapturedLog::lines()) found = found || line.text.find(c.error) != std::string::npos;
    EXPECT_TRUE(found) << c.config << "\n" << CapturedLog::all();
  }
  CapturedLog::lines().clear();
  // A string where the schema wants an integer fails at validation, before any key is read.
  EXPECT_FALSE(m_extension->loadConfig(m_dir.writeText("dsp.json", R"({"lvrm_mb": "8"})")));
  EXPECT_TRUE(CapturedLog::contains("backend config file schema validate failed")) << CapturedLog::all();
  // A file that does not exist is reported as a parse failure.
  EXPECT_FALSE(m_extension->loadConfig(m_dir.path("missing.json")));
  EXPECT_TRUE(CapturedLog::contains("backend config file parse failed")) << CapturedLog::all();
  // An integral number written as a real is the integer.
  EXPECT_TRUE(m_extension->loadConfig(m_dir.writeText("dsp.json", R"({"lvrm_mb": 8.0})")));
}

// A text the extension has no meaning for ends the reading with one line
// naming the file, the key and the value, as a value of the wrong type does:
// no default is kept in its place.
TEST_F(DspBackendTest, TextsOutsideAKeysNamesAreRefused) {
  ASSERT_TRUE(m_extension->initialize(m_library));
  const struct {
    const char* label;
    const char* config;
    const char* error;  // after "Backend config file <path> rejected: "
  } cases[] = {
      {"encoding", R"({"dsp_arch": "v21", "encoding": "bogus"})",
       R"(Value of key (encoding) is not static or dynamic: "bogus")"},
      {"encoding is case-sensitive", R"({"encoding": "Static"})",
       R"(Value of key (encoding) is not static or dynamic: "Static")"},
      {"protection domain", R"({"pd_session": "Signed"})",
       R"(Value of key (pd_session) is not signed or unsigned: "Signed")"},
      {"a value on one line whatever it holds", R"({"pd_session": "a\nb"})",
       R"(Value of key (pd_session) is not signed or unsigned: "a\nb")"},
  };
  // Each bad text must produce exactly one ERROR line, prefixed with the file path. The value is
  // quoted with escapes, so "a\nb" stays on one line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CapturedLog::lines().clear();
    const std::string path = m_dir.writeText("dsp.json", c.config);
    EXPECT_FALSE(m_extension->loadConfig(path));
    std::vector<std::string> errors;
    for (const auto& line : CapturedLog::lines()) {
      if (line.level == UME_LOG_LEVEL_ERROR) errors.push_back(line.text);
    }
    EXPECT_EQ(errors, std::vector<std::string>{"Backend config file " + path + " rejected: " + c.error});
  }
}

// A key the extension does not read is named in a warning; the reading goes
// on and the keys it knows still count.
TEST_F(DspBackendTest, UnknownKeysAreWarnedAboutAndSkipped) {
  // The nested dsp_arch is warned about by its path x/dsp_arch and not applied, so only v21
  // counts.
  bindWithConfig(R"({"colour": "red", "dsp_arch": "v21", "x": {"dsp_arch": "v22"}})");
  EXPECT_TRUE(CapturedLog::contains("Unknown Key: colour", UME_LOG_LEVEL_WARN)) << CapturedLog::all();
  EXPECT_TRUE(CapturedLog::contains("Unknown Key: x/dsp_arch", UME_LOG_LEVEL_WARN)) << CapturedLog::all();
  uint32_t count = 0;
  const std::vector<UmeDspBackend_CustomConfig_t> entries = backendEntries(&count);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value, 21u);
}

// The lists of the fake's journal, with power config id 7.
const std::string kVoteBalanced = "power 7 {1,0} {2,1000} {4,16} {5,112} {5,112} {5,112}\n";
// kRelease is the releaseVote list; the three mode lists are the two-entry lists that +, - and S
// name.
const std::string kRelease = "power 7 {1,1} {2,2000} {4,4} {5,48} {5,64} {5,64}\n";
const std::string kModeUp = "power 7 {1,0} {4,1}\n";
const std::string kModeDown = "power 7 {1,1} {4,1}\n";
const std::string kSaverDown = "power 7 {1,1} {4,4}\n";

struct ProfileCase {
  PerfProfile profile;
  const char* dspArch;
  std::string vote;  // voteUp's list
  // What the hooks send in this order: afterBackendInitialize,
  // beforeGraphFinalize, afterGraphFinalize, beforeGraphExecute,
  // afterGraphExecute, beforeBackendTerminate; "U" voteUp, "R" releaseVote,
  // "+" modeUp, "-" modeDown, "S" saverDown, "." nothing.
  const char* events[6];
};

// The journal always opens with the power config id's creation and the memory config from
// afterBackendInitialize, then each hook's lists in event order. It ends with terminate's destroy;
// e.g. "U+" appends voteUp and then kModeUp.
std::string expectedJournal(const ProfileCase& c) {
  std::string journal = "create 7\nmemory\n";
  for (const char* event : c.events) {
    for (const char* list = event; *list != '\0'; ++list) {
      switch (*list) {
        case 'U': journal += c.vote; break;
        case 'R': journal += kRelease; break;
        case '+': journal += kModeUp; break;
        case '-': journal += kModeDown; break;
        case 'S': journal += kSaverDown; break;
        default: break;
      }
    }
  }
  return journal + "destroy 7\n";
}

// Builds a voteUp list from a latency and three values; kVoteBalanced equals vote(1000, 0x70,
// 0x70, 0x70), since 0x70 is 112.
std::string vote(uint32_t latency, uint32_t a, uint32_t b, uint32_t c) {
  return "power 7 {1,0} {2," + std::to_string(latency) + "} {4,16} {5," + std::to_string(a) + "} {5," +
         std::to_string(b) + "} {5," + std::to_string(c) + "}\n";
}

// Burst on v21 votes 0x80 where v22 votes 0xA0, so the arch changes the values. Sustained high
// performance and burst send nothing after execute or at terminate, while balanced releases there.
// The default, system settings and unnamed profiles send only create, memory and destroy.
TEST_F(DspBackendTest, EachProfileVotesAsItsTableSays) {
  // clang-format off
  const ProfileCase cases[] = {
      {PERF_PROFILE_LOW_BALANCED, "v22", vote(1000, 0x60, 0x60, 0x60), {"U", "U", "R", "U", "R", "R"}},
      {PERF_PROFILE_BALANCED, "v22", kVoteBalanced, {"U", "U", "R", "U", "R", "R"}},
      {PERF_PROFILE_HIGH_PERFORMANCE, "v22", vote(100, 0x80, 0x80, 0xA0), {"U+", "U+", "R-", "U+", "R-", "R-"}},
      {PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE, "v22", vote(100, 0x80, 0x80, 0xA0),
       {"U+", "U+", "R-", "U+", ".", "."}},
      {PERF_PROFILE_BURST, "v22", vote(40, 0xA0, 0xA0, 0xA0), {"U+", "U+", "R-", "U+", ".", "."}},
      {PERF_PROFILE_BURST, "v21", vote(40, 0x80, 0x80, 0x80), {"U+", "U+", "R-", "U+", ".", "."}},
      {PERF_PROFILE_LOW_POWER_SAVER, "v22", vote(1000, 0x30, 0x30, 0x30), {"U", "U", "S", "U", "S", "S"}},
      {PERF_PROFILE_POWER_SAVER, "v22", vote(1000, 0x40, 0x40, 0x40), {"U", "U", "S", "U", "S", "S"}},
      {PERF_PROFILE_HIGH_POWER_SAVER, "v22", vote(1000, 0x50, 0x50, 0x50), {"U", "U", "S", "U", "S", "S"}},
      {PERF_PROFILE_DEFAULT, "v22", "", {".", ".", ".", ".", ".", "."}},
      {PERF_PROFILE_SYSTEM_SETTINGS, "v22", "", {".", ".", ".", ".", ".", "."}},
      {PERF_PROFILE_UNNAMED, "v21", "", {".", ".", ".", ".", ".", "."}},
  };
  // clang-format on
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.profile) + " " + c.dspArch);
    FakeDsp_reset();
    m_extension = std::make_unique<DspBackend>();
    // The arch comes from the file, so the same profile can be traced under v21 and v22.
    bindWithConfig(std::string(R"({"dsp_arch": ")") + c.dspArch + "\"}", c.profile);
    EXPECT_TRUE(m_extension->afterBackendInitialize());
    EXPECT_TRUE(m_extension->beforeGraphFinalize());
    EXPECT_TRUE(m_extension->afterGraphFinalize());
    EXPECT_TRUE(m_extension->beforeGraphExecute(0, nullptr, nullptr));
    EXPECT_TRUE(m_extension->afterGraphExecute());
    EXPECT_TRUE(m_extension->beforeBackendTerminate());
    EXPECT_EQ(FakeDsp_journal(), expectedJournal(c));
    m_extension.reset();
    // A destroy that succeeded in beforeBackendTerminate leaves the destructor nothing to send.
    EXPECT_EQ(FakeDsp_journal(), expectedJournal(c)) << "the id is not destroyed twice";
  }
}

TEST_F(DspBackendTest, ProfilesWithoutVotesAndStatesWithoutLists) {
  // Profile 6 has no vote table, but afterBackendInitialize still succeeds with it.
  bindWithConfig("", static_cast<PerfProfile>(6));
  ASSERT_TRUE(m_extension->afterBackendInitialize()) << "the first vote's failure does not count";
  CapturedLog::lines().clear();
  EXPECT_FALSE(m_extension->beforeGraphFinalize());
  EXPECT_TRUE(CapturedLog::contains("Invalid performance profile 6")) << CapturedLog::all();
  // 12, 13 and -1 are likewise unknown, and the hook fails with the profile's number in the
  // message.
  for (int32_t profile : {12, 13, -1}) {
    m_extension->setPerfProfile(static_cast<PerfProfile>(profile));
    CapturedLog::lines().clear();
    EXPECT_FALSE(m_extension->afterGraphExecute());
    EXPECT_TRUE(CapturedLog::contains("Invalid performance profile " + std::to_string(profile)));
  }
  const struct {
    PerfProfile profile;
    const char* message;
  } groups[] = {
      {PERF_PROFILE_BALANCED, "Balanced profile update invalid graph state 16"},
      {PERF_PROFILE_HIGH_PERFORMANCE, "High Performance profile update invalid graph state 16"},
      {PERF_PROFILE_BURST, "Sustained High Performance profile update invalid graph state 16"},
      {PERF_PROFILE_POWER_SAVER, "Power Saver profile update invalid graph state 16"},
  };
  for (const auto& g : groups) {
    m_extension->setPerfProfile(g.profile);
    CapturedLog::lines().clear();
    // GRAPH_DEINIT_START, logged as state 16, has no list in any profile group. Burst reports
    // under the sustained high performance message, so it shares that group's table.
    EXPECT_FALSE(m_extension->perfStateUpdate(GRAPH_DEINIT_START)) << g.message;
    EXPECT_TRUE(CapturedLog::contains(g.message)) << CapturedLog::all();
  }
  m_extension->setPerfProfile(PERF_PROFILE_DEFAULT);
  // The default profile accepts any state without sending, so the journal holds only create and
  // memory.
  EXPECT_TRUE(m_extension->perfStateUpdate(GRAPH_DEINIT_START));
  EXPECT_STREQ(FakeDsp_journal(), "create 7\nmemory\n");
}

TEST_F(DspBackendTest, TheMemoryConfigCarriesTheSizesThatAreSet) {
  const struct {
    const char* config;
    const char* journal;
  } cases[] = {
      {R"({"lvrm_mb": 0, "memory_grow_size": 0})", "create 7\nmemory\n"},
      {R"({"lvrm_mb": 8, "memory_grow_size": 4})", "create 7\nmemory {1,4} {2,8}\n"},
      {R"({"lvrm_mb": 8, "memory_grow_size": -1})", "create 7\nmemory {2,8}\n"},
      {R"({"lvrm_mb": -2, "memory_grow_size": 1})", "create 7\nmemory {1,1}\n"},
  };
  for (const auto& c : cases) {
    // The old extension is destroyed before the journal reset, so anything its destructor writes
    // does not leak into the next case.
    m_extension.reset();
    FakeDsp_reset();
    m_extension = std::make_unique<DspBackend>();
    bindWithConfig(c.config);
    EXPECT_TRUE(m_extension->afterBackendInitialize());
    EXPECT_STREQ(FakeDsp_journal(), c.journal) << c.config;
  }
}

TEST_F(DspBackendTest, WhatTheInfrastructureRefusesIsLoggedAndVotingGoesOn) {
  FakeDsp_Settings_t& fake = *FakeDsp_settings();
  bindWithConfig("", PERF_PROFILE_HIGH_PERFORMANCE);
  // Non-zero statuses from the fake are logged, not treated as failures: the memory status at
  // INFO, with afterBackendInitialize still true.
  fake.powerStatus = 13003;
  fake.memoryStatus = 13002;
  EXPECT_TRUE(m_extension->afterBackendInitialize());
  EXPECT_TRUE(CapturedLog::contains("Dsp Perf Infra set memory config return [13002]", UME_LOG_LEVEL_INFO));
  CapturedLog::lines().clear();
  EXPECT_TRUE(m_extension->beforeGraphFinalize());
  EXPECT_TRUE(CapturedLog::contains("Dsp Perf Infra set power config return: [13003]")) << CapturedLog::all();
  // Both lists went out although the first was refused.
  const std::string journal = FakeDsp_journal();
  // The journal ends in kModeUp, so the mode list went out after the refused vote.
  EXPECT_EQ(journal.substr(journal.size() - kModeUp.size()), kModeUp);

  // Without setPowerConfig a vote fails and its second list is not sent.
  fake.noSetPowerConfig = 1;
  CapturedLog::lines().clear();
  // The vote stops at the missing function with a single log line, and the mode list is not
  // attempted.
  EXPECT_FALSE(m_extension->afterGraphFinalize());
  EXPECT_TRUE(CapturedLog::contains("dspPerfInfra->setPowerConfig is nullptr")) << CapturedLog::all();
  EXPECT_EQ(CapturedLog::lines().size(), 1u) << CapturedLog::all();
  fake.noSetPowerConfig = 0;

  // Without an infrastructure nothing can be sent.
  fake.infrastructureStatus = 4004;
  CapturedLog::lines().clear();
  // With the infrastructure refused, any hook that would send fails. Terminate also reports that
  // the power config id could not be destroyed.
  EXPECT_FALSE(m_extension->afterGraphExecute());
  EXPECT_TRUE(CapturedLog::contains("perfInfra is nullptr")) << CapturedLog::all();
  CapturedLog::lines().clear();
  EXPECT_FALSE(m_extension->beforeBackendTerminate());
  EXPECT_TRUE(CapturedLog::contains("dspPerfInfra is nullptr")) << CapturedLog::all();
  EXPECT_TRUE(CapturedLog::contains("PerfDriver destroy PowerConfigId failed")) << CapturedLog::all();

  // The destroy refused: the hook fails and the destructor tries again.
  fake.infrastructureStatus = 0;
  fake.destroyStatus = 13001;
  CapturedLog::lines().clear();
  EXPECT_FALSE(m_extension->beforeBackendTerminate());
  EXPECT_TRUE(CapturedLog::contains("Dsp Perf Infra destroy power config return: [13001]")) << CapturedLog::all();
  fake.destroyStatus = 0;
  // The journal length is taken first so only what the destructor writes is compared; after the
  // refused destroy it sends "destroy 7" once more.
  const size_t before = std::string(FakeDsp_journal()).size();
  m_extension.reset();
  EXPECT_EQ(std::string(FakeDsp_journal()).substr(before), "destroy 7\n");
}

TEST_F(DspBackendTest, AfterBackendInitializeFailsWithoutAPowerConfigId) {
  FakeDsp_Settings_t& fake = *FakeDsp_settings();
  bindWithConfig("", PERF_PROFILE_BALANCED);
  fake.createStatus = 13001;
  // A refused creation writes "create failed" to the journal, and the hook fails with two log
  // lines.
  EXPECT_FALSE(m_extension->afterBackendInitialize());
  EXPECT_TRUE(CapturedLog::contains("Dsp Perf Infra createPowerConfigId return failed: [13001]"));
  EXPECT_TRUE(CapturedLog::contains("Can't create power config id"));
  fake.createStatus = 0;
  fake.nullInfrastructure = 1;
  CapturedLog::lines().clear();
  EXPECT_FALSE(m_extension->afterBackendInitialize());
  EXPECT_TRUE(CapturedLog::contains("perfInfra is nullptr")) << CapturedLog::all();
  fake.nullInfrastructure = 0;
  fake.noSetMemoryConfig = 1;
  CapturedLog::lines().clear();
  // The memory step is skipped with a warning, so no memory line appears between "create 7" and
  // the balanced vote.
  EXPECT_TRUE(m_extension->afterBackendInitialize()) << "a memory config failure is only a warning";
  EXPECT_TRUE(CapturedLog::contains("dspPerfInfra->setMemoryConfig is nullptr"));
  EXPECT_TRUE(CapturedLog::contains("set memory config failed", UME_LOG_LEVEL_WARN)) << CapturedLog::all();
  // The attempt with a null infrastructure added nothing to the journal.
  EXPECT_EQ(FakeDsp_journal(), "create failed\ncreate 7\n" + kVoteBalanced);
  DspBackend unbound;
  // Null out-pointers are refused, since unbound with real pointers succeeded earlier.
  EXPECT_TRUE(unbound.beforeBackendInitialize(nullptr, nullptr) == false);
  EXPECT_TRUE(CapturedLog::contains("Invalid backend config args"));
}

}  // namespace
}  // namespace ume::dsp
