// Reading a tensor parameter: a STATIC graph tensor reached by its id and
// read once, in configure, as 32-bit words.
#pragma once

#include <cstddef>

#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

// The first `count` 32-bit words of the parameter's graph tensor into
// `values`. UME_GRAPH_ERROR_INVALID_ARGUMENT, values untouched, for a scalar
// parameter or a tensor that is unknown, has no data or holds fewer words.
Ume_ErrorHandle_t readTensorParamWords(Ume_GraphHandle_t graph, const Ume_Param_t& param, void* values, size_t count);

}  // namespace ume::cpu
