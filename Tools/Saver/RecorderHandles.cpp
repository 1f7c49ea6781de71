/*
 * Turns the handles a call names into the replay program's variables. A zero handle becomes the
 * literal 0 and succeeds, and a recorded handle yields its variable name. An unknown backend or
 * device logs an error and returns that family's invalid-handle code; the backend's text is left
 * empty and the device's text is left untouched.
 */
#include "Tools/Saver/RecorderHandles.hpp"

#include "Tools/Saver/SaverLog.hpp"
#include "api/UmeError.h"

namespace ume::saver {

uint64_t resolveBackend(const Saver& saver, Ume_BackendHandle_t backend, std::string& text) {
  if (backend == 0) {
    text = kNullHandleText;
    return UME_SUCCESS;
  }
  // getHandleName answers an empty string for a handle that has no entry in backendNames.
  text = saver.getHandleName(backend);
  if (!text.empty()) return UME_SUCCESS;
  saverLog(UME_LOG_LEVEL_ERROR, "No backend associated with the provided handle");
  return UME_BACKEND_ERROR_INVALID_HANDLE;
}

uint64_t resolveDevice(const Saver& saver, Ume_DeviceHandle_t device, std::string& text) {
  if (device == 0) {
    text = kNullHandleText;
    return UME_SUCCESS;
  }
  auto recorded = saver.getDevice(device);
  if (recorded) {
    text = recorded->name;
    return UME_SUCCESS;
  }
  saverLog(UME_LOG_LEVEL_ERROR, "No device associated with the provided handle");
  return UME_DEVICE_ERROR_INVALID_HANDLE;
}

std::string profileText(const Saver& saver, Ume_ProfileHandle_t profile) {
  auto recorded = profile != 0 ? saver.getProfile(profile) : nullptr;
  return recorded ? recorded->name : kNullHandleText;
}

void warnCustomConfigWithoutBackendId() {
  saverLog(UME_LOG_LEVEL_WARN,
           "Custom config provided without specifying backend ID, provide a backend ID via UmeSaver_Initialize() to "
           "record custom configs.");
}

}  // namespace ume::saver
