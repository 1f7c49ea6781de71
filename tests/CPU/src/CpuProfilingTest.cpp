// Profiling: levels, event codes and names, event queries and stale ids.
#include <gtest/gtest.h>

#include <cstring>

#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

using ume_profile::UmeProfileGeneric;

// Registers a UmeProfileGeneric at the given level in profileRegistry for the object's lifetime,
// so its handle can be passed to execute and finalize; the destructor erases it again.
struct Profile {
  explicit Profile(uint32_t level) : object(std::make_shared<UmeProfileGeneric>(level)) {
    handle = profileRegistry().insert(object);
  }
  ~Profile() { profileRegistry().erase(handle); }
  // Copies the ids into a vector; when count is zero an empty vector is returned without touching
  // ids.
  std::vector<UmeProfile_EventId_t> events() const {
    const UmeProfile_EventId_t* ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(object->getEvents(&ids, &count), UME_SUCCESS);
    return count == 0 ? std::vector<UmeProfile_EventId_t>{} : std::vector<UmeProfile_EventId_t>(ids, ids + count);
  }
  std::vector<UmeProfile_EventId_t> subEvents(UmeProfile_EventId_t event) const {
    const UmeProfile_EventId_t* ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(object->getSubEvents(event, &ids, &count), UME_SUCCESS);
    return count == 0 ? std::vector<UmeProfile_EventId_t>{} : std::vector<UmeProfile_EventId_t>(ids, ids + count);
  }
  // Checks the extended record is version 1 before returning its v1 part.
  UmeProfile_ExtendedEventDataV1_t data(UmeProfile_EventId_t event) const {
    UmeProfile_ExtendedEventData_t out{};
    EXPECT_EQ(object->getExtendedEventData(event, &out), UME_SUCCESS);
    EXPECT_EQ(out.version, UME_PROFILE_DATA_VERSION_1);
    return out.v1;
  }
  std::shared_ptr<UmeProfileGeneric> object;
  uint64_t handle = 0;
};

// in -> a -> n1 -> b -> out
class ProfiledGraph : public ::testing::Test {
protected:
  // Builds in -> conv1 -> n1 -> unnamed node -> out; the second node's type is selectable so a
  // test can make it fail.
  void build(const std::string& second = kCopyType) {
    in = h.appInput("in", 2);
    n1 = h.nativeFloat("n1", 2);
    out = h.appOutput("out", 2);
    ASSERT_EQ(h.addNode("conv1", kCopyType, {in}, {n1}), UME_SUCCESS);
    ASSERT_EQ(h.addNode("", second, {n1}, {out}), UME_SUCCESS);
    ASSERT_EQ(h.finalize(), UME_SUCCESS);
  }
  // The harness's execute does not reset the profile itself, so this does it first, keeping each
  // run's events apart as the entry points do.
  Ume_ErrorHandle_t execute(uint64_t profile) {
    // The entry points empty the profile first.
    EXPECT_EQ(resetProfileEvents(profile), UME_SUCCESS);
    std::vector<Ume_Tensor_t> ins = {idRecord(in, input, sizeof input)};
    std::vector<Ume_Tensor_t> outs = {idRecord(out, output, sizeof output)};
    return h.execute(ins, outs, profile);
  }
  GraphHarness h;
  uint32_t in = 0, n1 = 0, out = 0;
  float input[2] = {1, 2};
  float output[2] = {};
};

