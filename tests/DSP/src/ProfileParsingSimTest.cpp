// Execute profile data as the simulated skeleton returns it: the host writes
// the record into a real execute request, the skeleton fills it from the
// script, and the parser turns it into the event trees of each layout.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/support/ProfileTree.hpp"
#include "Platform/DspSim/support/StubHarness.hpp"

namespace ume::dsp {
namespace {

using dspsim::test::Bytes;
using test::EventNode;
using test::profileEvents;
using test::typesOf;

// The request that executeRequest builds ends with the profile record, so its size must equal this
// offset plus executeProfileRecordBytes(kCapacity). executeAndParse checks that before it writes
// the record there.
constexpr uint32_t kRecordOffset = 416;
// The capacity is how many node-time entries the record has room for, and the parser cuts any
// larger count the skeleton reports down to it.
constexpr uint32_t kCapacity = 1 + 3;  // one op in the graph

class ProfileParsingSimTest : public dspsim::test::StubHarness {
protected:
  // Builds the backend and finalizes copy graph "g" through the stub. It then scripts four floats
  // for tensor id 2, the id named in each execute's output list, so every execute has an output to
  // return.
  void SetUp() override {
    StubHarness::SetUp();
    initBackend();
    Bytes response = dspsim::test::finalizeResponse(1, 1);
    ASSERT_EQ(run(dspsim::test::graphRecord(dspsim::test::copyGraph("g")), &response).status, 0u);
    const float out[4] = {1, 2, 3, 4};
    ASSERT_EQ(DspSim_scriptOutput(2, out, sizeof out), 0);
  }

