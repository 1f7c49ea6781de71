// Backend creation and freeing through the simulated signal processor: the
// control records as the skeleton received them, the platform brought up
// once and taken down by the last backend, and every failure of the start
// leaving nothing behind; op package files checked before any loader sees
// them, here and on the CPU backend. Frees racing other calls:
// BackendLifecycleThreadsSimTest.cpp.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspBackendConfig.h"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/StubLoader.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/NetRun/support/TempDirectory.hpp"
#include "api/UmeError.h"
#include "support/LibraryCopies.hpp"
#include "support/OpHarness.hpp"
#include "support/Watchdog.hpp"

namespace ume::dsp {
namespace {

using test::Bytes;
using test::levelRecord;
using test::libraryDirectory;
using test::readSimLog;
using test::SharedLog;
using test::SimLog;
using test::socOf26;
DspSocInfo unsupportedSoc() { return {false, 26, 1026}; }
DspSocInfo unknownModel() { return {true, 0, 0}; }
DspSocInfo otherModel() { return {true, 25, 1025}; }

struct CustomEntries {
  std::vector<UmeDspBackend_CustomConfig_t> customs;
  std::vector<UmeBackend_Config_t> entries;
  std::vector<const UmeBackend_Config_t*> list;

  explicit CustomEntries(std::vector<UmeDspBackend_CustomConfig_t> values) : customs(std::move(values)) {
    entries.resize(customs.size());
    for (size_t i = 0; i < customs.size(); ++i) {
      entries[i].option = UME_BACKEND_CONFIG_OPTION_CUSTOM;
      entries[i].customConfig = &customs[i];
    }
    for (const UmeBackend_Config_t& entry : entries) list.push_back(&entry);
    list.push_back(nullptr);
  }
  const UmeBackend_Config_t** get() { return list.data(); }
};

class DspBackendSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    DspSim_reset();
    // The cases read what reached the simulator from its request log.
    DspSim_setRecording(1);
    setLibraryDirectorySource(&libraryDirectory);
    setDspSocSource(&socOf26);
    SharedLog::instance().clear();
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
  }
  void TearDown() override {
    for (Ume_BackendHandle_t handle : m_created)
      if (findBackend(handle)) api::backendFree(handle);
    EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
    EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
    EXPECT_FALSE(platform::transport());
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
    DspSim_setRecording(0);
  }

  Ume_ErrorHandle_t create(Ume_BackendHandle_t* handle, const UmeBackend_Config_t** config = nullptr) {
    const Ume_ErrorHandle_t result = api::backendCreate(0, config, handle);
    if (result == UME_SUCCESS) m_created.push_back(*handle);
    return result;
  }

  // Nothing of a refused backend stays behind.
  static void expectNothingLeft() {
    EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
    EXPECT_EQ(registeredBackendCount(), 0u);
    EXPECT_EQ(errorStateUsers(), 0u);
    EXPECT_FALSE(platform::transport());
    EXPECT_FALSE(platform::rpcMemoryOn());
  }

  std::vector<Ume_BackendHandle_t> m_created;
};

const Bytes kTerminateRecord = {8, 0, 0, 0, 13, 0, 0, 0};

TEST_F(DspBackendSimTest, CreateAndFreeSendByteExactControlRecords) {
  CustomEntries config({{0, 0x101}, {2, 1}, {3, 24}});
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend, config.get()), UME_SUCCESS);
  EXPECT_NE(backend, 0u);
  SimLog log = readSimLog();
  ASSERT_EQ(log.tags(), std::vector<uint32_t>({11, 18}));
  // Option bytes are the low bytes of the values; the padding byte is 0.
  EXPECT_EQ(log.requests[0].input, Bytes({16, 0, 0, 0, 11, 0, 0, 0, 1, 0, 1, 0, 24, 0, 0, 0}));
  EXPECT_EQ(log.requests[1].input, levelRecord(UME_LOG_LEVEL_INFO));
  EXPECT_EQ(log.opens, 1);

  ASSERT_EQ(api::backendFree(backend), UME_SUCCESS);
  log = readSimLog();
  ASSERT_EQ(log.tags(), std::vector<uint32_t>({11, 18, 13}));
  EXPECT_EQ(log.requests[2].input, kTerminateRecord);
  EXPECT_EQ(log.closes, 1);
  expectNothingLeft();
  EXPECT_EQ(api::backendFree(backend), UME_BACKEND_ERROR_INVALID_HANDLE);
}

