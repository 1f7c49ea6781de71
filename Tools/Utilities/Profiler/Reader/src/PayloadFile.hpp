// Payload files of object events. The file name comes from the log, so it
// is only accepted as a plain base name in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::profiling {

// Why a name from the log is not used as a payload file name, or null when
// it is a plain base name: empty, "." and "..", names with '/', '\', ':' or
// control characters, and device names a file system reserves (CON, NUL,
// COM1, ...) are refused.
const char* payloadFileNameProblem(const std::string& name);
inline bool isSafePayloadFileName(const std::string& name) { return payloadFileNameProblem(name) == nullptr; }

// Creates a new file for the payload: the name itself or, when it exists,
// stem_1.ext, stem_2.ext, ... Never overwrites. The name used, or empty when
// no file could be created: the reason is logged and, when whySkipped is
// given, stored there.
std::string writePayloadFile(const std::string& fileName, const std::vector<uint8_t>& bytes,
                             std::string* whySkipped = nullptr);

// The name as one line of text can show it: control characters and bytes
// that are not printable ASCII become \xHH.
std::string printableFileName(const std::string& name);

}  // namespace ume::profiling
