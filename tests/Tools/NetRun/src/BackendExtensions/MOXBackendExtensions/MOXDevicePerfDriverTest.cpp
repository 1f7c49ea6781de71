// The performance driver against a fake backend: what each profile sends
// for each event, the sustained and burst hold with the real timer, the
// power config id, the memory config, the matrix-unit timeout and binding.
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXDevicePerfDriver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/interfaces/NetRun/IBackend.hpp"
#include "support/PerfDriverFixture.hpp"

namespace ume::mox {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::fakeMoxPerfBackend;
using test::kFakePowerConfigId;
using namespace tools::netrun;

// Upper bound for waits on the fake's power-call count; a wait returns as soon as the count is
// reached.
constexpr auto kBound = 10s;
// Long enough that the real timer never fires while a test runs.
constexpr uint32_t kNeverWindowUs = 60000000;

// Everything used below (makeDriver, expectRecords, m_module) comes from PerfDriverFixture; this
// class adds nothing.
class MOXDevicePerfDriverTest : public test::PerfDriverFixture {};

// The records of the tables below.
enum class Rec { Up, Release, Minimum, Off, On, DcvsOff, Start, Done };

// Only enableDcvs differs between the table's two custom rows; the Start and Done records expected
// for profile 12 are built from these same settings.
DcvsControlSettings customSettings(bool enableDcvs) {
  DcvsControlSettings settings;
  settings.enableDcvs = enableDcvs;
  settings.sleepLatencyMs = 300;
  settings.sleepDisableMs = 2;
  settings.powerMode = PERF_POWER_MODE_DUTY_CYCLE;
  settings.busVoltageCornerMin = {0x30, 0x20};
  settings.busVoltageCornerTarget = {0x40, 0x20};
  settings.busVoltageCornerMax = {0x50, 0x20};
  settings.coreVoltageCornerMin = {0x60, 0x10};
  settings.coreVoltageCornerTarget = {0x70, 0x10};
  settings.coreVoltageCornerMax = {0x80, 0x10};
  return settings;
}

// Only Rec::Up depends on the profile and reaches the final return, after voteUpRecord has filled
// result; a failed fill is reported by the EXPECT rather than stopping the test.
PerfPowerConfig record(Rec rec, int32_t profile, const DcvsControlSettings& custom) {
  PerfPowerConfig result = fixedDcvsRecord(DcvsVote::DcvsOn, kFakePowerConfigId);
  switch (rec) {
    case Rec::Up: EXPECT_TRUE(voteUpRecord(profile, kFakePowerConfigId, &result)); break;
    case Rec::Release: return fixedDcvsRecord(DcvsVote::Release, kFakePowerConfigId);
    case Rec::Minimum: return fixedDcvsRecord(DcvsVote::ReleaseToMinimum, kFakePowerConfigId);
    case Rec::Off: return fixedDcvsRecord(DcvsVote::ReleaseToOff, kFakePowerConfigId);
    case Rec::On: return fixedDcvsRecord(DcvsVote::DcvsOn, kFakePowerConfigId);
    case Rec::DcvsOff: return fixedDcvsRecord(DcvsVote::DcvsOff, kFakePowerConfigId);
    case Rec::Start: return customStartRecord(custom, kFakePowerConfigId);
    case Rec::Done: return customDoneRecord(custom, kFakePowerConfigId);
  }
  return result;
}

// The default settings serve the non-custom profiles, whose rows never use Start or Done.
std::vector<PerfPowerConfig> records(const std::vector<Rec>& recs, int32_t profile,
                                     const DcvsControlSettings& custom = DcvsControlSettings{}) {
  std::vector<PerfPowerConfig> result;
  for (Rec rec : recs) result.push_back(record(rec, profile, custom));
  return result;
}

// The events in the order of each row below.
constexpr uint32_t kEvents[] = {GRAPH_INFERENCE_DONE, GRAPH_INFERENCE_START, GRAPH_INIT_DONE,
                                GRAPH_INIT_START,     GRAPH_DEINIT_DONE,     GRAPH_DEINIT_START};

// Profiles listed together expect identical records; rows[e] holds what a fresh driver sends for
// kEvents[e].
struct ProfileRows {
  std::vector<int32_t> profiles;
  bool enableDcvs;  // custom profile only
  std::vector<Rec> rows[6];
};

// In the table, profiles 2, 10 and 11 send nothing for any event; 4 and 5 send nothing for
// inference done because no earlier inference armed the timer; custom profile 12 with enableDcvs
// set sends its records without the DCVS on/off companion.
TEST_F(MOXDevicePerfDriverTest, EveryProfileSendsItsRecordsForEveryEvent) {
  using R = Rec;
  // clang-format off
  const ProfileRows table[] = {
      {{0, 1}, false, {{R::Release}, {R::Up}, {R::Release}, {R::Up}, {R::Minimum}, {R::Minimum}}},
      {{2, 10, 11}, false, {{}, {}, {}, {}, {}, {}}},
      {{3}, false, {{R::Release, R::On}, {R::Up, R::DcvsOff}, {R::Release, R::On}, {R::Up, R::DcvsOff},
                    {R::Minimum, R::On}, {R::Up, R::DcvsOff}}},
      // Without an earlier inference the timer is not armed: nothing is held.
      {{4, 5}, false, {{}, {R::Up, R::DcvsOff}, {R::Release, R::On}, {R::Up, R::DcvsOff},
                       {R::Minimum, R::On}, {R::Up, R::DcvsOff}}},
      {{6}, false, {{R::Off}, {R::Up}, {R::Off}, {R::Up}, {R::Off}, {R::Off}}},
      {{7, 8, 9}, false, {{R::Minimum}, {R::Up}, {R::Minimum}, {R::Up}, {R::Minimum}, {R::Minimum}}},
      {{12}, false, {{R::Done, R::On}, {R::Start, R::DcvsOff}, {R::Done, R::On}, {R::Start, R::DcvsOff},
                     {R::Done, R::On}, {R::Start, R::DcvsOff}}},
      {{12}, true, {{R::Done}, {R::Start}, {R::Done}, {R::Start}, {R::Done}, {R::Start}}},
  };
  // clang-format on
  for (const ProfileRows& rows : table) {
    // Every driver receives the custom settings, but only profile 12's expectations depend on
    // them.
    const DcvsControlSettings custom = customSettings(rows.enableDcvs);
    for (int32_t profile : rows.profiles) {
      for (size_t e = 0; e < 6; ++e) {
        // The fake and the driver are recreated for each profile and event, so each expected list
        // is what a fresh driver sends for one event.
        fakeMoxPerfBackend().reset();
        auto driver = makeDriver(profile);
        driver->setDcvsControl(custom);
        // With false the report is voted on the calling thread, so the records can be compared as
        // soon as setState returns.
        EXPECT_TRUE(driver->setState(kEvents[e], false));
        expectRecords(records(rows.rows[e], profile, custom), "profile " + std::to_string(profile) + " event " +
                                                                  std::to_string(kEvents[e]) +
                                                                  (rows.enableDcvs ? " enableDcvs" : ""));
      }
    }
  }
  // No row may fail its update; the same message appears for the unknown profile in a later test.
  EXPECT_FALSE(CapturedLog::contains("Sync call perfDriverStateUpdate() failed to update state: 1"));
}

TEST_F(MOXDevicePerfDriverTest, AsynchronousReportsAreVotedByTheVotingThread) {
  auto driver = makeDriver(PERF_PROFILE_HIGH_PERFORMANCE);
  // With true the event goes to the voting thread and setState returns at once, so the test waits
  // for the counts: two calls after the start (Up, DcvsOff), four after the done.
  EXPECT_TRUE(driver->setState(GRAPH_INFERENCE_START, true));
  ASSERT_TRUE(fakeMoxPerfBackend().waitForPowerCalls(2, kBound));
  EXPECT_TRUE(driver->setState(GRAPH_INFERENCE_DONE, true));
  ASSERT_TRUE(fakeMoxPerfBackend().waitForPowerCalls(4, kBound));
  expectRecords(records({Rec::Up, Rec::DcvsOff, Rec::Release, Rec::On}, PERF_PROFILE_HIGH_PERFORMANCE), "async");
}

TEST_F(MOXDevicePerfDriverTest, AFailedSendSkipsTheRestOfTheUpdateButEveryBitIsTaken) {
  auto driver = makeDriver(PERF_PROFILE_HIGH_PERFORMANCE);
  // The first power call since the reset fails with status 3, the status the log is then checked
  // for.
  fakeMoxPerfBackend().failPowerCall(0, 3);
  // Release (fails), then DCVS on, vote up and DCVS off are all skipped.
  EXPECT_TRUE(driver->setState(GRAPH_INFERENCE_DONE | GRAPH_INFERENCE_START, false)) << "always true";
  EXPECT_TRUE(CapturedLog::contains("Perf Infra set power config return: [3]"));
  EXPECT_TRUE(CapturedLog::contains("Sync call perfDriverStateUpdate() failed to update state: 12"));
  // The failed Release is still in the fake's journal, since the call was made.
  expectRecords(records({Rec::Release}, PERF_PROFILE_HIGH_PERFORMANCE), "failed batch");

  // Neither bit stayed pending, so the next report of either is voted.
  EXPECT_TRUE(driver->setState(GRAPH_INFERENCE_START, false));
  EXPECT_TRUE(driver->setState(GRAPH_INFERENCE_DONE, false));
  // The expected list keeps the failed Release ahead of the four records the two new reports send,
  // which shows that neither bit stayed pending.
  expectRecords(records({Rec::Release, Rec::Up, Rec::DcvsOff, Rec::Release, Rec::On}, PERF_PROFILE_HIGH_PERFORMANCE),
                "after the failure");
}

TEST_F(MOXDevicePerfDriverTest, ProfilesWithoutAVoteAndUnknownProfilesSendNothing) {
  auto quiet = makeDriver(PERF_PROFILE_DEFAULT);
  EXPECT_TRUE(quiet->setState(GRAPH_INIT_START, false));
  // The default profile votes nothing, and a second identical report returns without any
  // synchronous update being logged.
  EXPECT_TRUE(quiet->setState(GRAPH_INIT_START, false));  // still pending: returns at once
  EXPECT_EQ(CapturedLog::all().find("Sync call"), std::string::npos) << CapturedLog::all();

  // Profile 13 lies outside the table's profiles, so it is logged as invalid and the update fails,
  // yet setState returns true and no power call is made.
  auto unknown = makeDriver(13);
  EXPECT_TRUE(unknown->setState(GRAPH_INIT_START, false));
  EXPECT_TRUE(CapturedLog::contains("Invalid performance profile 13"));
  EXPECT_TRUE(CapturedLog::contains("Sync call perfDriverStateUpdate() failed to update state: 1"));
  EXPECT_TRUE(fakeMoxPerfBackend().powerCalls().empty());
}

// Expiry is fed in by hand as kTimerExpiredBit, because the 60 s window keeps the real timer from
// ever firing here.
TEST_F(MOXDevicePerfDriverTest, SustainedHoldsTheVoteBetweenCloseInferencesAndReleasesOnExpiry) {
  const int32_t P = PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE;
  const uint8_t expired = MOXDevicePerfDriver::kTimerExpiredBit;
  auto driver = makeDriver(P, kNeverWindowUs);
  std::vector<Rec> sent;

  // An expiry during an inference sends nothing.
  driver->setState(GRAPH_INFERENCE_START, false);
  // sent holds the whole expected journal since the driver was made, and each expectRecords checks
  // all of it.
  sent.insert(sent.end(), {Rec::Up, Rec::DcvsOff});
  driver->setState(expired, false);
  expectRecords(records(sent, P), "expiry during an inference");

  // Inference done arms the release; a start while it counts cancels it
  // and keeps the vote.
  driver->setState(GRAPH_INFERENCE_DONE, false);
  driver->setState(GRAPH_INFERENCE_START, false);
  // No records were added: the start inside the armed window keeps the held vote.
  expectRecords(records(sent, P), "start within the window");

  // The cancelled timer has no time left: a deinit start votes again.
  driver->setState(GRAPH_DEINIT_START, false);
  sent.insert(sent.end(), {Rec::Up, Rec::DcvsOff});
  // After the cancel, a deinit start votes up again rather than relying on the earlier vote.
  expectRecords(records(sent, P), "deinit start after a cancel");

  // Deinit done ends the inference: an expiry then releases.
  driver->setState(GRAPH_DEINIT_DONE, false);
  // Deinit done itself sends Minimum and On; the later expiry adds Release and On.
  sent.insert(sent.end(), {Rec::Minimum, Rec::On});
  driver->setState(expired, false);
  sent.insert(sent.end(), {Rec::Release, Rec::On});
  expectRecords(records(sent, P), "expiry after deinit done");

  // So does one after an inference done.
  driver->setState(GRAPH_INFERENCE_START, false);
  sent.insert(sent.end(), {Rec::Up, Rec::DcvsOff});
  driver->setState(GRAPH_INFERENCE_DONE, false);
  // Inference done sends nothing while the release is held; only the expiry that follows sends
  // Release and On.
  driver->setState(expired, false);
  sent.insert(sent.end(), {Rec::Release, Rec::On});
  expectRecords(records(sent, P), "expiry after inference done");
}

TEST_F(MOXDevicePerfDriverTest, BurstReleasesThreeHundredMillisecondsAfterTheLastInference) {
  using Clock = std::chrono::steady_clock;
  const int32_t P = PERF_PROFILE_BURST;
  // Burst is built without an explicit window, so the 300 ms checked below is the driver's own
  // hold time.
  auto driver = makeDriver(P);

  driver->setState(GRAPH_INFERENCE_START, false);
  const Clock::time_point firstDone = Clock::now();
  driver->setState(GRAPH_INFERENCE_DONE, false);
  driver->setState(GRAPH_INFERENCE_START, false);
  // The second start must land inside the window for the held-vote check to mean anything; 250 ms
  // leaves margin under 300.
  if (Clock::now() - firstDone >= 250ms) {
    GTEST_SKIP() << "two calls in a row took a quarter of a second: the window cannot be checked here";
  }
  expectRecords(records({Rec::Up, Rec::DcvsOff}, P), "second start within 300 ms");

  const Clock::time_point lastDone = Clock::now();
  driver->setState(GRAPH_INFERENCE_DONE, false);
  // The four calls are Up, DcvsOff, Release and On, so calls[2] is the release, and its timestamp
  // must be at least 300 ms after the last done was reported.
  ASSERT_TRUE(fakeMoxPerfBackend().waitForPowerCalls(4, kBound)) << "no release after the window";
  const std::vector<test::PowerCall> calls = fakeMoxPerfBackend().powerCalls();
  EXPECT_GE(calls[2].at - lastDone, 300ms) << "released before the window ended";
  expectRecords(records({Rec::Up, Rec::DcvsOff, Rec::Release, Rec::On}, P), "release on expiry");

  // A start after the window votes up again.
  driver->setState(GRAPH_INFERENCE_START, false);
  expectRecords(records({Rec::Up, Rec::DcvsOff, Rec::Release, Rec::On, Rec::Up, Rec::DcvsOff}, P),
                "start after the window");
}

// Per case: the statuses the fake returns for create and destroy, whether an id results, the ids
// destroyed, the number of create calls, the id then voted with, the errors expected, and an
// optional info line.
struct PowerConfigIdCase {
  const char* label;
  uint32_t dspArch;
  bool useClientContext;
  Ume_ErrorHandle_t createStatus;
  Ume_ErrorHandle_t destroyStatus;
  bool created;
  std::vector<uint32_t> destroyed;
  size_t createCalls;
  uint32_t votedId;
  std::vector<const char*> errors;
  const char* info;
};

// Traced through the cases: v25 always creates; v24 without client context uses default id 0 and
// calls neither create nor destroy; v24 with client context first destroys id 0 and then creates,
// and if that destroy fails no create is made.
TEST_F(MOXDevicePerfDriverTest, PowerConfigIdPerArchitectureAndClientContext) {
  // clang-format off
  const PowerConfigIdCase cases[] = {
      {"v25", 25, true, 0, 0, true, {}, 1, kFakePowerConfigId, {}, nullptr},
      {"v25 create fails", 25, true, 3, 0, false, {}, 1, 0, {"Perf Infra createPowerConfigId return failed: [3]"}, nullptr},
      {"v24 default id", 24, false, 0, 0, true, {}, 0, 0, {}, "Using default Remcall power config ID for voting!"},
      {"v24 client context", 24, true, 0, 0, true, {0}, 1, kFakePowerConfigId, {}, nullptr},
      {"v24 cancel fails", 24, true, 0, 5, false, {0}, 0, 0,
       {"Perf Infra destroy power config return: [5]", "default voting canceling vote failed.",
        "Remcall default vote cancellation failed!"}, nullptr},
  };
  // clang-format on
  for (const PowerConfigIdCase& c : cases) {
    fakeMoxPerfBackend().reset();
    CapturedLog::clear();
    fakeMoxPerfBackend().setCreateStatus(c.createStatus);
    fakeMoxPerfBackend().setDestroyStatus(c.destroyStatus);
    MOXDevicePerfDriver driver;
    driver.setPerfProfile(PERF_PROFILE_HIGH_PERFORMANCE);
    driver.setDspArch(c.dspArch);
    driver.setDeviceId(2);
    driver.setCoreId(1);
    driver.setUseClientContext(c.useClientContext);
    // Binding must succeed before createPowerConfigId, which goes through the bound
    // infrastructure.
    ASSERT_TRUE(driver.initialize(m_module)) << c.label;
    EXPECT_EQ(driver.createPowerConfigId(), c.created) << c.label;
    EXPECT_EQ(fakeMoxPerfBackend().destroyCalls(), c.destroyed) << c.label;
    EXPECT_EQ(fakeMoxPerfBackend().createCalls().size(), c.createCalls) << c.label;
    for (const auto& call : fakeMoxPerfBackend().createCalls()) {
      // Every create call carries the device and core ids set above.
      EXPECT_EQ(call, std::make_pair(2u, 1u)) << c.label;
    }
    for (const char* error : c.errors) EXPECT_TRUE(CapturedLog::contains(error)) << c.label << CapturedLog::all();
    if (c.info != nullptr) {
      EXPECT_TRUE(CapturedLog::contains(c.info, UME_LOG_LEVEL_INFO)) << c.label;
    }
    // Only when an id exists is voting checked: every power call, and its first record, must carry
    // the voted id.
    if (!c.created) continue;
    EXPECT_EQ(driver.powerConfigId(), c.votedId) << c.label;
    driver.setState(GRAPH_INFERENCE_START, false);
    for (const test::PowerCall& call : fakeMoxPerfBackend().powerCalls()) {
      EXPECT_EQ(call.powerConfigId, c.votedId) << c.label;
      EXPECT_EQ(call.records.at(0).payload.dcvs.powerConfigId, c.votedId) << c.label;
    }
  }
}

TEST_F(MOXDevicePerfDriverTest, DestroyPowerConfigIdOnlyWhileOneIsHeld) {
  auto driver = makeDriver(PERF_PROFILE_HIGH_PERFORMANCE);
  ASSERT_TRUE(driver->powerConfigIdValid());
  fakeMoxPerfBackend().setDestroyStatus(5);
  // A failed destroy keeps the id valid, so it can be tried again.
  EXPECT_FALSE(driver->destroyPowerConfigId());
  EXPECT_TRUE(CapturedLog::contains("Perf Infra destroy power config return: [5]"));
  EXPECT_TRUE(driver->powerConfigIdValid());

  fakeMoxPerfBackend().setDestroyStatus(0);
  EXPECT_TRUE(driver->destroyPowerConfigId());
  EXPECT_FALSE(driver->powerConfigIdValid());
  // Once no id is held, destroy returns true without calling the backend, so the fake records
  // exactly two destroys of the same id.
  EXPECT_TRUE(driver->destroyPowerConfigId()) << "nothing left to destroy";
  EXPECT_EQ(fakeMoxPerfBackend().destroyCalls(), (std::vector<uint32_t>{kFakePowerConfigId, kFakePowerConfigId}));
}

// Both a failing status and a null infrastructure make every infrastructure-dependent call fail;
// setState still returns true, logs the failed update, and sends nothing.
TEST_F(MOXDevicePerfDriverTest, InfrastructureLookupFailuresAreLoggedAndFail) {
  struct Case {
    const char* label;
    Ume_ErrorHandle_t status;
    bool null;
    const char* error;
  };
  const Case cases[] = {
      {"status", 1000, false, "deviceInfra is nullptr"},
      {"null pointer", 0, true, "UmeDevice_getInfrastructure returned nullptr\n"},
  };
  for (const Case& c : cases) {
    fakeMoxPerfBackend().reset();
    auto driver = makeDriver(PERF_PROFILE_HIGH_PERFORMANCE);
    // A timeout other than the default makes applyKtuTimeout reach the infrastructure lookup
    // instead of returning early.
    driver->setKtuTimeoutUs(1000);
    CapturedLog::clear();
    fakeMoxPerfBackend().setInfrastructureStatus(c.status);
    fakeMoxPerfBackend().setNullInfrastructure(c.null);
    EXPECT_FALSE(driver->setMemoryConfig()) << c.label;
    EXPECT_FALSE(driver->applyKtuTimeout()) << c.label;
    EXPECT_FALSE(driver->destroyPowerConfigId()) << c.label;
    EXPECT_FALSE(driver->createPowerConfigId()) << c.label;
    EXPECT_TRUE(driver->setState(GRAPH_INIT_START, false)) << c.label;
    EXPECT_TRUE(CapturedLog::contains(c.error)) << c.label << CapturedLog::all();
    EXPECT_TRUE(CapturedLog::contains("Sync call perfDriverStateUpdate() failed to update state: 1")) << c.label;
    // The absence of this info line shows the lookup result was rejected, not merely logged.
    EXPECT_FALSE(CapturedLog::contains("UmeDevice_getInfrastructure passed\n", UME_LOG_LEVEL_INFO)) << c.label;
    EXPECT_TRUE(fakeMoxPerfBackend().powerCalls().empty()) << c.label;
  }
}

TEST_F(MOXDevicePerfDriverTest, MemoryConfigAndMatrixUnitTimeout) {
  auto driver = makeDriver(PERF_PROFILE_HIGH_PERFORMANCE);
  driver->setDeviceId(3);
  driver->setCoreId(0);
  EXPECT_TRUE(driver->setMemoryConfig());
  EXPECT_TRUE(CapturedLog::contains("Perf Infra set memory config return [0]", UME_LOG_LEVEL_INFO));
  const std::vector<test::MemoryCall> memory = fakeMoxPerfBackend().memoryCalls();
  // One memory call with one record, addressed to the device and core set above.
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory[0].deviceId, 3u);
  EXPECT_EQ(memory[0].coreId, 0u);
  ASSERT_EQ(memory[0].records.size(), 1u);
  EXPECT_EQ(memory[0].records[0].option, 1u);
  EXPECT_EQ(memory[0].records[0].value, 0x02000000u);

