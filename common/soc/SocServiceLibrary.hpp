// The optional SoC service library: where it is looked for, and the record
// built from its answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/soc/SocRecord.hpp"

namespace ume::soc {

constexpr const char* kSocServiceLibraryName = "libKvSoCServiceUtils.so";
constexpr const char* kServiceRecordName = "SoC described by the service library";

// Capability categories of the service library.
constexpr uint32_t kCategoryHardware = 2;
constexpr uint32_t kCategoryGpu = 3;

// Absolute directory of the loaded module that contains this code (the
// CPU backend library once linked into it); empty when unknown.
std::string thisModuleDirectory();

// Beside the CPU backend library first, then the loader's normal search by
// name. Never a path relative to the current directory.
std::vector<std::string> defaultServiceLibraryCandidates();

// Opens the first candidate that loads (DL_NOW | DL_LOCAL) and, when it
// exports both Soc_GetAPIVersion and Soc_GetCapability, builds the service
// record for the chip. Fields whose read fails take the fallback record's
// value, or keep their default without one. The library is closed again
// before returning.
std::optional<SocRecord> querySocService(const std::vector<std::string>& candidates, int32_t chip,
                                         const SocRecord* fallback);

}  // namespace ume::soc
