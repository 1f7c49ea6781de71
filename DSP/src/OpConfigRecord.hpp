// The op-config record (tag 30): an op of a foreign op package carried to
// the skeleton for validation, with its tensors as tensor records.
#pragma once

#include <cstdint>

#include "api/UmeOpConfig.h"

namespace ume::dsp {

constexpr uint32_t kOpConfigRecordFixedBytes = 152;

// The record size rounded up to a multiple of 8; 0 when a tensor cannot be
// converted or the record would not fit a u32 size field (the caller
// refuses the op config then).
uint32_t getOpConfigFlatDataSize(const Ume_OpConfig_t& config);

// 0, or 0xFFFFFFFF when size is smaller than the record, the buffer is null
// or not 8-byte aligned, or a tensor cannot be converted or written.
uint32_t writeOpConfigFlatData(const Ume_OpConfig_t& config, uint32_t size, void* buffer);

}  // namespace ume::dsp
