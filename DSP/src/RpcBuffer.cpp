#include "DSP/src/RpcBuffer.hpp"

#include <mutex>
#include <optional>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/StubLoader.hpp"

namespace ume::dsp {

namespace {

constexpr uint32_t kRpcMemoryInitialized = 2;
constexpr uint32_t kRpcMemoryDeinitialized = 4;

// The blocks handed out, and whether the memory goes off with the last of
// them. Taken around every stub call on RPC memory, so a block is never
// handed out or given back across the switch. Nothing is logged under it:
// a log callback may call an entry that takes it.
struct RpcMemoryUse {
  std::mutex mutex;
  uint64_t outstanding = 0;
  bool offWhenReleased = false;
};

RpcMemoryUse& rpcMemoryUse() {
  static RpcMemoryUse use;
  return use;
}

// Also runs from releaseRpcMemory, so a throw out of the stub's C table
// counts as a refusal.
bool deinitRpcMemory(const StubFunctions& stub) noexcept {
  try {
    if (stub.memory.rpcMemoryDeinit() != kRpcMemoryDeinitialized) return false;
  } catch (...) {
    return false;
  }
  platform::setRpcMemoryOn(false);
  return true;
}

}  // namespace

void* allocateRpcMemory(uint32_t size) {
  if (size == 0) return nullptr;
  const std::optional<StubFunctions> stub = stubFunctions();
  if (!stub) return nullptr;
  RpcMemoryUse& use = rpcMemoryUse();
  std::lock_guard<std::mutex> lock(use.mutex);
  void* block = stub->memory.rpcMemoryAlloc(size);
  if (block != nullptr) ++use.outstanding;
  return block;
}

void releaseRpcMemory(void* block) noexcept {
  if (block == nullptr) return;
  const std::optional<StubFunctions> stub = stubFunctions();
  if (!stub) return;
  bool freeFailed = false;
  bool switchOffFailed = false;
  {
    RpcMemoryUse& use = rpcMemoryUse();
    std::lock_guard<std::mutex> lock(use.mutex);
    // The stub's table is C: a throw out of it would end the process in a
    // destructor. The block counts as given back either way; it is never
    // handed out again from here.
    try {
      stub->memory.rpcMemoryFree(block);
    } catch (...) {
      freeFailed = true;
    }
    if (use.outstanding != 0) --use.outstanding;
    if (use.outstanding == 0 && use.offWhenReleased) {
      use.offWhenReleased = false;
      switchOffFailed = !deinitRpcMemory(*stub);
    }
  }
  // Logged once the mutex is released.
  if (freeFailed) UME_DSP_LOGE("DspMemoryAllocator::rpcMemoryFree() failed\n");
  if (switchOffFailed) UME_DSP_LOGE("error in DspMemoryAllocator::rpcMemoryDeinit()\n");
}

bool switchRpcMemoryOn(const StubFunctions& stub) {
  RpcMemoryUse& use = rpcMemoryUse();
  std::lock_guard<std::mutex> lock(use.mutex);
  use.offWhenReleased = false;
  if (platform::rpcMemoryOn()) return true;
  if (stub.memory.rpcMemoryInit() != kRpcMemoryInitialized) return false;
  platform::setRpcMemoryOn(true);
  return true;
}

bool switchRpcMemoryOff(const StubFunctions& stub) {
  uint64_t stillOut = 0;
  {
    RpcMemoryUse& use = rpcMemoryUse();
    std::lock_guard<std::mutex> lock(use.mutex);
    if (!platform::rpcMemoryOn()) return true;
    if (use.outstanding == 0) return deinitRpcMemory(stub);
    stillOut = use.outstanding;
    use.offWhenReleased = true;
  }
  // Logged once the mutex is released.
  UME_DSP_LOGI("rpc memory stays on until %llu blocks in use are given back\n",
               static_cast<unsigned long long>(stillOut));
  return true;
}

uint64_t outstandingRpcBlocks() {
  RpcMemoryUse& use = rpcMemoryUse();
  std::lock_guard<std::mutex> lock(use.mutex);
  return use.outstanding;
}

}  // namespace ume::dsp
