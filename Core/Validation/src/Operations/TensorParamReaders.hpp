// Readers shared by the window and axis validators (convolution, pooling,
// reduce, the axes normalizations): per-spatial-dimension window vectors,
// "pad_amount", and the values of an "axes" list.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"

namespace ume::core {

// The most spatial dimensions a window op type has (the 3-D forms).
constexpr uint32_t kMaxSpatialDims = 3;

// A window vector ("filter_size", "stride", "dilation") after its param's
// operand steps: the data type step (unsigned 32 bits), the rank step (1),
// one entry per spatial dimension (else `lengthMessage` with (spatialDims,
// length)), then its words into `values`.
bool readWindowVector(const Ume_Tensor_t& tensor, const char* lengthMessage, uint32_t spatialDims, uint32_t* values);

// "pad_amount": (before, after) per spatial dimension, an unsigned tensor of
// shape [2] in the 1-D forms and [s, 2] otherwise. Fills `padBefore` and
// `padAfter`, `spatialDims` entries each.
bool readPadAmount(const Ume_OpConfig_t& config, uint32_t spatialDims, uint32_t* padBefore, uint32_t* padAfter);
// The same in two halves, for validators that read the values later: the
// operand, kind, null, data type, rank and shape steps (the tensor, or null
// on refusal), then the param data step and the values.
const Ume_Tensor_t* nextPadAmountParam(const Ume_OpConfig_t& config, uint32_t spatialDims);
bool readPadWords(const Ume_Tensor_t& tensor, uint32_t spatialDims, uint32_t* padBefore, uint32_t* padAfter);

// An unsigned vector of `length` entries after its param's operand steps: the
// data type step (unsigned 32 bits), the rank step (1), the length (else
// `lengthMessage` with the length found), then its words into `values`.
bool readUnsignedVector(const Ume_Tensor_t& tensor, uint32_t length, const char* lengthMessage, uint32_t* values);

// The value steps of an "axes" list: each entry below `rank` and none
// repeated ("Duplicate value in axes ...").
bool checkDistinctAxes(const std::vector<uint32_t>& axes, uint32_t rank);

}  // namespace ume::core
