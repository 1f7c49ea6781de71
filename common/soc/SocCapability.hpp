// Reading capabilities from the SoC service library's Soc_GetCapability,
// with its status-4 "buffer too small" protocol and its answer formats.
// Nothing here logs or throws: a failed read leaves its target untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::soc {

// The service library's entry points.
using SocGetCapabilityFn = uint32_t (*)(uint32_t category, uint32_t subId, void* buffer, uint64_t* size);
using SocGetApiVersionFn = uint32_t (*)();

constexpr uint32_t kSocStatusOk = 0;
constexpr uint32_t kSocStatusBufferTooSmall = 4;

// An answer, or the reason there is none.
struct CapabilityAnswer {
  std::vector<uint8_t> bytes;
  const char* error = nullptr;
  bool ok() const { return error == nullptr; }
};

CapabilityAnswer getSocCapability(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint64_t initialSize);

// Each answers whether it obtained a value; the reason for a failure goes
// to *error when given.
bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint32_t& value,
                            const char** error = nullptr);
bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, int32_t& value,
                            const char** error = nullptr);
bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, bool& value,
                            const char** error = nullptr);
bool readSocCapabilityValue(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, uint64_t& value,
                            const char** error = nullptr);
bool readSocCapabilityVector(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, std::vector<int32_t>& value,
                             const char** error = nullptr);
bool readSocCapabilityString(SocGetCapabilityFn fn, uint32_t category, uint32_t subId, std::string& value,
                             const char** error = nullptr);

}  // namespace ume::soc
