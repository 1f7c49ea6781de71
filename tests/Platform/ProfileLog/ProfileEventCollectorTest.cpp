/*
 * Tests collectProfileEvents against a fake interface table whose three profile functions serve
 * events from the global map g_events and the top-level id list g_topIds. SetUp wires the fakes
 * into m_api and clears both globals, so each test fills them before it collects. scalar builds
 * one event's extended record, carrying its value as a raw 64-bit word plus a data type. The tests
 * cover the shape of the event tree, the conversion of typed values, the dropping of an event
 * whose data cannot be read, unknown profile handles, and a self-referencing sub-event list that
 * must stop at a fixed depth.
 */
#include "ProfileEventCollector.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace ume::profiling {
namespace {

// A profile served through the interface table: events by id, with their
// extended data and sub-event ids.
struct FakeEvent {
  UmeProfile_ExtendedEventData_t data{};
  std::vector<UmeProfile_EventId_t> subIds;
  bool fails = false;
};

// Keyed by event id; every fake uses at(), which throws on an unknown id, so every id listed
// anywhere must have an entry.
std::map<UmeProfile_EventId_t, FakeEvent> g_events;
std::vector<UmeProfile_EventId_t> g_topIds;
constexpr Ume_ProfileHandle_t kProfile = 77;

Ume_ErrorHandle_t getEvents(Ume_ProfileHandle_t profile, const UmeProfile_EventId_t** ids, uint32_t* count) {
  // Any handle other than kProfile gets a nonzero status, so the collector sees no events for it.
  if (profile != kProfile) return 12000;
  *ids = g_topIds.data();
  *count = static_cast<uint32_t>(g_topIds.size());
  return UME_SUCCESS;
}

Ume_ErrorHandle_t getSubEvents(UmeProfile_EventId_t id, const UmeProfile_EventId_t** ids, uint32_t* count) {
  const auto& subs = g_events.at(id).subIds;
  *count = static_cast<uint32_t>(subs.size());
  // With no sub-events the ids pointer is left untouched and only the zero count is returned.
  if (!subs.empty()) *ids = subs.data();
  return UME_SUCCESS;
}

Ume_ErrorHandle_t getExtended(UmeProfile_EventId_t id, UmeProfile_ExtendedEventData_t* out) {
  const FakeEvent& event = g_events.at(id);
  // A failing event returns an error instead of its data; the first test expects the collector to
  // leave such an event out.
  if (event.fails) return 12002;
  *out = event.data;
  return UME_SUCCESS;
}

FakeEvent scalar(const char* identifier, uint32_t type, Ume_DataType_t dataType, uint64_t word,
                 std::vector<UmeProfile_EventId_t> subs = {}) {
  FakeEvent event;
  event.data.version = UME_PROFILE_DATA_VERSION_1;
  event.data.v1.type = type;
  event.data.v1.unit = 1;
  event.data.v1.identifier = identifier;
  event.data.v1.scalarValue.dataType = dataType;
  // Copies all eight bytes of word starting at int32Value's offset inside the scalar, so whichever
  // value member dataType selects is read from those bytes.
  std::memcpy(reinterpret_cast<unsigned char*>(&event.data.v1.scalarValue) + offsetof(Ume_Scalar_t, int32Value), &word,
              sizeof word);
  event.subIds = std::move(subs);
  return event;
}

class ProfileEventCollectorTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_api.profileGetEvents = getEvents;
    m_api.profileGetSubEvents = getSubEvents;
    m_api.profileGetExtendedEventData = getExtended;
    g_events.clear();
    g_topIds.clear();
  }
  UME_INTERFACE_VER_TYPE m_api{};
};

