// Payload files of object events. The file name comes from the log, so it
// is only accepted as a plain base name in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::profiling {

// False for empty, "." and "..", names with '/', '\', ':' or control
// characters, and device names a file system reserves (CON, NUL, COM1, ...).
bool isSafePayloadFileName(const std::string& name);

// Creates a new file for the payload: the name itself or, when it exists,
// stem_1.ext, stem_2.ext, ... Never overwrites. The name used, or empty when
// no file could be created (the reason is logged).
std::string writePayloadFile(const std::string& fileName, const std::vector<uint8_t>& bytes);

}  // namespace ume::profiling
