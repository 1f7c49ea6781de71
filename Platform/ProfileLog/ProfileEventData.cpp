/*
 * Reads one event's record in the extended version 1 form, and falls back to the plain record only
 * when the extended call reports not supported.
 */
#include "ProfileEventData.hpp"

#include "common/ScalarWord.hpp"

namespace ume::profiling {
namespace {
constexpr uint32_t kUnitObject = 5;
}

Ume_ErrorHandle_t readEventData(const UME_INTERFACE_VER_TYPE& api, UmeProfile_EventId_t id,
                                UmeProfile_ExtendedEventData_t* data) {
  const Ume_ErrorHandle_t status = api.profileGetExtendedEventData(id, data);
  // Any other status, success or failure, is returned as the backend gave it.
  if (status != UME_COMMON_ERROR_NOT_SUPPORTED) return status;
  UmeProfile_EventData_t plain{};
  const Ume_ErrorHandle_t plainStatus = api.profileGetEventData(id, &plain);
  if (plainStatus != UME_SUCCESS) return plainStatus;
  *data = UmeProfile_ExtendedEventData_t{};
  data->version = UME_PROFILE_DATA_VERSION_1;
  UmeProfile_ExtendedEventDataV1_t& v1 = data->v1;
  v1.type = plain.type;
  v1.unit = plain.unit;
  v1.identifier = plain.identifier;
  if (plain.unit == kUnitObject) {
    // The plain record has no object payload, so buffer, size and text are all left empty.
    v1.objectValue = UmeProfile_ObjectValue_t{nullptr, 0, nullptr};
  } else {
    v1.scalarValue.dataType = UME_DATATYPE_UINT_64;
    setScalarValueWord(v1.scalarValue, plain.value);
  }
  return UME_SUCCESS;
}

}  // namespace ume::profiling
