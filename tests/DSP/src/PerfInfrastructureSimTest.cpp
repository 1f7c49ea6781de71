// Performance votes through the simulated signal processor: power config
// ids, the settings block as the skeleton decodes it, validation that sends
// nothing, the latency control in the RPC library, reset recovery and the
// skeleton's own status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/PerfInfrastructure.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::Bytes;
using test::readSimLog;
using test::SharedLog;

const DspPerfInfrastructure& table() {
  UmeDevice_Infrastructure_t infrastructure = nullptr;
  EXPECT_EQ(getPerfInfrastructure(&infrastructure), 0u);
  return *static_cast<const DspPerfInfrastructure*>(infrastructure);
}

// A null-terminated list of config records.
template <typename Config>
struct ConfigList {
  explicit ConfigList(std::vector<Config> values) : configs(std::move(values)) {
    for (const Config& config : configs) pointers.push_back(&config);
    pointers.push_back(nullptr);
  }
  const Config** get() { return pointers.data(); }
  std::vector<Config> configs;
  std::vector<const Config*> pointers;
};
using PowerList = ConfigList<DspPerfInfraPowerConfig>;
using MemoryList = ConfigList<DspPerfInfraMemoryConfig>;
using ThreadList = ConfigList<DspPerfInfraThreadConfig>;

// The settings blocks of the perf records the skeleton received, decoded
// by the skeleton's own decoder.
std::vector<std::vector<uint32_t>> sentBlocks(uint32_t tag) {
  std::vector<std::vector<uint32_t>> blocks;
  for (const auto& request : readSimLog().requests) {
    if (request.tag != tag) continue;
    const dspskel::ByteView settings =
        dspskel::decodePerfRecord(dspskel::ByteView(request.input.data(), request.input.size()), tag);
    std::vector<uint32_t> words;
    for (size_t offset = 0; offset < settings.size(); offset += 4) words.push_back(settings.u32(offset, "word"));
    blocks.push_back(words);
  }
  return blocks;
}

class PerfInfrastructureSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    DspSim_reset();
    // The cases read what reached the simulator from its request log.
    DspSim_setRecording(1);
    setLibraryDirectorySource(&test::libraryDirectory);
    setDspSocSource(&test::socOf26);
    SharedLog::instance().clear();
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
  }
  void TearDown() override {
    if (m_backend != 0) {
      EXPECT_EQ(api::backendFree(m_backend), UME_SUCCESS);
    }
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
    DspSim_setRecording(0);
  }
  void bringUp() { ASSERT_EQ(api::backendCreate(0, nullptr, &m_backend), UME_SUCCESS); }
  uint32_t newId() {
    uint32_t id = 0;
    EXPECT_EQ(table().createPowerConfigId(&id), 0u);
    return id;
  }

  Ume_BackendHandle_t m_backend = 0;
};

// First in this file: a fresh process issues 1, 2, 3 and never reuses a
// destroyed id.
TEST_F(PerfInfrastructureSimTest, IdsCountUpWithoutReuse) {
  EXPECT_EQ(newId(), 1u);
  EXPECT_EQ(newId(), 2u);
  EXPECT_EQ(table().destroyPowerConfigId(1), kPerfTransportFailure) << "no backend: released all the same";
  EXPECT_EQ(newId(), 3u);
  EXPECT_EQ(isValidPowerConfigId(1), -1);
  EXPECT_EQ(isValidPowerConfigId(2), 0);
  EXPECT_EQ(table().createPowerConfigId(nullptr), kPerfInvalidArgument);
  EXPECT_EQ(getPerfInfrastructure(nullptr), uint32_t{UME_BACKEND_ERROR_INVALID_ARGUMENT});
}

