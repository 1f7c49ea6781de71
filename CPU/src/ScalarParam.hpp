// Reading a scalar parameter's value word as the type a reader wants.
#pragma once

#include <cstdint>

#include "api/UmeOpConfig.h"
#include "common/ScalarWord.hpp"

namespace ume::cpu {

// The value of a scalar parameter as the reader's type: the value word is
// read by the scalar's data type, then converted (floating values truncate
// toward zero and saturate; NaN gives 0 for integers and true for bool).
template <typename T>
T getScalarParam(Ume_DataType_t dataType, uint64_t valueWord);

using ume::scalarValueWord;

}  // namespace ume::cpu
