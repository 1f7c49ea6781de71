// Telling the skeleton the DSP log's level with a level record (tag 18):
// {u32 size 16, u32 tag 18, u32 level, u32 0}.
#pragma once

#include <cstdint>

namespace ume::dsp {

// Writes the 16-byte level record; false when the buffer is too small.
bool writeSkelLogLevelRecord(void* record, uint32_t size, uint32_t level);

// At log set-up: without a transport (no backend up) nothing is sent and
// the result is 0. Otherwise 0, the skeleton's non-zero status, 1002 (crash
// or transport error), 1007 (connection reset) or 1003 (stub failure).
uint32_t setSkelLogLevel(uint32_t level);

// The end of backend initialisation: sends the DSP log's current level, and
// without a transport fails with 1002.
uint32_t setSkelLogLevelAtBackendInit();

}  // namespace ume::dsp
