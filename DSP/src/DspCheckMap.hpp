// The DSP check map: op type name to the check of what the signal
// processor accepts of it, for every op type the DSP backend validates.
#pragma once

#include <memory>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::dsp {

// A new map of the 99 checks; the caller owns it.
std::unique_ptr<core::OpValidatorMap> createDspCheckMap();

}  // namespace ume::dsp
