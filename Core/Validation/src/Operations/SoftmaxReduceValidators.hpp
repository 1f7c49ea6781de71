// Validators of the softmax and reduce families and their family bodies. Both
// work along axes of one input: "axis" or "axes" must name existing dimensions,
// and the output keeps the others. Each returns UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// Family bodies: no op type step of their own.
// One input, optional "axis" below its rank and float "beta", an output of
// the input's shape.
Ume_ErrorHandle_t validateSoftmaxOrLogSoftmax(const Ume_OpConfig_t& config);
// One input, distinct "axes" below its rank, "keep_dims" read only when the
// config has exactly two params, an output without (or with 1 at) the axes.
Ume_ErrorHandle_t validateReduce(const Ume_OpConfig_t& config);

Ume_ErrorHandle_t validateSoftmax(const Ume_OpConfig_t& config);
// The softmax body, then "axis" is mandatory.
Ume_ErrorHandle_t validateLogSoftmax(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReduceMax(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReduceMean(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReduceMin(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReduceProd(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReduceSum(const Ume_OpConfig_t& config);

}  // namespace ume::core