  fakeMoxPerfBackend().setMemoryStatus(4);
  EXPECT_FALSE(driver->setMemoryConfig());
  EXPECT_TRUE(CapturedLog::contains("Perf Infra set memory config return: [4]"));

  // The backend's default timeout is not sent; any other value is.
  EXPECT_TRUE(driver->applyKtuTimeout());
  // Setting the default value again still sends nothing, as the empty power-call list confirms.
  driver->setKtuTimeoutUs(300000);
  EXPECT_TRUE(driver->applyKtuTimeout());
  EXPECT_TRUE(fakeMoxPerfBackend().powerCalls().empty());
  driver->setKtuTimeoutUs(150000);
  // The setter logs the value when it is set, before anything is applied.
  EXPECT_TRUE(CapturedLog::contains("Key: ktu_timeout_us, Value: 150000us", UME_LOG_LEVEL_INFO));
  EXPECT_TRUE(driver->applyKtuTimeout());
  expectRecords({ktuTimeoutRecord(150000)}, "timeout");

  // This failure targets the call after the single timeout record already sent.
  fakeMoxPerfBackend().failPowerCall(1, 9);
  EXPECT_FALSE(driver->applyKtuTimeout());
  EXPECT_TRUE(CapturedLog::contains("Setting KTU timeout interval failed"));
}

