// A block of the stub's RPC shared memory, given back when the owner goes,
// so every path out of a request releases what it took.
#pragma once

#include <cstdint>
#include <optional>

#include "DSP/src/CountedLock.hpp"

namespace ume::dsp {

// Null when the stub is not loaded, RPC memory is off, size is 0 or no
// memory is left.
void* allocateRpcMemory(uint32_t size);
// Null does nothing. Never throws: it runs from destructors, also while a
// failure unwinds.
void releaseRpcMemory(void* block) noexcept;

struct StubFunctions;

// RPC memory of the platform, switched on by a backend's start and off by
// the last one's end. Off waits for the last block out: a graph operation
// still in flight when the last backend goes gives its blocks back after
// it, and the stub frees nothing once the memory is off. Both return false
// when the stub refused the switch.
bool switchRpcMemoryOn(const StubFunctions& stub);
bool switchRpcMemoryOff(const StubFunctions& stub);
// Blocks handed out and not given back.
uint64_t outstandingRpcBlocks();
// True inside a log callback called under a stub call on RPC memory (on
// this thread, or on another that is inside its own callback): a block asked
// for now is refused, so a step that needs RPC memory is refused before it
// starts.
bool callbackMustNotWaitForRpcMemory();

// The memory reserved by a release made from the log callback (a backend's
// or a context's free), taken after the graphs it releases and kept until
// their teardown and the memory's switch-off are done: refused when the
// memory is busy or this thread holds it (it waits for a short hold only),
// so the release decides on the memory together with the rest, before it
// changes anything. Memory asked for, given back or switched on this thread
// at the callback depth it was made at goes through it; a callback deeper
// down is refused the memory as before. Outside callbacks it holds nothing
// and those calls wait for the memory as they do without it.
class RpcMemoryReservation {
public:
  RpcMemoryReservation();
  ~RpcMemoryReservation() { release(); }
  RpcMemoryReservation(const RpcMemoryReservation&) = delete;
  RpcMemoryReservation& operator=(const RpcMemoryReservation&) = delete;
  bool refused() const { return m_refused; }
  // Gives back the blocks left pending meanwhile, then lets the memory go.
  void release() noexcept;

private:
  std::optional<CountedLock> m_lock;
  unsigned m_previousDepth = 0;
  bool m_refused = false;
};

class RpcBuffer {
public:
  RpcBuffer() = default;
  explicit RpcBuffer(uint32_t size) : m_data(allocateRpcMemory(size)), m_size(m_data != nullptr ? size : 0) {}
  ~RpcBuffer() { reset(); }
  RpcBuffer(RpcBuffer&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
  }
  RpcBuffer& operator=(RpcBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      m_data = other.m_data;
      m_size = other.m_size;
      other.m_data = nullptr;
      other.m_size = 0;
    }
    return *this;
  }
  RpcBuffer(const RpcBuffer&) = delete;
  RpcBuffer& operator=(const RpcBuffer&) = delete;

  // The block is forgotten before it goes back, so the buffer never points
  // at memory the stub already has again.
  void reset() noexcept {
    void* block = m_data;
    m_data = nullptr;
    m_size = 0;
    releaseRpcMemory(block);
  }
  uint8_t* data() const { return static_cast<uint8_t*>(m_data); }
  uint32_t size() const { return m_size; }
  explicit operator bool() const { return m_data != nullptr; }

private:
  void* m_data = nullptr;
  uint32_t m_size = 0;
};

}  // namespace ume::dsp