TEST_F(DspBackendSimTest, TwoBackendsShareTheTransportAndOnlyTheLastFreeTerminates) {
  Ume_BackendHandle_t first = 0;
  Ume_BackendHandle_t second = 0;
  ASSERT_EQ(create(&first), UME_SUCCESS);
  ASSERT_EQ(create(&second), UME_SUCCESS);
  EXPECT_NE(first, second);
  SimLog log = readSimLog();
  EXPECT_EQ(log.tags(), std::vector<uint32_t>({11, 18, 11, 18}));
  EXPECT_EQ(log.opens, 1);  // one session for both

  ASSERT_EQ(api::backendFree(first), UME_SUCCESS);
  log = readSimLog();
  EXPECT_EQ(log.tags(), std::vector<uint32_t>({11, 18, 11, 18}));
  EXPECT_EQ(log.closes, 0);
  EXPECT_TRUE(platform::transport());

  ASSERT_EQ(api::backendFree(second), UME_SUCCESS);
  log = readSimLog();
  EXPECT_EQ(log.tags(), std::vector<uint32_t>({11, 18, 11, 18, 13}));
  EXPECT_EQ(log.closes, 1);
  expectNothingLeft();
}

TEST_F(DspBackendSimTest, ConfigRefusalsCreateAndSendNothing) {
  Ume_BackendHandle_t live = 0;
  CustomEntries unsignedPd({{2, 0}});
  ASSERT_EQ(create(&live, unsignedPd.get()), UME_SUCCESS);
  const size_t sent = readSimLog().requests.size();

  struct Case {
    std::vector<UmeDspBackend_CustomConfig_t> customs;
    Ume_ErrorHandle_t expected;
  };
  const Case cases[] = {
      {{{2, 1}}, UME_BACKEND_ERROR_INCONSISTENT_CONFIG},  // signed while an unsigned
                                                          // backend lives
      {{{3, 23}}, UME_BACKEND_ERROR_INVALID_ARGUMENT},
      {{{4, 0}}, UME_BACKEND_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    CustomEntries config(c.customs);
    Ume_BackendHandle_t handle = 0x1234;
    EXPECT_EQ(create(&handle, config.get()), c.expected);
    EXPECT_EQ(handle, 0x1234u);
  }
  UmeBackend_Config_t nullCustom{};
  nullCustom.option = UME_BACKEND_CONFIG_OPTION_CUSTOM;
  UmeBackend_Config_t platformEntry{};
  platformEntry.option = UME_BACKEND_CONFIG_OPTION_PLATFORM;
  const UmeBackend_Config_t* nullList[] = {&nullCustom, nullptr};
  const UmeBackend_Config_t* platformList[] = {&platformEntry, nullptr};
  // An option word above every enum's 0x7FFFFFFF, read as the word stored.
  UmeBackend_Config_t foreignEntry{};
  const uint32_t foreignWord = 0x80000000u;
  std::memcpy(&foreignEntry.option, &foreignWord, sizeof foreignWord);
  const UmeBackend_Config_t* foreignList[] = {&foreignEntry, nullptr};
  Ume_BackendHandle_t handle = 0;
  EXPECT_EQ(create(&handle, nullList), UME_BACKEND_ERROR_INCONSISTENT_CONFIG);
  EXPECT_EQ(create(&handle, platformList), UME_BACKEND_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(create(&handle, foreignList), UME_BACKEND_ERROR_NOT_SUPPORTED);
  // The live backend's handle in the out variable is refused.
  handle = live;
  EXPECT_EQ(create(&handle), UME_BACKEND_ERROR_INVALID_HANDLE);
  // A null out-pointer is refused instead of written through.
  EXPECT_EQ(api::backendCreate(0, nullptr, nullptr), UME_BACKEND_ERROR_INVALID_ARGUMENT);

  EXPECT_EQ(readSimLog().requests.size(), sent);
  EXPECT_EQ(BackendLifecycle::instance().clientCount(), 1u);
  EXPECT_EQ(registeredBackendCount(), 1u);

  CustomEntries arch22({{2, 0}, {3, 22}});
  Ume_BackendHandle_t withArch = 0;
  ASSERT_EQ(create(&withArch, arch22.get()), UME_SUCCESS);
  EXPECT_EQ(readSimLog().requests[sent].input, Bytes({16, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0}));
}

struct InitFailureCase {
  const char* label;
  DspSocSourceFn soc;
  void (*arrange)();
  Ume_ErrorHandle_t expected;
  std::vector<uint32_t> tagsSent;
};

class DspBackendInitFailure : public DspBackendSimTest, public ::testing::WithParamInterface<InitFailureCase> {};

void faultOnTag(uint32_t tag, DspSim_FaultAction_t action, uint32_t status = 0) {
  DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, tag, action, status, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
}

TEST_P(DspBackendInitFailure, HandsOutNothingAndLeavesNothingBehind) {
  const InitFailureCase& c = GetParam();
  setDspSocSource(c.soc);
  c.arrange();
  Ume_BackendHandle_t handle = 0;
  EXPECT_EQ(create(&handle), c.expected);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(readSimLog().tags(), c.tagsSent);
  expectNothingLeft();

  // The platform starts cleanly afterwards.
  setDspSocSource(&socOf26);
  DspSim_reset();
  ASSERT_EQ(create(&handle), UME_SUCCESS);
  ASSERT_EQ(api::backendFree(handle), UME_SUCCESS);
  EXPECT_EQ(readSimLog().tags(), std::vector<uint32_t>({11, 18, 13}));
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DspBackendInitFailure,
    ::testing::Values(
        InitFailureCase{"UnsupportedSoc", &unsupportedSoc, [] {}, UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED, {}},
        InitFailureCase{"UnknownModel", &unknownModel, [] {}, UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED, {}},
        InitFailureCase{"OtherModel", &otherModel, [] {}, UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED, {}},
        InitFailureCase{"NullFactory",
                        &socOf26,
                        [] { DspSim_failNextStubStep(DSPSIM_STUB_CREATE_TRANSPORT); },
                        UME_COMMON_ERROR_MEM_ALLOC,
                        {}},
        InitFailureCase{"MemoryInitFailure",
                        &socOf26,
                        [] { DspSim_failNextStubStep(DSPSIM_STUB_RPC_MEMORY_INIT); },
                        UME_COMMON_ERROR_MEM_ALLOC,
                        {}},
        // The backend-init record reached (or may have reached) the
        // skeleton: the take-down sends the terminate record.
        InitFailureCase{"CrashOnInit",
                        &socOf26,
                        [] { faultOnTag(11, DSPSIM_FAULT_CRASH); },
                        UME_COMMON_ERROR_SYSTEM_COMMUNICATION,
                        {11, 13}},
        InitFailureCase{"ResetOnInit",
                        &socOf26,
                        [] { faultOnTag(11, DSPSIM_FAULT_RESET); },
                        UME_COMMON_ERROR_SYSTEM_COMMUNICATION,
                        {11, 13}},
        InitFailureCase{
            "SkeletonRefusesInit", &socOf26, [] { faultOnTag(11, DSPSIM_FAULT_SKELETON_STATUS, 9); }, 4, {11, 13}},
        InitFailureCase{"CrashOnLogLevel",
                        &socOf26,
                        [] { faultOnTag(18, DSPSIM_FAULT_CRASH); },
                        UME_COMMON_ERROR_MEM_ALLOC,
                        {11, 18, 13}}),
    [](const ::testing::TestParamInfo<InitFailureCase>& info) { return std::string(info.param.label); });

TEST_F(DspBackendSimTest, AFailedSecondStartLeavesTheLiveBackendAlone) {
  Ume_BackendHandle_t live = 0;
  ASSERT_EQ(create(&live), UME_SUCCESS);
  faultOnTag(11, DSPSIM_FAULT_SKELETON_STATUS, 9);
  Ume_BackendHandle_t refused = 0;
  EXPECT_EQ(create(&refused), 4u);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(BackendLifecycle::instance().clientCount(), 1u);
  EXPECT_EQ(errorStateUsers(), 1u);
  EXPECT_TRUE(platform::transport());
  EXPECT_EQ(readSimLog().tags(), std::vector<uint32_t>({11, 18, 11}));
  ASSERT_EQ(api::backendFree(live), UME_SUCCESS);
  EXPECT_EQ(readSimLog().tags(), std::vector<uint32_t>({11, 18, 11, 13}));
}

TEST_F(DspBackendSimTest, TerminateFailuresAreReportedAndThePlatformGoesDown) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  DspSim_failNextStubStep(DSPSIM_STUB_RPC_MEMORY_DEINIT);
  EXPECT_EQ(api::backendFree(backend), UME_BACKEND_ERROR_TERMINATE_FAILED);
  // Every object of the backend is gone, and so is the session: only the
  // memory the stub would not switch off stays on.
  EXPECT_EQ(registeredBackendCount(), 0u);
  EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
  EXPECT_FALSE(platform::transport());
  EXPECT_FALSE(currentRecordTransport());
  EXPECT_TRUE(platform::rpcMemoryOn());
  // The next backend opens a session of its own on that memory, and its
  // free takes both down.
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  EXPECT_TRUE(platform::transport());
  ASSERT_EQ(api::backendFree(backend), UME_SUCCESS);
  EXPECT_FALSE(platform::transport());
  EXPECT_FALSE(platform::rpcMemoryOn());
  EXPECT_EQ(readSimLog().opens, 2);
}

TEST_F(DspBackendSimTest, EntriesAnswerForTheirHandles) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  UmeBackend_Config_t entry{};
  const UmeBackend_Config_t* list[] = {&entry, nullptr};
  const UmeBackend_Config_t* empty[] = {nullptr};
  entry.option = static_cast<UmeBackend_ConfigOption_t>(7);
  EXPECT_EQ(api::backendSetConfig(backend, list), UME_BACKEND_ERROR_INVALID_CONFIG);
  const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
  std::memcpy(&entry.option, &foreignWord, sizeof foreignWord);
  EXPECT_EQ(api::backendSetConfig(backend, list), UME_BACKEND_ERROR_INVALID_CONFIG);
  entry.option = UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
  EXPECT_EQ(api::backendSetConfig(backend, list), UME_BACKEND_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(api::backendSetConfig(backend, empty), UME_SUCCESS);
  EXPECT_EQ(api::backendSetConfig(0, empty), UME_BACKEND_ERROR_INVALID_HANDLE);

  uint32_t count = 0;
  const UmeBackend_OperationName_t* operations = nullptr;
  EXPECT_EQ(api::backendGetSupportedOperations(backend, &count, &operations), UME_SUCCESS);
  EXPECT_EQ(count, 88u);
  EXPECT_EQ(api::backendGetSupportedOperations(backend, nullptr, &operations), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api::backendGetSupportedOperations(backend + 1, &count, &operations), UME_BACKEND_ERROR_INVALID_HANDLE);

  EXPECT_EQ(api::backendRegisterOpPackage(backend, nullptr, "p", nullptr), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api::backendRegisterOpPackage(0, "/x.so", "p", nullptr), UME_BACKEND_ERROR_INVALID_HANDLE);
  faultOnTag(12, DSPSIM_FAULT_CRASH);
  EXPECT_EQ(api::backendRegisterOpPackage(backend, "/x.so", "p", nullptr), UME_BACKEND_ERROR_CANNOT_INITIALIZE);
  EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
  EXPECT_EQ(api::backendFree(0), UME_BACKEND_ERROR_INVALID_HANDLE);
}

// A graph call still in flight when the last backend goes (a finalize or
// execute racing the free on another thread) gives its shared buffers back
// after the free: the RPC memory stays on until then, since the stub frees
// nothing once it is off. A backend made meanwhile keeps it on.
TEST_F(DspBackendSimTest, BuffersStillInUseAtTheLastFreeAreGivenBackAfterIt) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  for (bool newBackendMeanwhile : {false, true}) {
    SCOPED_TRACE(newBackendMeanwhile ? "a new backend meanwhile" : "no backend meanwhile");
    Ume_BackendHandle_t backend = 0;
    ASSERT_EQ(create(&backend), UME_SUCCESS);
    RpcBuffer inFlight(64);
    ASSERT_TRUE(inFlight);
    ASSERT_EQ(api::backendFree(backend), UME_SUCCESS);
    EXPECT_FALSE(platform::transport());
    EXPECT_TRUE(platform::rpcMemoryOn()) << "on while a buffer is out";
    Ume_BackendHandle_t next = 0;
    if (newBackendMeanwhile) {
      ASSERT_EQ(create(&next), UME_SUCCESS);
    }
    inFlight.reset();
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "the buffer was freed";
    EXPECT_EQ(platform::rpcMemoryOn(), newBackendMeanwhile);
    if (!newBackendMeanwhile) continue;
    // The new backend's own graph runs, and its free switches the memory off.
    Ume_ContextHandle_t context = 0;
    ASSERT_EQ(t.contextCreate(next, 0, nullptr, &context), UME_SUCCESS);
    test::ReluGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "g"));
    ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
    const std::vector<uint8_t> scripted = {5, 6, 7, 8};
    EXPECT_EQ(graph.execute(t, scripted), UME_SUCCESS);
    EXPECT_EQ(graph.lastOutput, scripted);
    ASSERT_EQ(api::backendFree(next), UME_SUCCESS);
    EXPECT_FALSE(platform::rpcMemoryOn());
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
  }
}

