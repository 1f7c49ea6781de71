// What the DSP backend's tensor handling asks of a data type code. Both take
// the code as the word an application stored, which may lie outside the
// enum.
#pragma once

#include <cstdint>

#include "api/UmeCommon.h"

namespace ume::dsp {

// Bytes per element: 0.5 for the 4-bit fixed-point types, 1 for bool, 0 for
// strings, the undefined type and any code it does not know.
float dataTypeSize(uint32_t dataType);

// True for the signed and unsigned fixed-point (quantized) types.
bool isFixedPointDataType(uint32_t dataType);

}  // namespace ume::dsp
