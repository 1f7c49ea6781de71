// Readings of a scalar param's value by its data type, as the support rows
// compare them. A scalar carries one 64-bit value word; each data type says
// how many of its low bits count and whether they are signed.
#pragma once

#include "common/SaturatingCast.hpp"
#include "common/ScalarWord.hpp"

#include <cstdint>

#include "api/UmeOpConfig.h"

namespace ume::cpu {

using ume::scalarValueWord;

// Float reading: integers converted to the nearest float, 0x232 as stored,
// 0x264 rounded to float; 0.0 for every other code.
float getScalarAsFloat(uint32_t dataType, uint64_t valueWord);

// Unsigned 32-bit reading: signed 8/16-bit values sign-extended, wider
// integers cut to their low 32 bits, floats and doubles through
// saturatingToUnsigned32; 0 for every other code.
uint32_t getScalarAsUnsigned(uint32_t dataType, uint64_t valueWord);

// The one float-to-unsigned conversion: truncates toward zero; negative
// values and NaN give 0, values at or above 2^32 give 0xFFFFFFFF (a plain
// cast would be undefined there).
using ume::saturatingToUnsigned32;

}  // namespace ume::cpu