// A package file either backend's loader cannot take is refused before the
// loader sees it: a copy cut short (which the loader maps in full, ending
// the process with SIGBUS), a FIFO (whose open waits for a writer) and a text
// file answer UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND at once, and the backend
// that refused it still runs a graph. The whole package registers.
TEST_F(DspBackendSimTest, AnOpPackageFileIsCheckedBeforeItIsLoaded) {
  using namespace ume::test;
  const TempDirectory dir;
  const std::string package = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  const std::string fifo = dir.path("package.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
  struct File {
    std::string label;
    std::string path;
    Ume_ErrorHandle_t status;
  };
  std::vector<File> files;
  for (int percent : {5, 30, 70}) {
    const std::string cut = writeCutShare(package, percent, dir.path(""));
    ASSERT_FALSE(cut.empty()) << package;
    files.push_back({"cut to " + std::to_string(percent) + "%", cut, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND});
  }
  files.push_back({"a FIFO", fifo, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND});
  files.push_back(
      {"a text file", dir.writeText("notes.so", "not a library\n"), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND});
  files.push_back({"the package", package, UME_SUCCESS});
  const UME_INTERFACE_VER_TYPE dsp = makeDspInterfaceTable();
  const struct {
    const char* label;
    const UME_INTERFACE_VER_TYPE* api;
  } backends[] = {{"CPU", cpuApi()}, {"DSP", &dsp}};
  // Relu at zero point 128: what lies below it comes out as it.
  const GraphCase relu{{tensorU8("in", {1, 4}, {100, 128, 200, 50}, 0.5f, -128), outputU8("out", {1, 4}, 0.5f, -128)},
                       {{"relu", "Relu", {}, {"in"}, {"out"}}}};
  RunOptions options;
  options.executions = 1;  // the DSP backend refuses the second's input buffers with slack
  options.opPackageProvider = "TestPkg_interfaceProvider";
  options.runAfterPackageRefusal = true;
  for (const auto& backend : backends) {
    for (const File& file : files) {
      const std::string label = std::string(backend.label) + ", " + file.label;
      SCOPED_TRACE(label);
      options.opPackagePath = file.path;
      const Watchdog watchdog("registering " + label);
      const RunResult run = runGraphOn(backend.api, relu, options);
      EXPECT_EQ(run.status("backendRegisterOpPackage"), file.status) << run.describe();
      for (const auto& [step, status] : run.statuses) {
        if (step != "backendRegisterOpPackage") {
          EXPECT_EQ(status, UME_SUCCESS) << step << "\n" << run.describe();
        }
      }
      EXPECT_EQ(run.output<uint8_t>(0), (std::vector<uint8_t>{128, 128, 200, 128})) << run.describe();
    }
  }
}

}  // namespace
}  // namespace ume::dsp
