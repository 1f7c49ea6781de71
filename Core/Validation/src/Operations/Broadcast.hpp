// Right-aligned broadcasting of two input dimension lists, and the checks
// the element-wise validators build on it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/UmeTensor.h"

namespace ume::core {

// The larger of two ranks (ranks compare unsigned).
uint32_t maxRank(const Ume_Tensor_t& a, const Ume_Tensor_t& b);

// Whether two dimensions broadcast: equal, or one of them 1.
inline bool dimensionsBroadcast(uint32_t a, uint32_t b) { return a == b || a == 1 || b == 1; }

// The first index of two equally long (padded) lists whose dimensions do not
// broadcast.
std::optional<uint32_t> firstBroadcastConflict(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The element-wise larger of equally long (padded) lists.
std::vector<uint32_t> broadcastShape(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// Pads in[0] and in[1] to their larger rank; on a conflict logs "Dimension at
// index %u cannot be broadcast between in[0] (%u) and in[1] (%u).\n" and
// returns false, else stores the broadcast shape in `expected`.
bool checkInputsBroadcast(const Ume_Tensor_t& in0, const Ume_Tensor_t& in1, std::vector<uint32_t>* expected);

// out[0]'s rank must be the larger input rank: "Expected out[0] rank to be
// max(%u, %u) but was %u.\n".
bool checkOutputHasMaxRank(const Ume_Tensor_t& in0, const Ume_Tensor_t& in1, const Ume_Tensor_t& out0);

// Each dimension of out[0] must be the expected one: "Out[0] has incorrect
// dimension at index %u. Expected %u but got %u.\n".
bool checkOutputDimensions(const std::vector<uint32_t>& expected, const Ume_Tensor_t& out0);

}  // namespace ume::core
