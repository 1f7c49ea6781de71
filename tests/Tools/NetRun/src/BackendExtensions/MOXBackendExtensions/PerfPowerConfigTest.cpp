// The power and memory config records as the backend reads their bytes, the
// fixed votes and the per-profile vote up.
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfPowerConfig.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace ume::mox {
namespace {

// The record as the sixteen payload words after the option, in byte order.
std::vector<uint32_t> words(const PerfPowerConfig& record) {
  // 17 words because sizeof PerfPowerConfig is 68 bytes, as the layout test checks, so the memcpy
  // fills the vector exactly.
  std::vector<uint32_t> result(17);
  std::memcpy(result.data(), &record, sizeof record);
  return result;
}

TEST(PerfPowerConfigTest, RecordLayoutsMatchTheBackendsByteOffsets) {
  struct Field {
    const char* name;
    size_t offset;
    size_t expected;
  };
  // Payload fields are measured from the record start by adding the payload's own offset, so the
  // expected offsets run from 4 to 64 in steps of 4 with no padding.
  const size_t payload = offsetof(PerfPowerConfig, payload);
  // clang-format off
  const Field fields[] = {
      {"option", offsetof(PerfPowerConfig, option), 0},
      {"powerConfigId", payload + offsetof(PerfDcvsConfig, powerConfigId), 4},
      {"dcvsEnableSet", payload + offsetof(PerfDcvsConfig, dcvsEnableSet), 8},
      {"dcvsEnable", payload + offsetof(PerfDcvsConfig, dcvsEnable), 12},
      {"powerMode", payload + offsetof(PerfDcvsConfig, powerMode), 16},
      {"sleepLatencySet", payload + offsetof(PerfDcvsConfig, sleepLatencySet), 20},
      {"sleepLatency", payload + offsetof(PerfDcvsConfig, sleepLatency), 24},
      {"sleepDisableSet", payload + offsetof(PerfDcvsConfig, sleepDisableSet), 28},
      {"sleepDisable", payload + offsetof(PerfDcvsConfig, sleepDisable), 32},
      {"busParamsSet", payload + offsetof(PerfDcvsConfig, busParamsSet), 36},
      {"busVoltageCornerMin", payload + offsetof(PerfDcvsConfig, busVoltageCornerMin), 40},
      {"busVoltageCornerTarget", payload + offsetof(PerfDcvsConfig, busVoltageCornerTarget), 44},
      {"busVoltageCornerMax", payload + offsetof(PerfDcvsConfig, busVoltageCornerMax), 48},
      {"coreParamsSet", payload + offsetof(PerfDcvsConfig, coreParamsSet), 52},
      {"coreVoltageCornerMin", payload + offsetof(PerfDcvsConfig, coreVoltageCornerMin), 56},
      {"coreVoltageCornerTarget", payload + offsetof(PerfDcvsConfig, coreVoltageCornerTarget), 60},
      {"coreVoltageCornerMax", payload + offsetof(PerfDcvsConfig, coreVoltageCornerMax), 64},
      {"memory option", offsetof(PerfMemoryConfig, option), 0},
      {"memory value", offsetof(PerfMemoryConfig, value), 4},
  };
  // clang-format on
  for (const Field& field : fields) EXPECT_EQ(field.offset, field.expected) << field.name;
  // 68 bytes is the 4-byte option plus sixteen 4-byte payload words; the memory record is two
  // words.
  EXPECT_EQ(sizeof(PerfPowerConfig), 68u);
  EXPECT_EQ(sizeof(PerfMemoryConfig), 8u);
}

// Records are compared word by word, so every field a vote does not set must be zero, not just the
// set fields correct.
TEST(PerfPowerConfigTest, FixedRecordsHoldExactlyTheirFields) {
  struct Case {
    const char* label;
    PerfPowerConfig record;
    std::vector<uint32_t> expected;  // option, then the sixteen payload words
  };
  // clang-format off
  const Case cases[] = {
      //                                               opt id  enS en mode slS  sl  sdS sd bS  min   tgt   max  cS  min   tgt   max
      {"release", fixedDcvsRecord(DcvsVote::Release, 9), {1, 9, 1, 1, 4, 1, 2000, 0, 0, 1, 0x30, 0x40, 0x40, 1, 0x30, 0x40, 0x40}},
      {"release to minimum", fixedDcvsRecord(DcvsVote::ReleaseToMinimum, 9),
                                                         {1, 9, 1, 1, 4, 1, 2000, 0, 0, 1, 0x20, 0x20, 0x20, 1, 0x20, 0x20, 0x20}},
      {"release to off", fixedDcvsRecord(DcvsVote::ReleaseToOff, 9),
                                                         {1, 9, 1, 1, 4, 1, 2000, 0, 0, 1, 0x10, 0x10, 0x10, 1, 0x10, 0x10, 0x10}},
      {"DCVS on", fixedDcvsRecord(DcvsVote::DcvsOn, 9),  {1, 9, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"DCVS off", fixedDcvsRecord(DcvsVote::DcvsOff, 0), {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"matrix-unit timeout", ktuTimeoutRecord(150000),  {4, 150000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(words(c.record), c.expected) << c.label;

  // The memory record has fixed option and value, and no argument to change them.
  const PerfMemoryConfig memory = defaultMemoryConfig();
  EXPECT_EQ(memory.option, 1u);
  EXPECT_EQ(memory.value, 33554432u);
}

// Profiles 2, 10 to 13 and -1 have no vote; every other profile sets all six corners to one value
// and uses its own sleep latency.
TEST(PerfPowerConfigTest, EveryVotingProfileRaisesItsOwnCornersAndOthersHaveNoVote) {
  struct Case {
    int32_t profile;
    bool hasVote;
    uint32_t sleepLatency;
    uint32_t corner;
  };
  // clang-format off
  const Case cases[] = {
      {0, true, 1000, 0x60}, {1, true, 1000, 0x70}, {2, false, 0, 0}, {3, true, 100, 0x80},
      {4, true, 100, 0x80}, {5, true, 40, 0xA0}, {6, true, 1000, 0x10}, {7, true, 1000, 0x30},
      {8, true, 1000, 0x40}, {9, true, 1000, 0x50}, {10, false, 0, 0}, {11, false, 0, 0},
      {12, false, 0, 0}, {13, false, 0, 0}, {-1, false, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each vote overwrites a DcvsOn record with id 0; the expected words show id becomes the
    // passed 3, dcvsEnable 0, power mode 16, and both parameter sets flagged.
    PerfPowerConfig record = fixedDcvsRecord(DcvsVote::DcvsOn, 0);
    ASSERT_EQ(voteUpRecord(c.profile, 3, &record), c.hasVote) << "profile " << c.profile;
    // For profiles without a vote only the false result is checked, not the record's contents.
    if (!c.hasVote) continue;
    const uint32_t C = c.corner;
    const std::vector<uint32_t> expected{1, 3, 1, 0, 16, 1, c.sleepLatency, 0, 0, 1, C, C, C, 1, C, C, C};
    EXPECT_EQ(words(record), expected) << "profile " << c.profile;
  }
}

// Index 0 of each corner pair feeds the start record and index 1 the done record; sleep latency,
// sleep disable and id 5 are the same in both.
TEST(PerfPowerConfigTest, CustomRecordsTakeTheConfiguredValuesForTheirPhase) {
  DcvsControlSettings settings;
  settings.enableDcvs = false;
  settings.sleepLatencyMs = 250;
  settings.sleepDisableMs = 1;
  settings.powerMode = PERF_POWER_MODE_POWER_SAVER_AGGRESSIVE;
  settings.busVoltageCornerMin = {0x20, 0x30};
  settings.busVoltageCornerTarget = {0x40, 0x50};
  settings.busVoltageCornerMax = {0x60, 0x70};
  settings.coreVoltageCornerMin = {0x80, 0x90};
  settings.coreVoltageCornerTarget = {0x92, 0x93};
  settings.coreVoltageCornerMax = {0xA0, 0x10};

  // Start uses power mode 16 and done uses 8.
  const std::vector<uint32_t> start{1, 5, 1, 1, 16, 1, 250, 1, 1, 1, 0x20, 0x40, 0x60, 1, 0x80, 0x92, 0xA0};
  const std::vector<uint32_t> done{1, 5, 1, 1, 8, 1, 250, 1, 1, 1, 0x30, 0x50, 0x70, 1, 0x90, 0x93, 0x10};
  EXPECT_EQ(words(customStartRecord(settings, 5)), start);
  EXPECT_EQ(words(customDoneRecord(settings, 5)), done);
}

}  // namespace
}  // namespace ume::mox
