// The one allocation policy for element memory: zero-filled heap blocks.
#pragma once

#include <cstdint>

namespace ume::cpu {

class DataAllocator {
public:
  DataAllocator() = default;
  virtual ~DataAllocator() = default;
  virtual void* allocate(uint64_t size) = 0;
  virtual void deallocate(void* pointer) = 0;
};

// Stateless: memory from one instance may be returned through any other.
class MallocDataAllocator : public DataAllocator {
public:
  // Zero-filled memory, or null when the heap cannot supply it.
  void* allocate(uint64_t size) override;
  void deallocate(void* pointer) override;
};

}  // namespace ume::cpu
