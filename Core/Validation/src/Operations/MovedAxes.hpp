// Where an axis of an operand lands when an op moves stored values: a
// record that holds pairs along an axis describes the moved values only
// where that axis reaches the output whole, in its order.
#pragma once

#include <cstdint>
#include <optional>

#include "api/UmeOpConfig.h"

namespace ume::core {

// The axis of output 0 that `axis` of the given operand becomes, or none
// where the op reorders, gathers, resamples, splits or drops the values
// along it (or its params cannot be read). Outputs stay where they are.
// Runs after the op type's validator has accepted the config.
std::optional<int32_t> movedAxis(const Ume_OpConfig_t& config, bool isInput, uint32_t position, int32_t axis);

}  // namespace ume::core
