#include "CPU/src/DataAllocator.hpp"

#include <cstdlib>

namespace ume::cpu {

void* MallocDataAllocator::allocate(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  // calloc zero-fills and refuses sizes it cannot represent.
  return std::calloc(1, static_cast<size_t>(size) == 0 ? 1 : static_cast<size_t>(size));
}

void MallocDataAllocator::deallocate(void* pointer) { std::free(pointer); }

}  // namespace ume::cpu
