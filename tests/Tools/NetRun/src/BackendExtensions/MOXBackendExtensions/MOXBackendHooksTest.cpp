// The accelerator extension's hooks: what each does without a performance
// driver, the device, context and graph custom configs with their bytes,
// and how long what they hand out stays theirs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Mox/UmeMoxControl.h"
#include "Platform/NetRun/support/TempDirectory.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"
#include "support/CapturedLog.hpp"

namespace ume::mox {
namespace {

using test::CapturedLog;
using tools::netrun::GraphConfigInfo_t;

// The bytes of a custom config, as 32-bit little-endian words in hex.
std::string words(const void* record, size_t size) {
  // Each byte is written as two hex digits in memory order, with a space before every fourth byte
  // after the first. On a little-endian machine, a 32-bit 2 reads "02000000", and a 12-byte record
  // gives three groups.
  std::string text;
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (size_t b = 0; b < size; ++b) {
    char hex[4];
    // The buffer of 4 holds the two digits and the terminator.
    std::snprintf(hex, sizeof hex, "%02x", bytes[b]);
    text += (b % 4 == 0 && b > 0 ? " " : "") + std::string(hex);
  }
  return text;
}

template <typename Config>
std::vector<std::string> customWords(const Config** configs, uint32_t count, size_t size) {
  std::vector<std::string> all;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(static_cast<uint32_t>(configs[i]->option), 0u) << "wrapped as the custom option";
    all.push_back(words(configs[i]->customConfig, size));
  }
  return all;
}

class MOXBackendHooksTest : public ::testing::Test {
protected:
  // UmeMox_reset runs before and after each test, so a failure armed with UmeMox_failCall cannot
  // carry into another test.
  void SetUp() override {
    ASSERT_TRUE(CapturedLog::install());
    UmeMox_reset();
  }
  void TearDown() override { UmeMox_reset(); }

  void load(MOXBackend& backend, const std::string& json) {
    // The log is cleared after a successful load, so a test's checks see only what its hooks log.
    ASSERT_TRUE(backend.loadConfig(m_dir.writeText("config.json", json))) << CapturedLog::all();
    CapturedLog::lines().clear();
  }

