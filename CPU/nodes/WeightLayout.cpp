/*
 * Builds reordered copies of weight data in a caller's byte vector, moving whole elements of
 * elementSize bytes. It also maps a quantization axis to its new place after the same move, and
 * replaces out only on success.
 */
#include "CPU/nodes/WeightLayout.hpp"

#include <cstring>

#include "CPU/src/CpuTensor.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t copyLastDimFirst(const CpuTensor& weights, size_t elementSize, std::vector<uint8_t>& out) {
  const uint32_t rank = weights.getRank();
  if (rank == 0 || weights.getDimensions() == nullptr || weights.getData() == nullptr) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  const uint64_t last = weights.getDimensions()[rank - 1];
  const uint64_t count = weights.getElementCount();
  if (weights.getByteSize() < count * elementSize) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // A zero last dimension gives no outer rows and an empty result.
  const uint64_t outer = last == 0 ? 0 : count / last;
  std::vector<uint8_t> converted(count * elementSize);
  const auto* source = static_cast<const uint8_t*>(weights.getData());
  for (uint64_t m = 0; m < outer; ++m) {
    for (uint64_t l = 0; l < last; ++l) {
      // Element (m, l) of an [outer, last] view goes to (l, m). Example: for dims [2, 3], the
      // element at m 0, l 2 sits at source index 2 and lands at 2 * 2 + 0 = 4.
      std::memcpy(&converted[(l * outer + m) * elementSize], &source[(m * last + l) * elementSize], elementSize);
    }
  }
  out = std::move(converted);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t copySecondLastFirst(const CpuTensor& weights, size_t elementSize, std::vector<uint8_t>& out) {
  const uint32_t rank = weights.getRank();
  if (rank < 2 || rank > 5 || weights.getDimensions() == nullptr || weights.getData() == nullptr) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  const uint64_t moved = weights.getDimensions()[rank - 2];
  const uint64_t inner = weights.getDimensions()[rank - 1];
  const uint64_t count = weights.getElementCount();
  if (weights.getByteSize() < count * elementSize) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const uint64_t outer = moved * inner == 0 ? 0 : count / (moved * inner);
  std::vector<uint8_t> converted(count * elementSize);
  const auto* source = static_cast<const uint8_t*>(weights.getData());
  const size_t run = inner * elementSize;
  for (uint64_t o = 0; o < outer; ++o) {
    for (uint64_t a = 0; a < moved; ++a) {
      // Whole runs of the last dimension move together. Example: [2, 3, 4] copies runs of 4
      // elements, and the run at o 1, a 0 moves from run 3 to run 1.
      std::memcpy(&converted[(a * outer + o) * run], &source[(o * moved + a) * run], run);
    }
  }
  out = std::move(converted);
  return UME_SUCCESS;
}

int32_t axisAfterLastDimFirst(int32_t axis, uint32_t rank) {
  if (axis == static_cast<int32_t>(rank) - 1) return 0;
  // Example at rank 4: axis 3 becomes 0 and axis 1 becomes 2; a negative or out-of-range axis is
  // returned unchanged.
  return axis >= 0 && axis < static_cast<int32_t>(rank) - 1 ? axis + 1 : axis;
}

int32_t axisAfterSecondLastFirst(int32_t axis, uint32_t rank) {
  if (axis == static_cast<int32_t>(rank) - 2) return 0;
  // Example at rank 4: axis 2 becomes 0, axis 0 becomes 1, and axis 3 stays 3.
  return axis >= 0 && axis < static_cast<int32_t>(rank) - 2 ? axis + 1 : axis;
}

}  // namespace ume::cpu
