// The profile records as the host writes them, and the parsers held to the
// record the host made: counts from the skeleton beyond it are clamped.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "DSP/src/support/ProfileTree.hpp"

namespace ume::dsp {
namespace {

using test::profileEvents;
using test::RecordBuffer;
using test::Recording;
using test::typesOf;

// Raw stores in host byte order, used to write record fields the way the skeleton writes them
// after the host has laid out the record.
void putU32(RecordBuffer& buffer, size_t offset, uint32_t value) { std::memcpy(buffer.bytes() + offset, &value, 4); }
void putU64(RecordBuffer& buffer, size_t offset, uint64_t value) { std::memcpy(buffer.bytes() + offset, &value, 8); }

// The level record is 32 bytes: its size at offset 0, 19 at 4, the level at 8, then zeros. The
// deinit record holds its size of 56 at 0, 21 at 4 and the count limit 3 at 16, and the rest is
// cleared.
TEST(ProfileRecordsTest, WritersLayTheirFieldsAndClearTheRest) {
  RecordBuffer level(32);
  ASSERT_EQ(writeProfileLevelRecord(level.data(), 2), 0u);
  EXPECT_EQ(level.u32(0), 32u);
  EXPECT_EQ(level.u32(4), 19u);
  EXPECT_EQ(level.u32(8), 2u);
  EXPECT_EQ(level.u32(12), 0u);
  EXPECT_EQ(level.u64(16), 0u);

  RecordBuffer deinit(56);
  ASSERT_EQ(writeDeinitProfileRecord(deinit.data(), 1, 56, 3), 0u);
  EXPECT_EQ(deinit.u32(0), 56u);
  EXPECT_EQ(deinit.u32(4), 21u);
  EXPECT_EQ(deinit.u32(16), 3u);
  EXPECT_EQ(deinit.u32(20), 0u);
  EXPECT_EQ(deinit.u64(48), 0u);

  // Each writer returns 12000 for a null destination.
  EXPECT_EQ(writeProfileLevelRecord(nullptr, 1), 12000u);
  EXPECT_EQ(writeExecuteProfileRecord(nullptr, 1168, 4), 12000u);
  EXPECT_EQ(setExecuteProfileLevel(nullptr, 1, 4), 12000u);
  EXPECT_EQ(writeDeinitProfileRecord(nullptr, 1, 56, 3), 12000u);
}

// An execute without a profile used to leave the capacity 0 for good, so
// every later profiled execute lost its node times.
TEST(ProfileRecordsTest, ExecuteLevelRestoresTheCapacityAfterAnUnprofiledExecute) {
  // For capacity 4 the record is 1168 bytes. Offset 12 holds the capacity and offset 16 the count
  // the skeleton reports.
  const uint32_t size = static_cast<uint32_t>(executeProfileRecordBytes(4));
  RecordBuffer record(size);
  ASSERT_EQ(writeExecuteProfileRecord(record.data(), size, 4), 0u);
  EXPECT_EQ(record.u32(0), 1168u);
  EXPECT_EQ(record.u32(4), 20u);
  EXPECT_EQ(record.u32(12), 4u);
  putU32(record, 16, 3);
  // Level 0 clears level, capacity and count together. The next nonzero level puts back the
  // capacity passed to it, 4, so node times again have room.
  ASSERT_EQ(setExecuteProfileLevel(record.data(), 0, 4), 0u);
  EXPECT_EQ(record.u32(8), 0u);
  EXPECT_EQ(record.u32(12), 0u);
  EXPECT_EQ(record.u32(16), 0u);
  ASSERT_EQ(setExecuteProfileLevel(record.data(), 2, 4), 0u);
  EXPECT_EQ(record.u32(8), 2u);
  EXPECT_EQ(record.u32(12), 4u);
}

TEST(ProfileRecordsTest, PhaseTimesAndTheirArguments) {
  // The same level record carries phase times at offsets 16 and 24. Finalize parsing yields 2002
  // and 2003, the second holding the 80 from offset 24, and load-binary parsing then adds 1003 and
  // 1004.
  Recording r(1);
  RecordBuffer record(32);
  writeProfileLevelRecord(record.data(), 1);
  putU64(record, 16, 70);
  putU64(record, 24, 80);
  ASSERT_EQ(parseFinalizeProfileData(record.data(), &r.sink), 0u);
  ASSERT_EQ(parseLoadBinaryProfileData(record.data(), &r.sink), 0u);
  const auto events = profileEvents(r.handle);
  EXPECT_EQ(typesOf(events), (std::vector<uint32_t>{2002, 2003, 1003, 1004}));
  EXPECT_EQ(events[1].value, 80u);
  // A null record or a null sink is refused with 12000.
  EXPECT_EQ(parseFinalizeProfileData(nullptr, &r.sink), 12000u);
  EXPECT_EQ(parseExecuteProfileData(record.data(), 1168, nullptr, nullptr), 12000u);
}

// The skeleton's counts are remote input: a count beyond the record the
// host made is cut to what the record holds.
TEST(ProfileRecordsTest, OversizedCountsAreClamped) {
  // Each block puts an out-of-range value in the record, as a skeleton could, and checks that the
  // output stays bound by the host's layout.
  const uint32_t size = static_cast<uint32_t>(executeProfileRecordBytes(4));
  {
    Recording r(2);
    RecordBuffer record(size, 0);
    writeExecuteProfileRecord(record.data(), size, 4);
    setExecuteProfileLevel(record.data(), 2, 4);
    putU32(record, 16, 1000);  // count far beyond the capacity of 4
    // Entries are 16 bytes each and fill the record's tail: 1104 + 4 × 16 = 1168, the record size
    // for capacity 4.
    for (uint32_t i = 0; i < 4; ++i) putU64(record, 1104 + 16 * i, i + 10);
    ASSERT_EQ(parseExecuteProfileData(record.data(), size, &r.sink, nullptr), 0u);
    const auto events = profileEvents(r.handle);
    ASSERT_EQ(events.back().type, 3004u);
    EXPECT_EQ(events.back().subs.size(), 4u + 1) << "four node times and the misc time";
  }
  {
    Recording r(2);
    RecordBuffer record(size, 0);
    writeExecuteProfileRecord(record.data(), size, 4);
    // A map naming ten ops against capacity 4 still gives only four node children plus the misc
    // child.
    std::map<uint32_t, std::string> names;
    for (uint32_t op = 0; op < 10; ++op) names[op] = "op" + std::to_string(op);
    ASSERT_EQ(parseExecuteProfileData(record.data(), size, &r.sink, &names), 0u);
    EXPECT_EQ(profileEvents(r.handle).back().subs.size(), 4u + 1) << "a name map longer than the record";
  }
  {
    Recording r(2);
    RecordBuffer record(size, 0);
    writeExecuteProfileRecord(record.data(), size, 4);
    // Offset 20 is set to 1 and the count to 0xFFFFFFFF. The count is cut to the capacity of 4,
    // and the next-to-last event lists those four nodes.
    putU32(record, 20, 1);
    putU32(record, 16, 0xFFFFFFFF);
    ASSERT_EQ(parseExecuteProfileData(record.data(), size, &r.sink, nullptr), 0u);
    const auto events = profileEvents(r.handle);
    EXPECT_EQ(events[events.size() - 2].subs.size(), 2u + 2) << "input, two ops, output";
  }
  {
    Recording r(1);
    RecordBuffer record(56, 0);
    writeDeinitProfileRecord(record.data(), 1, 56, 3);
    // The record was written with a count limit of 3, so a reported count of 1000 still yields
    // only three 4003 events after the 4002.
    putU32(record, 20, 1000);
    ASSERT_EQ(parseDeinitProfileData(record.data(), 56, &r.sink), 0u);
    EXPECT_EQ(typesOf(profileEvents(r.handle)), (std::vector<uint32_t>{4002, 4003, 4003, 4003}));
  }
}

}  // namespace
}  // namespace ume::dsp
