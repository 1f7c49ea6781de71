// Reading a tensor parameter's values: the one reader the node classes and
// the choice between XNNPACK and kernel nodes share, so that both see the
// same words for "stride", "filter_size", "pad_amount" and the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/UmeCommon.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// The first `count` 32-bit words of a tensor parameter's graph tensor, in
// buffer order. False when the parameter is not a tensor, or its tensor is
// unknown, has no data or holds fewer than `count` words; `values` is then
// left as it was.
bool readTensorParamWords(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t* values, size_t count);

}  // namespace ume::cpu