TEST_F(PerfInfrastructureSimTest, BlocksAndFlagsAsTheSkeletonDecodesThem) {
  bringUp();
  const uint32_t id = newId();
  PowerList power({{1, 11}, {5, 48}, {4, 7}, {5, 49}, {11, 100}, {7, 3}});
  ASSERT_EQ(table().setPowerConfig(id, power.get()), 0u);
  PowerList longest({{11, 1000000}});
  ASSERT_EQ(table().setPowerConfig(id, longest.get()), 0u);
  MemoryList memory({{1, 64}, {3, 2}});
  ASSERT_EQ(table().setMemoryConfig(memory.get()), 0u);
  ThreadList threads({{1, 4}});
  ASSERT_EQ(table().setThreadConfig(threads.get()), 0u);
  PowerList empty({});
  ASSERT_EQ(table().setPowerConfig(id, empty.get()), 0u);
  ASSERT_EQ(table().destroyPowerConfigId(id), 0u);

  const auto blocks = sentBlocks(24);
  ASSERT_EQ(blocks.size(), 5u);
  std::vector<uint32_t> expected(24, 0);
  expected[0] = id;
  expected[1] = 11;
  expected[7] = 7;
  expected[8] = expected[9] = expected[10] = 49;  // the later config of an option wins
  expected[14] = expected[15] = expected[16] = 3;
  expected[21] = 100;
  expected[23] = 0x1 | 0x10 | 0xE0 | 0x3800 | 0x100000;
  EXPECT_EQ(blocks[0], expected);
  EXPECT_EQ(blocks[1][21], 1000000u);
  EXPECT_EQ(blocks[2][0], 0u) << "memory settings carry power config id 0";
  EXPECT_EQ(blocks[2][4], 64u);
  EXPECT_EQ(blocks[2][6], 2u);
  EXPECT_EQ(blocks[2][23], 0x8u | 0x10000u);
  EXPECT_EQ(blocks[3][18], 4u);
  EXPECT_EQ(blocks[3][23], 0x20000u);
  EXPECT_EQ(blocks[4],
            std::vector<uint32_t>({id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto destroyed = sentBlocks(25);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0][0], id);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <I> Set performance settings return 0\n"));
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <I> Destroy perf context return 0\n"));
}

TEST_F(PerfInfrastructureSimTest, ValidationFailuresSendNothing) {
  bringUp();
  const uint32_t id = newId();
  const uint32_t unknownId = id + 1000;
  PowerList tooShort({{1, 5}, {11, 99}}), tooLong({{11, 1000001}}), optionZero({{0, 1}}), optionEight({{8, 1}}),
      optionTwelve({{12, 1}}), good({{1, 1}});
  MemoryList memoryFour({{4, 1}});
  ThreadList threadTwo({{2, 1}}), zeroThreads({{1, 0}});
  struct Case {
    const char* label;
    std::function<uint32_t()> call;
    uint32_t status;
    const char* message;
  };
  const Case cases[] = {
      {"timeout 99", [&] { return table().setPowerConfig(id, tooShort.get()); }, 13001,
       "UmeDsp <E> KTU timeout interval must be in the range of 100 microseconds and 1000000 microseconds\n"},
      {"timeout 1000001", [&] { return table().setPowerConfig(id, tooLong.get()); }, 13001,
       "UmeDsp <E> KTU timeout interval must be in the range"},
      {"option 0", [&] { return table().setPowerConfig(id, optionZero.get()); }, 13002,
       "UmeDsp <E> Unsupported perf infra config option\n"},
      {"option 8", [&] { return table().setPowerConfig(id, optionEight.get()); }, 13002,
       "UmeDsp <E> Unsupported perf infra config option\n"},
      {"option 12", [&] { return table().setPowerConfig(id, optionTwelve.get()); }, 13002,
       "UmeDsp <E> Unsupported perf infra config option\n"},
      {"null power list", [&] { return table().setPowerConfig(id, nullptr); }, 13001,
       "UmeDsp <E> Invalid power setting config\n"},
      {"unknown id", [&] { return table().setPowerConfig(unknownId, good.get()); }, 13001,
       "UmeDsp <E> Power config id cannot contain either NULL or invalid powerConfigId ["},
      {"destroy unknown id", [&] { return table().destroyPowerConfigId(unknownId); }, 13001,
       "UmeDsp <E> Power config id cannot contain either NULL or invalid powerConfigId ["},
      {"memory option 4", [&] { return table().setMemoryConfig(memoryFour.get()); }, 13002,
       "UmeDsp <E> Unsupported perf infra memory config option\n"},
      {"null memory list", [&] { return table().setMemoryConfig(nullptr); }, 13001,
       "UmeDsp <E> Invalid memory setting config\n"},
      {"thread option 2", [&] { return table().setThreadConfig(threadTwo.get()); }, 13002,
       "UmeDsp <E> Unsupported perf infra thread config option\n"},
      {"thread count 0", [&] { return table().setThreadConfig(zeroThreads.get()); }, 13002,
       "UmeDsp <E> Invalid number of zpu threads 0\n"},
      {"null thread list", [&] { return table().setThreadConfig(nullptr); }, 13001,
       "UmeDsp <E> Invalid thread setting config\n"},
  };
  const size_t before = readSimLog().requests.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SharedLog::instance().clear();
    EXPECT_EQ(c.call(), c.status);
    EXPECT_TRUE(SharedLog::instance().contains(c.message));
  }
  EXPECT_EQ(readSimLog().requests.size(), before) << "no record went out";
}