TEST_F(MOXDevicePerfDriverTest, InitializeBindsToTheFirstAcceleratorProviderOnce) {
  struct Case {
    const char* label;
    test::FakeMoxPerfBackend::Providers providers;
  };
  const Case refused[] = {
      {"another backend only", test::FakeMoxPerfBackend::Providers::OtherBackendOnly},
      {"no provider", test::FakeMoxPerfBackend::Providers::None},
  };
  // With only another backend's provider, or none, initialize logs the missing provider and leaves
  // the driver uninitialized.
  for (const Case& c : refused) {
    CapturedLog::clear();
    fakeMoxPerfBackend().setProviders(c.providers);
    MOXDevicePerfDriver driver;
    EXPECT_FALSE(driver.initialize(m_module)) << c.label;
    EXPECT_TRUE(CapturedLog::contains("Unable to find MOX interface provider.")) << c.label;
    EXPECT_FALSE(driver.initialized()) << c.label;
  }

  CapturedLog::clear();
  // libm opens but has no provider symbol, so lookup fails and the dlerror text is logged.
  void* withoutProviders = dl::dlopen("libm.so.6", dl::DL_NOW);
  ASSERT_NE(withoutProviders, nullptr);
  {
    MOXDevicePerfDriver driver;
    EXPECT_FALSE(driver.initialize(withoutProviders));
    EXPECT_NE(CapturedLog::all().find("Unable to find symbols. dlerror(): "), std::string::npos) << CapturedLog::all();
  }
  dl::dlclose(withoutProviders);

  fakeMoxPerfBackend().setProviders(test::FakeMoxPerfBackend::Providers::Mox);
  MOXDevicePerfDriver driver;
  EXPECT_TRUE(driver.initialize(m_module));
  EXPECT_TRUE(driver.initialized());
  fakeMoxPerfBackend().setProviders(test::FakeMoxPerfBackend::Providers::None);
  // Once bound, initialize returns true again without looking up providers, so removing them has
  // no effect.
  EXPECT_TRUE(driver.initialize(m_module)) << "a second call after success";
}