  // One execute at the given level with the scripted profile; the profile
  // record in the request is the host's own, written as a graph does.
  std::vector<EventNode> executeAndParse(uint32_t level, const DspSim_ExecuteProfile_t& script,
                                         const std::map<uint32_t, std::string>* names, uint32_t* status) {
    // The script has to be in place before run, because the skeleton fills the record from it
    // during that execute.
    EXPECT_EQ(DspSim_scriptExecuteProfile(&script), 0);
    Bytes inputs = dspsim::test::executeList({{1, 2, 0x232, {1, 4}}}, {dspsim::test::floatBytes({1, 2, 3, 4})});
    Bytes outputs = dspsim::test::executeList({{2, 1, 0x232, {1, 4}}}, {});
    Bytes request = dspsim::test::executeRequest("g", 1, 1, 1, level);
    const uint32_t recordBytes = static_cast<uint32_t>(executeProfileRecordBytes(kCapacity));
    EXPECT_EQ(request.size(), kRecordOffset + recordBytes);
    // Writing lays the record out for kCapacity entries. setExecuteProfileLevel then stores the
    // level and puts back the capacity, which a level of 0 would have cleared.
    EXPECT_EQ(writeExecuteProfileRecord(request.data() + kRecordOffset, recordBytes, kCapacity), 0u);
    EXPECT_EQ(setExecuteProfileLevel(request.data() + kRecordOffset, level, kCapacity), 0u);
    const dspsim::test::Reply reply = run(inputs, &request, &outputs);
    EXPECT_EQ(reply.result, 0u);
    EXPECT_EQ(reply.status, 0u);

    // The parsed events go into a fresh profile handle at the same level. getDspProfile binds the
    // sink to it, the parser fills it, and the events are read back before the handle is freed.
    Ume_ProfileHandle_t profile = 0;
    api::profileCreate(0, level, &profile);
    ProfileEventSink sink;
    EXPECT_EQ(getDspProfile(sink, profile), 0u);
    *status = parseExecuteProfileData(request.data() + kRecordOffset, recordBytes, &sink, names);
    std::vector<EventNode> events = profileEvents(profile);
    api::profileFree(profile);
    return events;
  }
};

// At level 1 with no yields and no entries there are only two events, and they take the script's
// second and third fields, 10 and 20.
TEST_F(ProfileParsingSimTest, LevelOneWithoutYields) {
  // Set to nonzero beforehand so that a parser that never writes status fails the check.
  uint32_t status = 1;
  const auto events = executeAndParse(1, {0, 10, 20, 30, 40, 50, 60, 0, 0, nullptr}, nullptr, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(typesOf(events), (std::vector<uint32_t>{3002, 3004}));
  EXPECT_EQ(events[0].value, 10u);
  EXPECT_EQ(events[1].value, 20u);
}

TEST_F(ProfileParsingSimTest, MicrosecondNodesPairByPosition) {
  // The entries are (op id, time) pairs, (8,30) and (4,50), under kind 0. The i-th name of the
  // map, ordered by op id, takes the i-th entry's time whatever id that entry holds, so OpId_4
  // gets 30 and OpId_8 gets 50.
  const uint64_t entries[] = {8, 30, 4, 50};
  const std::map<uint32_t, std::string> names{{4, "a"}, {8, "b"}};
  uint32_t status = 1;
  const auto events = executeAndParse(2, {0, 10, 20, 30, 40, 50, 60, 0, 2, entries}, &names, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(typesOf(events), (std::vector<uint32_t>{3002, 3009, 3010, 3011, 3004}));
  // With no yields scripted, the yield event has value 0 and no children.
  EXPECT_EQ(events[1].value, 0u);
  EXPECT_TRUE(events[1].subs.empty());
  const auto& nodes = events[4].subs;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].name, "a:OpId_4 (us)");
  EXPECT_EQ(nodes[0].value, 30u);
  EXPECT_EQ(nodes[1].name, "b:OpId_8 (us)");
  EXPECT_EQ(nodes[1].value, 50u);
  // One more child follows the node times, and it carries the script's fourth field, 40.
  EXPECT_EQ(nodes[2].type, 3005u);
  EXPECT_EQ(nodes[2].value, 40u);
}

TEST_F(ProfileParsingSimTest, CycleNodesMergeByOpId) {
  // The pairs are (2,10), (3,20), (5,7) and (9,4) under kind 1. The first pair is the input and
  // the second the output, which is placed last. Named ops take the time of the entry with their
  // id, or 0 when no entry has it (relu, id 6). An entry whose id has no name follows them
  // unnamed.
  const uint64_t entries[] = {2, 10, 3, 20, 5, 7, 9, 4};
  const std::map<uint32_t, std::string> names{{5, "conv"}, {6, "relu"}};
  uint32_t status = 1;
  const auto events = executeAndParse(2, {1, 10, 20, 30, 40, 50, 60, 0, 4, entries}, &names, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(typesOf(events), (std::vector<uint32_t>{3002, 3009, 3010, 3011, 3003, 3004}));
  // The event added for this kind holds the script's third field, 30, and the last event then has
  // no node children.
  EXPECT_EQ(events[4].value, 30u);
  std::vector<std::pair<std::string, uint64_t>> nodes;
  for (const EventNode& node : events[4].subs) nodes.emplace_back(node.name, node.value);
  EXPECT_EQ(nodes, (std::vector<std::pair<std::string, uint64_t>>{{"Input:OpId_2 (cycles)", 10},
                                                                  {"conv:OpId_5 (cycles)", 7},
                                                                  {"relu:OpId_6 (cycles)", 0},
                                                                  {"OpId_9 (cycles)", 4},
                                                                  {"Output:OpId_3 (cycles)", 20}}));
  EXPECT_TRUE(events[5].subs.empty());
}

TEST_F(ProfileParsingSimTest, FortyYieldsBecome32EntriesUnderTheFullCount) {
  uint32_t status = 1;
  // The eighth script field, 40, is the yield count, and the event keeps it as its value. Only 32
  // yields are listed, with three children each: 32 × 3 = 96, from "Yield 0 release" to "Yield 31
  // restore".
  const auto events = executeAndParse(1, {0, 10, 20, 30, 40, 50, 60, 40, 0, nullptr}, nullptr, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(typesOf(events), (std::vector<uint32_t>{3002, 3009, 3004}));
  EXPECT_EQ(events[1].value, 40u);
  EXPECT_EQ(events[1].unit, 4u);
  ASSERT_EQ(events[1].subs.size(), 96u);
  EXPECT_EQ(events[1].subs[0].name, "Yield 0 release time(cycles)");
  EXPECT_EQ(events[1].subs[95].name, "Yield 31 restore time(cycles)");
}

TEST_F(ProfileParsingSimTest, UnknownAcceleratorKindStopsAfterThePowerTimes) {
  // Captures error-level log lines so that the last one can be checked.
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  uint32_t status = 0;
  // Kind 7 makes the parser return 1004 and log an error after the three level-2 events. Neither
  // the kind event nor the last event is emitted.
  const auto events = executeAndParse(2, {7, 10, 20, 30, 40, 50, 60, 0, 0, nullptr}, nullptr, &status);
  EXPECT_EQ(status, 1004u);
  EXPECT_EQ(typesOf(events), (std::vector<uint32_t>{3002, 3009, 3010, 3011}));
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> unknown accelerator backend\n");
}

}  // namespace
}  // namespace ume::dsp
