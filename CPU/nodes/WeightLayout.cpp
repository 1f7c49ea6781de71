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
  const uint64_t outer = last == 0 ? 0 : count / last;
  std::vector<uint8_t> converted(count * elementSize);
  const auto* source = static_cast<const uint8_t*>(weights.getData());
  for (uint64_t m = 0; m < outer; ++m) {
    for (uint64_t l = 0; l < last; ++l) {
      std::memcpy(&converted[(l * outer + m) * elementSize], &source[(m * last + l) * elementSize], elementSize);
    }
  }
  out = std::move(converted);
  return UME_SUCCESS;
}

}  // namespace ume::cpu
