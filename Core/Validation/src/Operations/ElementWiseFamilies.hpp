// The shared bodies of the element-wise and activation families. Each member op
// type's validator runs its op type step and then its family body once; a body
// runs no op type step of its own. Each returns UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// One input of non-zero rank, any params, one output of the input's data
// type and shape.
Ume_ErrorHandle_t validateActivation(const Ume_OpConfig_t& config);
// One floating-point input (others warn), no params, an output like it.
Ume_ErrorHandle_t validateElementWiseAbsNegSqrt(const Ume_OpConfig_t& config);
// As above; "ElementWiseSoftplus" leaves its params to its own validator.
Ume_ErrorHandle_t validateElementWiseMath(const Ume_OpConfig_t& config);
// Two bool inputs (others warn), no params, a bool output of the larger rank.
Ume_ErrorHandle_t validateElementWiseLogical(const Ume_OpConfig_t& config);
// Two inputs of one data type, no params, a bool output of the larger rank;
// 8-bit fixed-point inputs with scales below 1.
Ume_ErrorHandle_t validateElementWiseComparison(const Ume_OpConfig_t& config);
// Two broadcastable inputs, no params, an output of the broadcast shape and
// in[0]'s data type.
Ume_ErrorHandle_t validateElementWiseBroadcast(const Ume_OpConfig_t& config);
// The broadcast body, then both inputs of one data type.
Ume_ErrorHandle_t validateElementWiseArithmetic(const Ume_OpConfig_t& config);
// The arithmetic body, then for 8-bit fixed-point data input and output
// scales the add and subtract can rescale between.
Ume_ErrorHandle_t validateElementWiseAddSub(const Ume_OpConfig_t& config);

}  // namespace ume::core
