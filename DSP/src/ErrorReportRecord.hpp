// The skeleton's error report (tag 17, 272 bytes) inside the finalize and
// deinit responses: {u32 272, u32 17, u32 reporting flag, u32 message
// present, char message[256]}.
#pragma once

#include <cstdint>

namespace ume::dsp {

constexpr uint32_t kErrorReportFlagOffset = 8;
constexpr uint32_t kErrorReportPresentOffset = 12;
constexpr uint32_t kErrorReportTextOffset = 16;
constexpr uint32_t kErrorReportTextBytes = 256;

// Prepares the record before the call: the header, the calling thread's
// reporting flag (1: the skeleton may leave a message) and an empty message.
// The whole record is cleared first. False when size is too small.
bool presetErrorReport(void* record, uint32_t size);

// After a failed call: hands a message the skeleton left to the calling
// thread's error state. The text comes from the remote side and is cut at
// its 256-byte field. True when a message was stored.
bool absorbErrorReport(const void* record, uint32_t size);

// The same for a message area of fieldBytes bytes elsewhere (the execute
// request's): logged, cut inside its field, terminated and stored.
bool absorbSkeletonMessage(const char* text, uint32_t fieldBytes);

}  // namespace ume::dsp