  test::TempDirectory m_dir;
};

struct HookCase {
  const char* label;
  std::function<bool(MOXBackend&)> hook;
  bool result;
  uint32_t level;
  // level is compared only when message is non-null. A null message instead requires an empty log.
  const char* message;  // null: the hook logs nothing
};

TEST_F(MOXBackendHooksTest, WithoutAPerformanceDriver) {
  const UmeBackend_Config_t** backendConfigs = nullptr;
  // count starts at 7 so the check after the loop can show that beforeBackendInitialize never
  // writes it.
  uint32_t count = 7;
  const UmeContext_Config_t** contextConfigs = nullptr;
  const UmeGraph_Config_t** graphConfigs = nullptr;
  GraphConfigInfo_t** graphInfos = nullptr;
  uint32_t outCount = 0;
  // clang-format off
  const std::vector<HookCase> cases = {
      {"beforeBackendInitialize", [&](MOXBackend& b) { return b.beforeBackendInitialize(&backendConfigs, &count); }, true, 0, nullptr},
      {"afterBackendInitialize", [](MOXBackend& b) { return b.afterBackendInitialize(); }, true, 0, nullptr},
      {"beforeBackendTerminate", [](MOXBackend& b) { return b.beforeBackendTerminate(); }, true, 0, nullptr},
      {"afterBackendTerminate", [](MOXBackend& b) { return b.afterBackendTerminate(); }, true, 0, nullptr},
      {"afterFreeDevice", [](MOXBackend& b) { return b.afterFreeDevice(); }, true, 0, nullptr},
      {"beforeContextCreate", [&](MOXBackend& b) { return b.beforeContextCreate(&contextConfigs, &outCount); }, true, UME_LOG_LEVEL_INFO, "PerfDiver not available during before context create"},
      {"beforeCreateFromBinary", [&](MOXBackend& b) { return b.beforeCreateFromBinary(&contextConfigs, &outCount); }, true, UME_LOG_LEVEL_INFO, "PerfDiver not available during before create from binary"},
      {"beforeComposeGraphs", [&](MOXBackend& b) { return b.beforeComposeGraphs(&graphInfos, &outCount); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during before compose graph"},
      {"beforeGraphExecute", [&](MOXBackend& b) { return b.beforeGraphExecute(0, &graphConfigs, &outCount); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during before graph execute"},
      {"afterContextCreate", [](MOXBackend& b) { return b.afterContextCreate(); }, true, UME_LOG_LEVEL_INFO, "PerfDriver not available during after context create"},
      {"afterComposeGraphs", [](MOXBackend& b) { return b.afterComposeGraphs(); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during after compose graph"},
      {"beforeGraphFinalize", [](MOXBackend& b) { return b.beforeGraphFinalize(); }, true, UME_LOG_LEVEL_ERROR, "PerfDriver not available during before graph finalize"},
      {"afterGraphFinalize", [](MOXBackend& b) { return b.afterGraphFinalize(); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during after graph finalize"},
      {"beforeRegisterOpPackages", [](MOXBackend& b) { return b.beforeRegisterOpPackages(); }, true, UME_LOG_LEVEL_INFO, "PerfDiver not available during before register op packages"},
      {"afterRegisterOpPackages", [](MOXBackend& b) { return b.afterRegisterOpPackages(); }, true, UME_LOG_LEVEL_INFO, "PerfDriver not available during after register op packages"},
      {"afterGraphExecute", [](MOXBackend& b) { return b.afterGraphExecute(); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during after graph execute"},
      {"beforeContextFree", [](MOXBackend& b) { return b.beforeContextFree(); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during before context free"},
      {"afterContextFree", [](MOXBackend& b) { return b.afterContextFree(); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during after context free"},
      {"afterCreateFromBinary", [](MOXBackend& b) { return b.afterCreateFromBinary(); }, true, UME_LOG_LEVEL_INFO, "PerfDriver not available during after create from binary"},
      {"beforeFreeDevice", [](MOXBackend& b) { return b.beforeFreeDevice(); }, false, UME_LOG_LEVEL_ERROR, "PerfDriver not available during before free device"},
      {"reservedHookA", [](MOXBackend& b) { return b.reservedHookA(nullptr); }, false, 0, nullptr},
      {"reservedHookD", [](MOXBackend& b) { return b.reservedHookD(); }, false, 0, nullptr},
  };
  // clang-format on
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each hook runs on a fresh, never-initialized backend, so none has a performance driver. Most
    // failing hooks log at error level and most succeeding ones at info, but beforeGraphFinalize
    // returns true while logging an error.
    MOXBackend backend;
    CapturedLog::lines().clear();
    EXPECT_EQ(c.hook(backend), c.result);
    if (c.message == nullptr) {
      EXPECT_TRUE(CapturedLog::lines().empty()) << CapturedLog::all();
    } else {
      // Messages are matched exactly as the hooks log them.
      EXPECT_TRUE(CapturedLog::contains(c.message, c.level)) << CapturedLog::all();
    }
  }
  EXPECT_EQ(backendConfigs, nullptr);
  EXPECT_EQ(count, 7u) << "beforeBackendInitialize writes no output";
}

TEST_F(MOXBackendHooksTest, DeviceConfigsAndThePerformanceDriver) {
  // The backend library is opened here so initialize can bind to it. It is closed only after the
  // backend's scope ends, so the destructor runs while the library is still loaded.
  void* library = dlopen(UME_MOX_BACKEND, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  {
    MOXBackend backend;
    load(backend, R"({"devices": [{"device_id": 3, "dsp_arch": "v25", "pd_session": "signed",
                                   "cores": [{"perf_profile": "burst"}]}]})");
    // Null output pointers are refused with an error line, before any config is built.
    EXPECT_FALSE(backend.beforeCreateDevice(nullptr, nullptr));
    EXPECT_TRUE(CapturedLog::contains("Invalid device config args")) << CapturedLog::all();
    const UmeDevice_Config_t** configs = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(backend.beforeCreateDevice(&configs, &count));
    ASSERT_EQ(count, 2u);
    // Each record is 12 bytes. The device_id 3 is the second word of both records, and 0x19 in the
    // second record equals the 25 of dsp_arch v25.
    EXPECT_EQ(customWords(configs, count, sizeof(MoxDeviceCustomConfig)),
              (std::vector<std::string>{"02000000 03000000 01000000", "01000000 03000000 19000000"}));

    // Binding to the backend library gives the extension its driver. From here on, hooks that
    // failed in the driverless test succeed.
    ASSERT_TRUE(backend.initialize(library));
    EXPECT_TRUE(backend.afterCreateDevice()) << CapturedLog::all();
    // The RPC info line is logged on this path too, as it is in every failure case of the next
    // test.
    EXPECT_TRUE(CapturedLog::contains("Windows not support RPC control latency and Polling", UME_LOG_LEVEL_INFO));
    // With a driver the events are reported and the hooks succeed.
    EXPECT_TRUE(backend.afterGraphFinalize());
    EXPECT_TRUE(backend.beforeContextFree());
    EXPECT_TRUE(backend.beforeFreeDevice());

    // The next device's configs start from nothing.
    ASSERT_TRUE(backend.beforeCreateDevice(&configs, &count));
    EXPECT_EQ(count, 2u);
  }
  dlclose(library);
}

struct DeviceFailureCase {
  const char* label;
  bool bind;             // initialize with the backend library first
  // The named call is armed with UmeMox_failCall before afterCreateDevice runs. Only that step
  // fails, and the later steps still run.
  const char* failCall;  // a performance-infrastructure call that fails, or null
  std::vector<const char*> errors;
};

// Every failure of afterCreateDevice is reported, and the steps after it
// still run.
TEST_F(MOXBackendHooksTest, AfterCreateDeviceReportsEachFailure) {
  void* library = dlopen(UME_MOX_BACKEND, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // clang-format off
  const std::vector<DeviceFailureCase> cases = {
      {"not bound to a backend", false, nullptr,
       {"MOXDevicePerfDriver initialization failed", "Creating PowerConfigId failed for device 0 and core 0",
        "Setting memory config failed for device 0 and core 0"}},
      {"no power config id", true, "createPowerConfigId", {"Creating PowerConfigId failed for device 0 and core 0"}},
      {"no memory config", true, "setMemoryConfig", {"Setting memory config failed for device 0 and core 0"}},
  };
  // clang-format on
  for (const DeviceFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    UmeMox_reset();
    MOXBackend backend;
    if (c.bind) {
      // Without this binding, driver initialization fails, and the power-config and memory steps
      // each report their own error as well.
      ASSERT_TRUE(backend.initialize(library));
    }
    if (c.failCall != nullptr) {
      ASSERT_EQ(UmeMox_failCall(c.failCall, 1000, 0), 0);
    }
    CapturedLog::clear();
    // afterCreateDevice returns false if any step failed, but it still logs every step's error.
    EXPECT_FALSE(backend.afterCreateDevice());
    for (const char* error : c.errors) EXPECT_TRUE(CapturedLog::contains(error)) << CapturedLog::all();
    EXPECT_TRUE(CapturedLog::contains("Windows not support RPC control latency and Polling", UME_LOG_LEVEL_INFO));
  }

  // A power config id the backend will not destroy: beforeFreeDevice fails,
  // and so does the destructor's second try, with the same message.
  {
    UmeMox_reset();
    MOXBackend backend;
    ASSERT_TRUE(backend.initialize(library));
    // A successful afterCreateDevice creates the power config id that beforeFreeDevice then tries
    // to destroy.
    ASSERT_TRUE(backend.afterCreateDevice()) << CapturedLog::all();
    ASSERT_EQ(UmeMox_failCall("destroyPowerConfigId", 1000, 0), 0);
    CapturedLog::clear();
    EXPECT_FALSE(backend.beforeFreeDevice());
    EXPECT_TRUE(CapturedLog::contains("PerfDriver destroy PowerConfigId failed")) << CapturedLog::all();
    // The failure is armed again before leaving the scope so that the destructor's own destroy
    // attempt also fails.
    ASSERT_EQ(UmeMox_failCall("destroyPowerConfigId", 1000, 0), 0);
    CapturedLog::clear();
  }
  // The log was cleared just before the closing brace, so this line can only come from the
  // destructor.
  EXPECT_TRUE(CapturedLog::contains("PerfDriver destroy PowerConfigId failed")) << CapturedLog::all();
  dlclose(library);
}

TEST_F(MOXBackendHooksTest, ContextConfigsOfEachCreateOnly) {
  MOXBackend backend;
  load(backend, R"({"graphs": {"graph_names": ["g"]},
                    "context": {"weight_sharing_enabled": true, "group_id": 4, "max_spill_fill_buffer_for_group": 4096,
                                "file_read_memory_budget_in_mb": 64}})");
  const UmeContext_Config_t** configs = nullptr;
  uint32_t count = 0;
  EXPECT_TRUE(backend.beforeContextCreate(&configs, &count));
  // A plain create hands out a single 24-byte record, without the group or budget values.
  EXPECT_EQ(customWords(configs, count, sizeof(MoxContextCustomConfig)),
            std::vector<std::string>{"01000000 00000000 01000000 00000000 00000000 00000000"});
  EXPECT_TRUE(backend.afterContextCreate());
  // Two rounds of create-from-binary give identical output, so each call rebuilds its list rather
  // than adding to the previous one.
  for (int create = 0; create < 2; ++create) {
    SCOPED_TRACE(create);
    CapturedLog::lines().clear();
    EXPECT_TRUE(backend.beforeCreateFromBinary(&configs, &count));
    // The two records carry the group id 4 and the spill-fill size 4096, written 00100000 as
    // little-endian 0x1000, and then the budget 64 as 40000000.
    EXPECT_EQ(customWords(configs, count, sizeof(MoxContextCustomConfig)),
              (std::vector<std::string>{"02000000 00000000 04000000 00000000 00100000 00000000",
                                        "03000000 00000000 40000000 00000000 00000000 00000000"}));
    EXPECT_TRUE(CapturedLog::contains("Spill-fill buffer option set as: (0x4, 4096)", UME_LOG_LEVEL_INFO))
        << CapturedLog::all();
    EXPECT_TRUE(backend.afterCreateFromBinary());
  }
}

TEST_F(MOXBackendHooksTest, GraphConfigsPerEntry) {
  MOXBackend backend;
  load(backend, R"({"graphs": [
      {"graph_names": ["named only"]},
      {"graph_names": ["b", "c"], "lvrm_mb": 4, "kwix": 2, "zpu_threads": 3},
      {"graph_names": ["d"], "kwix_weights": 0, "finalize_config": {"x": 1}},
      {"fp16_relaxed_precision": 1}]})");
  GraphConfigInfo_t** infos = nullptr;
  uint32_t count = 0;
  // This fails both because there is no driver and because the fourth entry has no name. Every
  // entry is still processed.
  EXPECT_FALSE(backend.beforeComposeGraphs(&infos, &count)) << "no driver, and an entry without a name";
  EXPECT_TRUE(CapturedLog::contains("A valid 'graph_name' must be specified to configure graph settings."));
  EXPECT_TRUE(CapturedLog::contains("kwix weights unsupported"));
  EXPECT_TRUE(CapturedLog::contains("finalizeConfig unsupported"));
  // Four infos come from b, c, d and the unnamed entry. The entry holding only a name yields no
  // info, since it has nothing to configure.
  ASSERT_EQ(count, 4u);
  EXPECT_STREQ(infos[0]->graphName, "b");
  EXPECT_STREQ(infos[1]->graphName, "c");
  EXPECT_EQ(infos[0]->graphConfigs, infos[1]->graphConfigs) << "two names share one list";
  std::vector<std::string> b;
  // The config list is null-terminated, so it is walked until the first null pointer.
  for (size_t i = 0; infos[0]->graphConfigs[i] != nullptr; ++i) {
    b.push_back(words(infos[0]->graphConfigs[i]->customConfig, sizeof(MoxGraphCustomConfig)));
  }
  // The last of b's three records carries zpu_threads 3 in its third word, the same layout in
  // which 5 appears in the next test.
  EXPECT_EQ(b, (std::vector<std::string>{"03000000 00000000 04000000 00000000", "01000000 00000000 04000000 00000040",
                                         "06000000 00000000 03000000 00000000"}));
  EXPECT_STREQ(infos[2]->graphName, "d");
  // kwix_weights and finalize_config are reported as unsupported, so d gets an info without a
  // config list.
  EXPECT_EQ(infos[2]->graphConfigs, nullptr) << "read, but nothing to hand out";
  EXPECT_STREQ(infos[3]->graphName, "");
  ASSERT_NE(infos[3]->graphConfigs, nullptr);
  // Only the first 16 bytes are compared. fp16_relaxed_precision 1 shows in the third word.
  EXPECT_EQ(words(infos[3]->graphConfigs[0]->customConfig, 16), "02000000 00000000 01000000 00000000");
  EXPECT_FALSE(backend.afterComposeGraphs());

  // The thread count went out with the compose; an execute leaves the
  // outputs as they were.
  const UmeGraph_Config_t** executeConfigs = nullptr;
  uint32_t executeCount = 9;
  // Without a driver this returns false. Because the thread count already went out with the
  // compose, nothing is written to the outputs.
  EXPECT_FALSE(backend.beforeGraphExecute(0, &executeConfigs, &executeCount));
  EXPECT_EQ(executeConfigs, nullptr);
  EXPECT_EQ(executeCount, 9u);
}

// Graphs from a context binary are never composed: their thread count goes
// out with the first execute, once.
TEST_F(MOXBackendHooksTest, ThreadCountOfAnUncomposedGraphGoesOutOnce) {
  MOXBackend backend;
  load(backend, R"({"graphs": [{"graph_names": ["g"], "zpu_threads": 5}]})");
  const UmeGraph_Config_t** configs = nullptr;
  uint32_t count = 0;
  // The return value is not checked because no driver is bound, but the outputs are still written
  // on the first execute.
  backend.beforeGraphExecute(0, &configs, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(words(configs[0]->customConfig, 16), "06000000 00000000 05000000 00000000");
  const UmeGraph_Config_t** again = nullptr;
  uint32_t againCount = 0;
  // The second execute hands out nothing and sets the count to 0, since the thread count has
  // already been sent.
  backend.beforeGraphExecute(0, &again, &againCount);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(againCount, 0u);
  EXPECT_EQ(words(configs[0]->customConfig, 16), "06000000 00000000 05000000 00000000") << "kept until destroyed";
}

}  // namespace
}  // namespace ume::mox
