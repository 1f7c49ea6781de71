// Which output records the Quantize op writes codes for, shared by the
// backends that check a Quantize node before it runs.
#pragma once

#include "api/UmeTensor.h"

namespace ume {

// The scale-offset and axis encodings, and the bit-width scale-offset one
// at 8 bits. The encoding and bit width are read as written, whatever the
// definition: a generated 4-bit record asks for 4-bit codes as much as a
// given one does, and neither is served.
bool quantizeServesOutputEncoding(const Ume_QuantizeParams_t& record);

}  // namespace ume