TEST_F(ProfileEventCollectorTest, EventsKeepTheirTreeCodesAndTypedValues) {
  // Static so the buffer outlives the event record that points at it.
  static uint8_t payload[] = {4, 5, 6};
  g_events[1] = scalar("GRAPH_EXECUTE", 400, UME_DATATYPE_UINT_64, 123, {2, 3, 4, 5});
  g_events[2] = scalar("_conv", 404, UME_DATATYPE_UINT_64, 100);
  float half = 0.5f;
  uint32_t halfBits;
  // Takes the bit pattern of 0.5f, so the FLOAT_32 event must read back as exactly 0.5.
  std::memcpy(&halfBits, &half, sizeof halfBits);
  g_events[3] = scalar("ratio", 7, UME_DATATYPE_FLOAT_32, halfBits);
  // All 32 bits set: read as INT_32 this is -1, which the test expects widened to an INT64 -1.
  g_events[4] = scalar("delta", 8, UME_DATATYPE_INT_32, 0xFFFFFFFFu);
  g_events[5] = scalar("dump", 9, UME_DATATYPE_UNDEFINED, 0);
  g_events[5].data.v1.unit = 5;
  g_events[5].data.v1.objectValue = {payload, sizeof payload, "dump.bin"};
  g_events[6] = scalar("broken", 1, UME_DATATYPE_UINT_64, 1);
  g_events[6].fails = true;
  // Event 6 is top-level but its read fails, so only event 1 should be collected.
  g_topIds = {1, 6};

  const std::vector<LogEvent> events = collectProfileEvents(m_api, kProfile);
  ASSERT_EQ(events.size(), 1u) << "an event whose data cannot be read is left out";
  const LogEvent& top = events[0];
  EXPECT_EQ(top.name, "GRAPH_EXECUTE");
  EXPECT_EQ(top.identifier, 400);
  EXPECT_EQ(top.unit, 1);
  EXPECT_EQ(top.kind, LogValueKind::UINT64);
  EXPECT_EQ(top.uint64Value, 123u);
  // Sub-events keep the order of the ids given to event 1: ids 2, 3, 4, 5 become nested[0] to
  // nested[3].
  ASSERT_EQ(top.nested.size(), 4u);
  EXPECT_EQ(top.nested[0].name, "_conv");
  EXPECT_EQ(top.nested[0].identifier, 404);
  EXPECT_EQ(top.nested[1].kind, LogValueKind::FLOAT32);
  EXPECT_EQ(top.nested[1].floatValue, 0.5f);
  EXPECT_EQ(top.nested[2].kind, LogValueKind::INT64);
  EXPECT_EQ(top.nested[2].int64Value, -1);
  EXPECT_EQ(top.nested[3].kind, LogValueKind::BYTES);
  EXPECT_EQ(top.nested[3].bytes, (std::vector<uint8_t>{4, 5, 6}));
  EXPECT_EQ(top.nested[3].fileName, "dump.bin");
}

TEST_F(ProfileEventCollectorTest, NoProfileOrAnUnknownOneGivesNoEvents) {
  g_events[1] = scalar("x", 1, UME_DATATYPE_UINT_64, 1);
  g_topIds = {1};
  // Both 0 and 5 differ from kProfile, so getEvents refuses them and nothing is collected.
  EXPECT_TRUE(collectProfileEvents(m_api, 0).empty());
  EXPECT_TRUE(collectProfileEvents(m_api, 5).empty());
}

TEST_F(ProfileEventCollectorTest, ACycleOfSubEventsEnds) {
  // Event 1 lists itself as its own sub-event, a cycle with no leaf.
  g_events[1] = scalar("loop", 1, UME_DATATYPE_UINT_64, 1, {1});
  g_topIds = {1};
  const std::vector<LogEvent> events = collectProfileEvents(m_api, kProfile);
  size_t depth = 0;
  // Follows the first child down to a childless event, counting levels below the top; the
  // collector must stop after 15.
  for (const LogEvent* e = &events.at(0); !e->nested.empty(); e = &e->nested[0]) ++depth;
  EXPECT_EQ(depth, 15u);
}

}  // namespace
}  // namespace ume::profiling
