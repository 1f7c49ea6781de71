// Shared-memory blocks over memfd + mmap, so their file descriptors are real.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ume::dspsim {

class SharedMemory {
public:
  static SharedMemory& instance();

  // Null for size 0 or when the system refuses; fresh blocks hold the poison byte.
  void* allocate(uint32_t size);
  // Unknown addresses are ignored.
  void release(void* address);
  // -1 for an address that is not the start of a live block.
  int fileDescriptor(void* address) const;
  // The size of the live block behind fd; 0 when no live block has it.
  uint32_t sizeOfDescriptor(int fd) const;
  uint32_t outstanding() const;

private:
  struct Block {
    int fd;
    uint32_t size;
  };
  mutable std::mutex mutex_;
  std::unordered_map<void*, Block> blocks_;
};

}  // namespace ume::dspsim
