/*
 * Checks broadcasting for two-input element-wise ops. Both inputs' dimension lists are padded to
 * the larger rank and compared index by index, and their element-wise maximum becomes the expected
 * output shape. checkInputsBroadcast produces that shape, which checkOutputDimensions then
 * compares against out[0]. The output's rank is checked separately by checkOutputHasMaxRank.
 */
#include "Core/Validation/src/Operations/Broadcast.hpp"

#include <algorithm>

#include "Core/Validation/src/Operations/CheckSteps.hpp"

namespace ume::core {

uint32_t maxRank(const Ume_Tensor_t& a, const Ume_Tensor_t& b) { return std::max(tensorRank(a), tensorRank(b)); }

std::optional<uint32_t> firstBroadcastConflict(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Only the common length is scanned; callers pass padded lists of equal length. Example: [2,1,3]
  // against [2,4,5] conflicts at index 2, where 3 and 5 differ and neither is 1.
  const size_t length = std::min(a.size(), b.size());
  for (size_t i = 0; i < length; ++i) {
    if (!dimensionsBroadcast(a[i], b[i])) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

std::vector<uint32_t> broadcastShape(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> shape(std::min(a.size(), b.size()));
  // Where two dimensions broadcast, the maximum picks the side that is not 1: [1,4] and [3,4] give
  // [3,4].
  for (size_t i = 0; i < shape.size(); ++i) shape[i] = std::max(a[i], b[i]);
  return shape;
}

bool checkInputsBroadcast(const Ume_Tensor_t& in0, const Ume_Tensor_t& in1, std::vector<uint32_t>* expected) {
  const uint32_t rank = maxRank(in0, in1);
  const std::vector<uint32_t> a = paddedDimensions(in0, rank);
  const std::vector<uint32_t> b = paddedDimensions(in1, rank);
  if (const auto i = firstBroadcastConflict(a, b)) {
    logValidationMessage(kLevelError, "Dimension at index %u cannot be broadcast between in[0] (%u) and in[1] (%u).\n",
                         *i, a[*i], b[*i]);
    return false;
  }
  *expected = broadcastShape(a, b);
  return true;
}

bool checkOutputHasMaxRank(const Ume_Tensor_t& in0, const Ume_Tensor_t& in1, const Ume_Tensor_t& out0) {
  if (tensorRank(out0) == maxRank(in0, in1)) return true;
  logValidationMessage(kLevelError, "Expected out[0] rank to be max(%u, %u) but was %u.\n", tensorRank(in0),
                       tensorRank(in1), tensorRank(out0));
  return false;
}

bool checkOutputDimensions(const std::vector<uint32_t>& expected, const Ume_Tensor_t& out0) {
  return checkExpectedDimensions(out0, expected,
                                 "Out[0] has incorrect dimension at index %u. Expected %u but got %u.\n");
}

}  // namespace ume::core