// Level 0 records nothing, level 1 only the graph-execute event, and level 2 or higher also one
// sub-event per node, named "_" followed by the node name, so the unnamed node appears as "_".
TEST_F(ProfiledGraph, LevelsDecideWhatIsRecorded) {
  build();
  struct Case {
    uint32_t level;
    size_t events;
    std::vector<std::string> nodeEvents;
  };
  const Case cases[] = {
      {0, 0, {}},
      {1, 1, {}},
      {2, 1, {"_conv1", "_"}},
      {7, 1, {"_conv1", "_"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Profile profile(c.level);
    ASSERT_EQ(execute(profile.handle), UME_SUCCESS);
    const auto events = profile.events();
    ASSERT_EQ(events.size(), c.events);
    if (events.empty()) continue;
    const auto top = profile.data(events[0]);
    EXPECT_EQ(top.type, kEventGraphExecute);
    EXPECT_STREQ(top.identifier, "GRAPH_EXECUTE");
    EXPECT_EQ(top.unit, 1u);
    EXPECT_EQ(top.scalarValue.dataType, UME_DATATYPE_UINT_64);
    std::vector<std::string> names;
    for (UmeProfile_EventId_t sub : profile.subEvents(events[0])) {
      const auto data = profile.data(sub);
      EXPECT_EQ(data.type, kEventNode);
      names.push_back(data.identifier);
    }
    EXPECT_EQ(names, c.nodeEvents);
  }
}

// A timed event refuses the plain getEventData query with INCOMPATIBLE_EVENT and answers only
// getExtendedEventData.
TEST_F(ProfiledGraph, TimedEventsAnswerOnlyTheExtendedQuery) {
  build();
  Profile profile(2);
  ASSERT_EQ(execute(profile.handle), UME_SUCCESS);
  const auto events = profile.events();
  ASSERT_EQ(events.size(), 1u);
  UmeProfile_EventData_t plain{};
  EXPECT_EQ(profile.object->getEventData(events[0], &plain), UME_PROFILE_ERROR_INCOMPATIBLE_EVENT);
  // The duration is a u64 of microseconds; the node events fit inside the
  // execute event.
  const auto top = profile.data(events[0]);
  uint64_t total = 0;
  // The u64 duration lives in the scalar union's storage, so memcpy copies it out of the bytes
  // that also hold stringValue.
  std::memcpy(&total, &top.scalarValue.stringValue, sizeof total);
  uint64_t nodes = 0;
  for (UmeProfile_EventId_t sub : profile.subEvents(events[0])) {
    const auto data = profile.data(sub);
    EXPECT_EQ(data.scalarValue.dataType, UME_DATATYPE_UINT_64);
    uint64_t micros = 0;
    std::memcpy(&micros, &data.scalarValue.stringValue, sizeof micros);
    nodes += micros;
  }
  // The node durations add up to no more than the execute total, since each node runs inside that
  // event.
  EXPECT_LE(nodes, total);
}

// The second execute resets the profile, so the first run's ids, its sub-event ids included, are
// refused; id 0, a null output pointer and an id from another profile are refused with
// INVALID_ARGUMENT too.
TEST_F(ProfiledGraph, StaleAndForeignIdsAreRefused) {
  build();
  Profile profile(2);
  ASSERT_EQ(execute(profile.handle), UME_SUCCESS);
  const auto first = profile.events();
  ASSERT_EQ(first.size(), 1u);
  const auto firstSubs = profile.subEvents(first[0]);
  ASSERT_EQ(execute(profile.handle), UME_SUCCESS);
  ASSERT_EQ(profile.events().size(), 1u);  // only the second run's event
  UmeProfile_ExtendedEventData_t out{};
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(profile.object->getExtendedEventData(first[0], &out), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(profile.object->getExtendedEventData(firstSubs[0], &out), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(profile.object->getSubEvents(first[0], &ids, &count), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(profile.object->getExtendedEventData(0, &out), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(profile.object->getSubEvents(profile.events()[0], nullptr, &count), UME_COMMON_ERROR_INVALID_ARGUMENT);
  Profile other(2);
  EXPECT_EQ(other.object->getExtendedEventData(profile.events()[0], &out), UME_COMMON_ERROR_INVALID_ARGUMENT);
}

// The failing second node's error is returned, yet its sub-event is still recorded, as the last
// one after conv1's.
TEST_F(ProfiledGraph, FailingNodeIsTheLastSubEvent) {
  build(kFailExecuteType);
  Profile profile(2);
  EXPECT_EQ(execute(profile.handle), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  const auto events = profile.events();
  ASSERT_EQ(events.size(), 1u);
  const auto subs = profile.subEvents(events[0]);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_STREQ(profile.data(subs[1]).identifier, "_");
}

// Finalizing at level 2 records one GRAPH_FINALIZE event with one sub-event per node, named like
// the execute sub-events.
TEST_F(ProfiledGraph, FinalizeRecordsItsEventPerNode) {
  in = h.appInput("in", 2);
  out = h.appOutput("out", 2);
  ASSERT_EQ(h.addNode("only", kCopyType, {in}, {out}), UME_SUCCESS);
  Profile profile(2);
  ASSERT_EQ(h.finalize(profile.handle), UME_SUCCESS);
  const auto events = profile.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(profile.data(events[0]).type, kEventGraphFinalize);
  EXPECT_STREQ(profile.data(events[0]).identifier, "GRAPH_FINALIZE");
  const auto subs = profile.subEvents(events[0]);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_STREQ(profile.data(subs[0]).identifier, "_only");
}

// Finalizing a graph without nodes fails, but the finalize event is still recorded at level 1.
TEST(ProfilingTest, EmptyGraphFinalizeStillRecordsItsEvent) {
  GraphHarness h;
  Profile profile(1);
  EXPECT_EQ(h.finalize(profile.handle), UME_GRAPH_ERROR_FINALIZE_FAILED);
  const auto events = profile.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(profile.data(events[0]).type, kEventGraphFinalize);
}

// Releasing the context records one event whose identifier is the empty string.
TEST(ProfilingTest, ContextReleaseRecordsOneEmptyNamedEvent) {
  GraphHarness h;
  Profile profile(1);
  ASSERT_EQ(h.context->release(profile.handle), UME_SUCCESS);
  const auto events = profile.events();
  ASSERT_EQ(events.size(), 1u);
  const auto data = profile.data(events[0]);
  EXPECT_EQ(data.type, kEventContextRelease);
  EXPECT_STREQ(data.identifier, "");
}

// Handle 0 is accepted without effect, an unregistered handle is refused, and makeScopedMetrics
// with handle 0 returns null, so nothing is measured.
TEST(ProfilingTest, ResetNeedsARegisteredProfile) {
  EXPECT_EQ(resetProfileEvents(0), UME_SUCCESS);
  EXPECT_EQ(resetProfileEvents(0x1234), UME_PROFILE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(makeScopedMetrics(0, 1, "x", 1, "CPU", 1), nullptr);
}

// An event added directly with type 42 answers the plain query with that type and name, and its
// extended data still reports a u64 scalar.
TEST(ProfilingTest, UntimedEventReportsItsPlainValue) {
  UmeProfileGeneric profile(1);
  profile.addEvent(std::make_unique<ume_profile::ProfileEvent>("plain", "CPU", 42, 1));
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(profile.getEvents(&ids, &count), UME_SUCCESS);
  ASSERT_EQ(count, 1u);
  UmeProfile_EventData_t data{};
  ASSERT_EQ(profile.getEventData(ids[0], &data), UME_SUCCESS);
  EXPECT_EQ(data.type, 42u);
  EXPECT_STREQ(data.identifier, "plain");
  UmeProfile_ExtendedEventData_t extended{};
  ASSERT_EQ(profile.getExtendedEventData(ids[0], &extended), UME_SUCCESS);
  EXPECT_EQ(extended.v1.scalarValue.dataType, UME_DATATYPE_UINT_64);
}

}  // namespace
}  // namespace ume::cpu::test
