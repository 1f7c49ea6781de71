/*
 * Walks a profile's event tree through the interface table and copies each event into a LogEvent.
 * collectProfileEvents fetches the top-level ids and hands each one to readEvent. readEvent reads
 * the record through readEventData, converts its value, then recurses into sub-events up to
 * kMaxDepth levels. An event whose record cannot be read, or is not version 1, is dropped along
 * with its whole subtree, while its siblings are kept.
 */
#include "ProfileEventCollector.hpp"

#include <cstring>

#include "ProfileEventData.hpp"
#include "common/ScalarWord.hpp"

namespace ume::profiling {
namespace {

// Profiles nest only a few levels; a deeper chain is not followed.
constexpr int kMaxDepth = 16;
constexpr uint32_t kUnitObject = 5;

// Widens the scalar to one of the log's value kinds by its data type. Unsigned, bool and unlisted
// types leave kind untouched, so they depend on the event still carrying its default UINT64 kind,
// as a freshly built LogEvent does.
void setScalar(LogEvent& event, const Ume_Scalar_t& scalar) {
  const uint64_t word = scalarValueWord(scalar);
  switch (scalar.dataType) {
    case UME_DATATYPE_INT_8:
      event.kind = LogValueKind::INT64;
      event.int64Value = scalar.int8Value;
      break;
    case UME_DATATYPE_INT_16:
      event.kind = LogValueKind::INT64;
      event.int64Value = scalar.int16Value;
      break;
    case UME_DATATYPE_INT_32:
      event.kind = LogValueKind::INT64;
      event.int64Value = scalar.int32Value;
      break;
    case UME_DATATYPE_INT_64:
      event.kind = LogValueKind::INT64;
      event.int64Value = static_cast<int64_t>(word);
      break;
    case UME_DATATYPE_FLOAT_32:
      event.kind = LogValueKind::FLOAT32;
      event.floatValue = scalar.floatValue;
      break;
    // The double's bits are copied out of the scalar's 64-bit word; memcpy avoids type-punning the
    // integer.
    case UME_DATATYPE_FLOAT_64: {
      double value;
      std::memcpy(&value, &word, sizeof value);
      event.kind = LogValueKind::FLOAT64;
      event.doubleValue = value;
      break;
    }
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: event.uint64Value = scalar.uint8Value; break;
    case UME_DATATYPE_UINT_16: event.uint64Value = scalar.uint16Value; break;
    case UME_DATATYPE_UINT_32: event.uint64Value = scalar.uint32Value; break;
    default: event.uint64Value = word; break;
  }
}

bool readEvent(const UME_INTERFACE_VER_TYPE& api, UmeProfile_EventId_t id, int depth, LogEvent& event) {
  UmeProfile_ExtendedEventData_t data{};
  if (readEventData(api, id, &data) != UME_SUCCESS || data.version != UME_PROFILE_DATA_VERSION_1) {
    return false;
  }
  const UmeProfile_ExtendedEventDataV1_t& v1 = data.v1;
  event.name = v1.identifier != nullptr ? v1.identifier : "";
  event.identifier = static_cast<int32_t>(v1.type);
  event.unit = static_cast<int32_t>(v1.unit);
  if (v1.unit == kUnitObject) {
    const auto* bytes = static_cast<const uint8_t*>(v1.objectValue.buffer);
    event.kind = LogValueKind::BYTES;
    if (bytes != nullptr) event.bytes.assign(bytes, bytes + v1.objectValue.size);
    if (v1.objectValue.text != nullptr) event.fileName = v1.objectValue.text;
  } else {
    setScalar(event, v1.scalarValue);
  }
  // Depth 0 is a top-level event, so events at depths 0 to 15 are kept, and one at depth 15 is
  // given no sub-events.
  if (depth + 1 >= kMaxDepth) return true;
  const UmeProfile_EventId_t* subIds = nullptr;
  uint32_t subCount = 0;
  // A failed or empty sub-event query still keeps the event itself, only without nested events.
  if (api.profileGetSubEvents(id, &subIds, &subCount) != UME_SUCCESS || subIds == nullptr) return true;
  for (uint32_t i = 0; i < subCount; ++i) {
    LogEvent sub;
    if (readEvent(api, subIds[i], depth + 1, sub)) event.nested.push_back(std::move(sub));
  }
  return true;
}

}  // namespace

std::vector<LogEvent> collectProfileEvents(const UME_INTERFACE_VER_TYPE& api, Ume_ProfileHandle_t profile) {
  std::vector<LogEvent> events;
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  if (profile == 0 || api.profileGetEvents(profile, &ids, &count) != UME_SUCCESS || ids == nullptr) return events;
  for (uint32_t i = 0; i < count; ++i) {
    LogEvent event;
    if (readEvent(api, ids[i], 0, event)) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace ume::profiling