TEST_F(PerfInfrastructureSimTest, DefaultPowerConfigIdOnThisSoc) {
  bringUp();
  PowerList good({{2, 9}});
  ASSERT_EQ(table().setPowerConfig(0, good.get()), 0u) << "model 26 has a default perf context";
  EXPECT_EQ(sentBlocks(24).at(0)[0], 0u);
  SharedLog::instance().clear();
  EXPECT_EQ(table().destroyPowerConfigId(0), kPerfInvalidArgument);
  EXPECT_FALSE(SharedLog::instance().contains("UmeDsp <E>")) << "no message for the default id";
}

TEST_F(PerfInfrastructureSimTest, LatencyControlReachesTheRpcLibrary) {
  bringUp();
  const uint32_t id = newId();
  PowerList latency({{9, 250}}), polling({{10, 7}});
  ASSERT_EQ(table().setPowerConfig(id, latency.get()), 0u);
  DspSim_LatencyControl_t last{};
  ASSERT_EQ(DspSim_getLatencyControls(&last), 1u);
  EXPECT_EQ(last.enable, 1u);
  EXPECT_EQ(last.latency, 250u);
  uint64_t handle = 0;
  ASSERT_EQ(platform::transport()->getHandle(&handle), 0u);
  EXPECT_EQ(last.handle, handle);
  ASSERT_EQ(table().setPowerConfig(id, polling.get()), 0u);
  EXPECT_EQ(DspSim_getLatencyControls(nullptr), 1u) << "the polling option needs no request";

  // A failed control does not hold the record back; only the result changes.
  DspSim_failNextHandleControl(-5);
  EXPECT_NE(table().setPowerConfig(id, latency.get()), 0u);
  EXPECT_EQ(sentBlocks(24).size(), 3u);
}

TEST_F(PerfInfrastructureSimTest, ResetIsRecoveredCrashAndSkeletonStatusReported) {
  bringUp();
  const uint32_t id = newId();
  PowerList good({{1, 1}});
  DspSim_FaultRule_t reset{DSPSIM_MATCH_TAG, 24, DSPSIM_FAULT_RESET, 0, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&reset), 0);
  EXPECT_EQ(table().setPowerConfig(id, good.get()), uint32_t{UME_COMMON_ERROR_SYSTEM_COMMUNICATION});
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> CONN Reset\n"));
  const test::SimLog afterReset = readSimLog();
  EXPECT_EQ(afterReset.closes, 1) << "the broken session was closed";
  EXPECT_EQ(afterReset.opens, 2) << "and a new one opened";
  EXPECT_EQ(table().setPowerConfig(id, good.get()), 0u) << "the next vote goes through";

  DspSim_FaultRule_t status{DSPSIM_MATCH_TAG, 24, DSPSIM_FAULT_SKELETON_STATUS, 5, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&status), 0);
  SharedLog::instance().clear();
  EXPECT_EQ(table().setPowerConfig(id, good.get()), 5u);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Failed to set performance settings: res 5\n"));
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Failed to set power settings\n"));

  DspSim_FaultRule_t destroyStatus{DSPSIM_MATCH_TAG, 25, DSPSIM_FAULT_SKELETON_STATUS, 9, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&destroyStatus), 0);
  EXPECT_EQ(table().destroyPowerConfigId(id), kPerfTransportFailure);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Failed to destroy perf context: 9\n"));
  EXPECT_EQ(isValidPowerConfigId(id), -1) << "the id stays released";

  DspSim_FaultRule_t crash{DSPSIM_MATCH_TAG, 24, DSPSIM_FAULT_CRASH, 0, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&crash), 0);
  MemoryList memory({{1, 1}});
  EXPECT_EQ(table().setMemoryConfig(memory.get()), kPerfTransportFailure);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> ZDSP crashed\n"));
}

TEST_F(PerfInfrastructureSimTest, WithoutABackendSettersFailAfterTheirChecks) {
  ThreadList threads({{1, 2}});
  EXPECT_EQ(table().setThreadConfig(threads.get()), kPerfTransportFailure);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Fail to get Dsp Transport Instance\n"));
  ThreadList zero({{1, 0}});
  EXPECT_EQ(table().setThreadConfig(zero.get()), kPerfUnsupported);
}

}  // namespace
}  // namespace ume::dsp
