// How recorders turn the handles of a call into the variables of the
// replay program.
#pragma once

#include <string>

#include "Tools/Saver/Saver.hpp"

namespace ume::saver {

// Handles are 64-bit integers in the C API: a null handle is written 0, since
// NULL (a pointer) does not convert to one without a diagnostic.
inline constexpr const char* kNullHandleText = "0";

// 0 for a null handle; 4011 with a message for one no backendCreate recorded.
uint64_t resolveBackend(const Saver& saver, Ume_BackendHandle_t backend, std::string& text);
// 0 for a null handle; 14000 with a message for an unknown one.
uint64_t resolveDevice(const Saver& saver, Ume_DeviceHandle_t device, std::string& text);
// The profile's variable, or 0 for a null or unknown handle.
std::string profileText(const Saver& saver, Ume_ProfileHandle_t profile);

// The warning for a custom payload that cannot be recorded without a
// backend id: the record is left out and the call goes on.
void warnCustomConfigWithoutBackendId();

}  // namespace ume::saver
