// The guard every DSP API entry returns its status through. Without a
// bucket handle the code comes back unchanged. With one, and a message the
// skeleton left for the calling thread, the message is stored and the
// application gets an error handle that still carries the code in its low
// 16 bits. Whatever fails inside, the entry's own code is returned, so error
// reporting never changes whether a call succeeds.
#pragma once

#include <cstdint>

#include "api/UmeCommon.h"

namespace ume::dsp {

// message: kErrorMessageBytes bytes, or null to take the calling thread's
// pending message.
Ume_ErrorHandle_t recordApiError(Ume_ErrorHandle_t code, uint64_t bucketHandle = 0, const char* message = nullptr);

// Registers the calling thread for messages when the bucket exists.
uint32_t registerThreadForErrors(uint64_t bucketHandle);

}  // namespace ume::dsp
