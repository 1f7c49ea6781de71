/*
 * Tests readEventData, which reads an event's extended record and, only when the backend answers
 * not-supported, falls back to the plain record and fills the extended form from it. The fake
 * backend's answers are set through g_extendedStatus, g_plainStatus and g_plain, and g_plainCalls
 * counts calls to the plain record, so a test can tell whether the fallback ran. SetUp resets all
 * of these to success, and the table test calls it again before each case. The last test drives
 * collectProfileEvents through a backend whose extended record is never supported, to show the
 * collector takes the same fallback.
 */
#include "ProfileEventData.hpp"

#include <gtest/gtest.h>

#include "ProfileEventCollector.hpp"
#include "common/ScalarWord.hpp"

namespace ume::profiling {
namespace {

// A backend whose extended record answers `g_extendedStatus` and whose plain
// record answers `g_plainStatus` with `g_plain`; calls are counted.
Ume_ErrorHandle_t g_extendedStatus = UME_SUCCESS;
Ume_ErrorHandle_t g_plainStatus = UME_SUCCESS;
UmeProfile_EventData_t g_plain{};
// Stays 0 when the extended record answered or was refused with any error other than
// not-supported.
int g_plainCalls = 0;
constexpr UmeProfile_EventId_t kEvent = 9;
// Differs from the plain record's value 1234, so a read value shows which record answered.
constexpr uint64_t kExtendedWord = 777;

Ume_ErrorHandle_t extended(UmeProfile_EventId_t, UmeProfile_ExtendedEventData_t* out) {
  if (g_extendedStatus != UME_SUCCESS) return g_extendedStatus;
  *out = UmeProfile_ExtendedEventData_t{};
  out->version = UME_PROFILE_DATA_VERSION_1;
  out->v1.type = 400;
  out->v1.scalarValue.dataType = UME_DATATYPE_UINT_64;
  setScalarValueWord(out->v1.scalarValue, kExtendedWord);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t plain(UmeProfile_EventId_t, UmeProfile_EventData_t* out) {
  ++g_plainCalls;
  // The output is written only on success, so a refused plain read leaves the caller's record as
  // it was.
  if (g_plainStatus == UME_SUCCESS) *out = g_plain;
  return g_plainStatus;
}

Ume_ErrorHandle_t events(Ume_ProfileHandle_t, const UmeProfile_EventId_t** ids, uint32_t* count) {
  // Static so the pointer handed back stays valid after the call returns.
  static const UmeProfile_EventId_t id = kEvent;
  *ids = &id;
  *count = 1;
  return UME_SUCCESS;
}

// Reports zero sub-events and leaves the ids pointer unset.
Ume_ErrorHandle_t noSubEvents(UmeProfile_EventId_t, const UmeProfile_EventId_t**, uint32_t* count) {
  *count = 0;
  return UME_SUCCESS;
}

class ProfileEventDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_api.profileGetExtendedEventData = extended;
    m_api.profileGetEventData = plain;
    m_api.profileGetEvents = events;
    m_api.profileGetSubEvents = noSubEvents;
    g_extendedStatus = UME_SUCCESS;
    g_plainStatus = UME_SUCCESS;
    // The plain record: type code 3001, unit 1, value word 1234 and the event's name, the values
    // the later tests read back.
    g_plain = UmeProfile_EventData_t{3001, 1, 1234, "RPC (execute) time"};
    g_plainCalls = 0;
  }
  UME_INTERFACE_VER_TYPE m_api{};
};

TEST_F(ProfileEventDataTest, WhichRecordAnswers) {
  const struct {
    const char* label;
    Ume_ErrorHandle_t extendedStatus;
    Ume_ErrorHandle_t plainStatus;
    Ume_ErrorHandle_t result;
    int plainCalls;
    uint64_t word;  // the value read, when the result is UME_SUCCESS
  } cases[] = {
      {"extended offered", UME_SUCCESS, UME_SUCCESS, UME_SUCCESS, 0, kExtendedWord},
      {"extended not supported: plain", UME_COMMON_ERROR_NOT_SUPPORTED, UME_SUCCESS, UME_SUCCESS, 1, 1234},
      {"extended refused otherwise: no plain", UME_PROFILE_ERROR_INVALID_HANDLE, UME_SUCCESS,
       UME_PROFILE_ERROR_INVALID_HANDLE, 0, 0},
      {"plain refused too", UME_COMMON_ERROR_NOT_SUPPORTED, UME_COMMON_ERROR_INVALID_ARGUMENT,
       UME_COMMON_ERROR_INVALID_ARGUMENT, 1, 0},
  };
  for (const auto& c : cases) {
    // Re-run per case so globals and the call count start fresh; the fixture's own SetUp ran only
    // once for the test.
    SetUp();
    g_extendedStatus = c.extendedStatus;
    g_plainStatus = c.plainStatus;
    UmeProfile_ExtendedEventData_t data{};
    EXPECT_EQ(readEventData(m_api, kEvent, &data), c.result) << c.label;
    EXPECT_EQ(g_plainCalls, c.plainCalls) << c.label;
    // Failing cases check only the returned status and whether the plain record was asked.
    if (c.result != UME_SUCCESS) continue;
    EXPECT_EQ(data.version, UME_PROFILE_DATA_VERSION_1) << c.label;
    EXPECT_EQ(data.v1.scalarValue.dataType, UME_DATATYPE_UINT_64) << c.label;
    EXPECT_EQ(scalarValueWord(data.v1.scalarValue), c.word) << c.label;
  }
}

TEST_F(ProfileEventDataTest, PlainRecordKeepsCodeUnitAndName) {
  g_extendedStatus = UME_COMMON_ERROR_NOT_SUPPORTED;
  UmeProfile_ExtendedEventData_t data{};
  ASSERT_EQ(readEventData(m_api, kEvent, &data), UME_SUCCESS);
  EXPECT_EQ(data.v1.type, 3001u);
  EXPECT_EQ(data.v1.unit, 1u);
  EXPECT_STREQ(data.v1.identifier, "RPC (execute) time");
}

// The plain record cannot carry an object's bytes: such an event comes
// without them rather than with its value taken for a pointer.
TEST_F(ProfileEventDataTest, PlainObjectEventComesWithoutBytes) {
  g_extendedStatus = UME_COMMON_ERROR_NOT_SUPPORTED;
  // Unit 5 marks an object event, and the value word is one that must not be used as a buffer
  // address.
  g_plain = UmeProfile_EventData_t{9, 5, 0xDEADBEEF, "dump"};
  UmeProfile_ExtendedEventData_t data{};
  ASSERT_EQ(readEventData(m_api, kEvent, &data), UME_SUCCESS);
  EXPECT_EQ(data.v1.unit, 5u);
  // The object's buffer, size and text all come back empty, since the plain record has nowhere to
  // hold them.
  EXPECT_EQ(data.v1.objectValue.buffer, nullptr);
  EXPECT_EQ(data.v1.objectValue.size, 0u);
  EXPECT_EQ(data.v1.objectValue.text, nullptr);
}

TEST_F(ProfileEventDataTest, TheLogCollectorReadsABackendWithoutTheExtendedRecord) {
  g_extendedStatus = UME_COMMON_ERROR_NOT_SUPPORTED;
  // The events fake ignores the handle, so handle 1 still yields the single event kEvent.
  const std::vector<LogEvent> collected = collectProfileEvents(m_api, 1);
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].name, "RPC (execute) time");
  EXPECT_EQ(collected[0].identifier, 3001);
  EXPECT_EQ(collected[0].kind, LogValueKind::UINT64);
  // The plain record's value 1234 reaches the log event as an unsigned 64-bit value.
  EXPECT_EQ(collected[0].uint64Value, 1234u);
}

}  // namespace
}  // namespace ume::profiling
