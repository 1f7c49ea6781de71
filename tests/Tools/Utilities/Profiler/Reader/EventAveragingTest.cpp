/*
 * Checks postProcessEvents, which folds several profiled runs into one averaged ProfileStepRecord,
 * and mergeEvents, which folds one event list into another. The helpers build events whose value
 * field holds the raw bits of a typed number, so tests can state means in each data type and read
 * them back through formatValue. Events are matched by name at each level of the sub-event tree.
 * An event's mean is its sum divided by its own count, not by the number of runs.
 */
#include "EventAveraging.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "ValueFormat.hpp"

namespace ume::profiling {
namespace {

// Stores the bits unchanged in value; dataType alone tells the averaging code how to read them.
ProfileEvent typed(const std::string& name, int32_t dataType, uint64_t bits, ProfileEventList subs = {}) {
  ProfileEvent e;
  e.name = name;
  e.dataType = dataType;
  e.value = bits;
  e.subEvents = std::move(subs);
  return e;
}

ProfileEvent u64(const std::string& name, uint64_t value, ProfileEventList subs = {}) {
  return typed(name, UME_DATATYPE_UINT_64, value, std::move(subs));
}

ProfileEvent f32(const std::string& name, float value) {
  uint32_t bits;
  // Copies the float's bit pattern, since a value cast would store the number 1 for 1.5f; the 32
  // bits land in the low half of value.
  std::memcpy(&bits, &value, sizeof bits);
  return typed(name, UME_DATATYPE_FLOAT_32, bits);
}

ProfileEvent f64(const std::string& name, double value) {
  return typed(name, UME_DATATYPE_FLOAT_64, doubleBits(value));
}

ProfileEvent i64(const std::string& name, int64_t value) {
  // The cast keeps the two's-complement pattern, so -10 is stored as 2^64 - 10.
  return typed(name, UME_DATATYPE_INT_64, static_cast<uint64_t>(value));
}

ProfileStepRecord run(uint64_t duration, uint64_t timestamp, ProfileEventList events) {
  return {duration, timestamp, std::move(events)};
}

TEST(EventAveragingTest, ThreeRunsAverageDurationAndEvents) {
  // Durations 10, 20 and 31 sum to 61, and 61 / 3 truncates to 20; GRAPH_EXECUTE gives (9 + 18 +
  // 30) / 3 = 19.
  const ProfileStepRecord average = postProcessEvents({
      run(10, 1, {u64("GRAPH_EXECUTE", 9, {u64("_conv", 3)})}),
      run(20, 2, {u64("GRAPH_EXECUTE", 18, {u64("_conv", 6), u64("_only_once", 50)})}),
      run(31, 3, {u64("GRAPH_EXECUTE", 30, {u64("_conv", 10)})}),
  });
  EXPECT_EQ(average.duration, 20u);
  // The expected timestamp is that of the last run, which is also the largest; a mean would give
  // 2.
  EXPECT_EQ(average.timestamp, 3u);
  ASSERT_EQ(average.events.size(), 1u);
  const ProfileEvent& top = average.events[0];
  EXPECT_EQ(top.value, 19u);
  EXPECT_EQ(top.count, 3u);
  // _only_once joins the tree as a second sub-event after _conv, in the order the events were
  // first seen.
  ASSERT_EQ(top.subEvents.size(), 2u);
  EXPECT_EQ(top.subEvents[0].value, 6u);  // (3 + 6 + 10) / 3
  EXPECT_EQ(top.subEvents[1].name, "_only_once");
  EXPECT_EQ(top.subEvents[1].value, 50u) << "an event of one run keeps its own value";
  // A count of 1 is why its value stays 50: it is divided by its own count rather than by the
  // three runs.
  EXPECT_EQ(top.subEvents[1].count, 1u);
}

// Values are summed and averaged in their own type, not as raw bits.
TEST(EventAveragingTest, TypedMeans) {
  const struct {
    const char* label;
    ProfileEvent a, b;
    int32_t type;
    std::string text;  // the mean as formatValue renders it
  } cases[] = {
      {"float32", f32("x", 1.5f), f32("x", 2.0f), UME_DATATYPE_FLOAT_32, "1.750000"},
      {"float64", f64("x", -0.5), f64("x", 3.0), UME_DATATYPE_FLOAT_64, "1.250000"},
      {"negative int64", i64("x", -10), i64("x", -20), UME_DATATYPE_INT_64, "-15"},
      {"int8", typed("x", UME_DATATYPE_INT_8, 0xFE), typed("x", UME_DATATYPE_INT_8, 0xFA), UME_DATATYPE_INT_8, "-4"},
      {"uint32", typed("x", UME_DATATYPE_UINT_32, 7), typed("x", UME_DATATYPE_UINT_32, 8), UME_DATATYPE_UINT_32, "7"},
      {"mixed types become float64", u64("x", 3), f32("x", 0.5f), UME_DATATYPE_FLOAT_64, "1.750000"},
  };
  for (const auto& c : cases) {
    // Each case averages exactly two runs, for example: float32 (1.5 + 2.0) / 2 = 1.75; int8 0xFE
    // and 0xFA read as -2 and -6, mean -4; uint32 15 / 2 truncates to 7; u64 3 with f32 0.5 gives
    // 3.5 / 2 = 1.75, stored as float64 because the types differ.
    const ProfileStepRecord average = postProcessEvents({run(1, 1, {c.a}), run(1, 2, {c.b})});
    ASSERT_EQ(average.events.size(), 1u) << c.label;
    // The result type is checked before formatting, since formatValue reads the bits by that type.
    EXPECT_EQ(average.events[0].dataType, c.type) << c.label;
    EXPECT_EQ(formatValue(average.events[0].dataType, average.events[0].value), c.text) << c.label;
  }
}

TEST(EventAveragingTest, MergeMatchesOnlyEventsTheTargetAlreadyHeld) {
  ProfileEventList target = {u64("a", 1)};
  // Each source event is looked up only among the events target held before the call: 'a' matches
  // and its count rises to 2, while both 'b' events are appended, the second not matched against
  // the first.
  mergeEvents(target, {u64("b", 2), u64("b", 3), u64("a", 4)});
  ASSERT_EQ(target.size(), 3u);
  EXPECT_EQ(target[0].name, "a");
  EXPECT_EQ(target[0].count, 2u);
  EXPECT_EQ(target[1].name, "b");
  EXPECT_EQ(target[2].name, "b") << "two new events of one source are both appended";
  EXPECT_EQ(target[1].count, 1u);
  // An appended event keeps its own value, here 3, with nothing summed into it.
  EXPECT_EQ(target[2].value, 3u);

  ProfileEventList empty;
  // Into an empty target, the event is copied with its whole sub-event tree.
  mergeEvents(empty, {u64("z", 5, {u64("zz", 6)})});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].subEvents.size(), 1u);
}

TEST(EventAveragingTest, AveragesReachEveryDepth) {
  // The top event 'a' is 0 in both runs; only the nested levels carry values.
  const ProfileStepRecord average = postProcessEvents({
      run(0, 0, {u64("a", 0, {u64("b", 10, {u64("c", 100)})})}),
      run(0, 0, {u64("a", 0, {u64("b", 20, {u64("c", 300)})})}),
  });
  // b: (10 + 20) / 2 = 15; c, one level deeper: (100 + 300) / 2 = 200.
  EXPECT_EQ(average.events[0].subEvents[0].value, 15u);
  EXPECT_EQ(average.events[0].subEvents[0].subEvents[0].value, 200u);
}

TEST(EventAveragingTest, NoRunsGiveAnEmptyRecord) {
  // With no runs there is nothing to average, so the record keeps its zero defaults.
  const ProfileStepRecord average = postProcessEvents({});
  EXPECT_EQ(average.duration, 0u);
  EXPECT_TRUE(average.events.empty());
}

}  // namespace
}  // namespace ume::profiling