TEST_F(MOXDevicePerfDriverTest, SettersStoreAndLog) {
  MOXDevicePerfDriver driver;
  EXPECT_EQ(driver.perfProfile(), PERF_PROFILE_DEFAULT);
  EXPECT_EQ(driver.rpcControlLatency(), 100);
  struct Case {
    int32_t profile;
    int32_t pollingTime;
  };
  // Profiles 3, 4 and 5 set a polling time of 9999; the others listed set 0.
  const Case cases[] = {{0, 0}, {2, 0}, {3, 9999}, {4, 9999}, {5, 9999}, {6, 0}, {12, 0}};
  for (const Case& c : cases) {
    driver.setPerfProfile(c.profile);
    EXPECT_EQ(driver.perfProfile(), c.profile);
    EXPECT_EQ(driver.rpcPollingTime(), c.pollingTime) << "profile " << c.profile;
    EXPECT_TRUE(CapturedLog::contains("Perf Profile: " + std::to_string(c.profile), UME_LOG_LEVEL_INFO));
  }
  // Explicit setters override the polling time chosen by the profile, and each logs its key and
  // value.
  driver.setRpcPollingTime(20);
  driver.setRpcControlLatency(50);
  EXPECT_EQ(driver.rpcPollingTime(), 20);
  EXPECT_EQ(driver.rpcControlLatency(), 50);
  EXPECT_TRUE(CapturedLog::contains("Key: rpc_polling_time, Value: 20", UME_LOG_LEVEL_INFO));
  EXPECT_TRUE(CapturedLog::contains("Key: rpc_control_latency, Value: 50", UME_LOG_LEVEL_INFO));
}

TEST_F(MOXDevicePerfDriverTest, DriversOfOneExtensionNeverCallTheInfrastructureAtOnce) {
  auto first = makeDriver(PERF_PROFILE_HIGH_PERFORMANCE);
  auto second = makeDriver(PERF_PROFILE_BALANCED);
  auto vote = [](MOXDevicePerfDriver* driver) {
    for (int i = 0; i < 200; ++i) {
      driver->setState(GRAPH_INFERENCE_START, false);
      driver->setState(GRAPH_INFERENCE_DONE, false);
    }
  };
  std::thread a(vote, first.get());
  std::thread b(vote, second.get());
  a.join();
  b.join();
  // The first driver sends four calls per start/done pair and the second two, so this count holds
  // only if every call went through.
  EXPECT_EQ(fakeMoxPerfBackend().powerCalls().size(), 200u * 4 + 200u * 2);
  // The fake never saw two calls overlap, so the two drivers serialize their use of the
  // infrastructure between them.
  EXPECT_EQ(fakeMoxPerfBackend().maxConcurrentCalls(), 1);
}

}  // namespace
}  // namespace ume::mox
