/*
 * Hands out shared blocks, each backed by its own memfd of the requested size and mapped
 * read-write. One mutex guards the map from start address to descriptor and size; release unmaps
 * and closes, and outstanding counts the live blocks.
 */
#include "Platform/DspRpc/SharedMemory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "Platform/DspSimControl/DspSimControl.h"

namespace ume::dspsim {

// Never destroyed, like the rest of the simulated signal processor.
SharedMemory& SharedMemory::instance() {
  static SharedMemory* const memory = new SharedMemory;
  return *memory;
}

void* SharedMemory::allocate(uint32_t size) {
  if (size == 0) return nullptr;
  // A descriptor per block lets fileDescriptor and sizeOfDescriptor each name exactly one block.
  const int fd = memfd_create("zdsprpc-shbuf", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  std::memset(address, DSPSIM_POISON_BYTE, size);
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    blocks_[address] = Block{fd, size};
  } catch (const std::bad_alloc&) {
    // A block the library cannot track is no block: none is handed out.
    munmap(address, size);
    close(fd);
    return nullptr;
  }
  return address;
}

void SharedMemory::release(void* address) {
  Block block{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(address);
    if (it == blocks_.end()) return;
    block = it->second;
    blocks_.erase(it);
  }
  // Unmapping and closing happen after the lock is dropped; the entry is already erased, so a
  // second release of the same address returns early.
  munmap(address, block.size);
  close(block.fd);
}

int SharedMemory::fileDescriptor(void* address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(address);
  return it == blocks_.end() ? -1 : it->second.fd;
}

uint32_t SharedMemory::sizeOfDescriptor(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A linear scan over all live blocks, since the map is keyed by address and not by descriptor.
  for (const auto& entry : blocks_) {
    if (entry.second.fd == fd) return entry.second.size;
  }
  return 0;
}

uint32_t SharedMemory::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(blocks_.size());
}

}  // namespace ume::dspsim
