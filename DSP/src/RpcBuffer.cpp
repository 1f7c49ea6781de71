#include "DSP/src/RpcBuffer.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/StubLoader.hpp"

namespace ume::dsp {

namespace {

constexpr uint32_t kRpcMemoryInitialized = 2;
constexpr uint32_t kRpcMemoryDeinitialized = 4;

// The blocks handed out, and whether the memory goes off with the last of
// them. Taken around every stub call on RPC memory, so a block is never
// handed out or given back across the switch. The backend logs nothing
// under it; the stub does, so a log callback called under it is refused it
// (a counted mutex), and a block it gives back is left pending for the
// holder.
struct RpcMemoryUse {
  CountedMutex mutex;
  uint64_t outstanding = 0;
  bool offWhenReleased = false;
  // Blocks given back from a log callback that could not take the mutex:
  // the holder gives them to the stub before it lets the mutex go.
  std::mutex pendingMutex;
  std::vector<void*> pending;
  std::atomic<bool> anyPending{false};
};

RpcMemoryUse& rpcMemoryUse() {
  static RpcMemoryUse use;
  return use;
}

// The callback depth at which this thread holds the memory reserved, 0 for
// none (a reservation is only made inside a callback).
thread_local unsigned t_reservedAtDepth = 0;

bool reservedHere() { return t_reservedAtDepth != 0 && t_reservedAtDepth == logCallbackDepth(); }

// The mutex for one use of the memory: the thread's reservation when it was
// made at this callback depth, otherwise a lock of its own.
class MemoryLock {
public:
  explicit MemoryLock(RpcMemoryUse& use) {
    if (!reservedHere()) m_lock.emplace(use.mutex);
  }
  bool refused() const { return m_lock && m_lock->refused(); }

private:
  std::optional<CountedLock> m_lock;
};

// What went wrong under the mutex, logged once it is released.
struct GiveBackOutcome {
  bool freeFailed = false;
  bool switchOffFailed = false;
};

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

// Under the mutex. The stub's table is C: a throw out of it would end the
// process in a destructor. The block counts as given back either way; it is
// never handed out again from here.
void giveBack(RpcMemoryUse& use, const StubFunctions& stub, void* block, GiveBackOutcome& outcome) noexcept {
  try {
    stub.memory.rpcMemoryFree(block);
  } catch (...) {
    outcome.freeFailed = true;
  }
  if (use.outstanding != 0) --use.outstanding;
  if (use.outstanding == 0 && use.offWhenReleased) {
    use.offWhenReleased = false;
    if (!deinitRpcMemory(stub)) outcome.switchOffFailed = true;
  }
}

// Under the mutex, before it is let go. The stub may log while it frees,
// and a callback may leave more.
void givePendingBack(RpcMemoryUse& use, const StubFunctions& stub, GiveBackOutcome& outcome) noexcept {
  while (use.anyPending.load()) {
    // Swapped out whole, so giving them back allocates nothing.
    std::vector<void*> blocks;
    {
      const std::lock_guard<std::mutex> lock(use.pendingMutex);
      blocks.swap(use.pending);
      use.anyPending.store(false);
    }
    for (void* block : blocks) giveBack(use, stub, block, outcome);
  }
}

// False when no memory was left to list it.
bool leavePending(RpcMemoryUse& use, void* block) noexcept {
  const std::lock_guard<std::mutex> lock(use.pendingMutex);
  try {
    use.pending.push_back(block);
  } catch (const std::bad_alloc&) {
    return false;
  }
  use.anyPending.store(true);
  return true;
}

void logOutcome(const GiveBackOutcome& outcome) {
  if (outcome.freeFailed) UME_DSP_LOGE("DspMemoryAllocator::rpcMemoryFree() failed\n");
  if (outcome.switchOffFailed) UME_DSP_LOGE("error in DspMemoryAllocator::rpcMemoryDeinit()\n");
}

}  // namespace

void* allocateRpcMemory(uint32_t size) {
  if (size == 0) return nullptr;
  const std::optional<StubFunctions> stub = stubFunctions();
  if (!stub) return nullptr;
  RpcMemoryUse& use = rpcMemoryUse();
  GiveBackOutcome outcome;
  void* block = nullptr;
  {
    // Refused from a log callback of a stub call on this memory: the entry
    // that asked answers as refused.
    const MemoryLock lock(use);
    if (lock.refused()) return nullptr;
    block = stub->memory.rpcMemoryAlloc(size);
    if (block != nullptr) ++use.outstanding;
    givePendingBack(use, *stub, outcome);
  }
  logOutcome(outcome);
  return block;
}

void releaseRpcMemory(void* block) noexcept {
  if (block == nullptr) return;
  const std::optional<StubFunctions> stub = stubFunctions();
  if (!stub) return;
  RpcMemoryUse& use = rpcMemoryUse();
  GiveBackOutcome outcome;
  // From a log callback that may not wait for the mutex, the block is left
  // pending. Listed before the holder is looked at again: one seen inside
  // its callback after that gives it back before it lets the mutex go.
  bool listed = false;
  for (;;) {
    if (reservedHere() || !callbackMustNotWait(use.mutex)) {
      const MemoryLock lock(use);
      if (!lock.refused()) {
        if (!listed) giveBack(use, *stub, block, outcome);
        givePendingBack(use, *stub, outcome);
        break;
      }
    }
    if (listed) return;
    if (!leavePending(use, block)) {
      UME_DSP_LOGE("an RPC memory block given back from a log callback is lost: no memory left to list it\n");
      return;
    }
    listed = true;
  }
  logOutcome(outcome);
}

bool switchRpcMemoryOn(const StubFunctions& stub) {
  RpcMemoryUse& use = rpcMemoryUse();
  GiveBackOutcome outcome;
  bool on = false;
  {
    const MemoryLock lock(use);
    if (lock.refused()) return false;
    givePendingBack(use, stub, outcome);
    use.offWhenReleased = false;
    on = platform::rpcMemoryOn();
    if (!on && stub.memory.rpcMemoryInit() == kRpcMemoryInitialized) {
      platform::setRpcMemoryOn(true);
      on = true;
    }
    givePendingBack(use, stub, outcome);
  }
  logOutcome(outcome);
  return on;
}

bool switchRpcMemoryOff(const StubFunctions& stub) {
  GiveBackOutcome outcome;
  uint64_t stillOut = 0;
  bool off = false;
  {
    RpcMemoryUse& use = rpcMemoryUse();
    const MemoryLock lock(use);
    if (lock.refused()) return false;
    givePendingBack(use, stub, outcome);
    if (!platform::rpcMemoryOn()) {
      off = true;
    } else if (use.outstanding == 0) {
      off = deinitRpcMemory(stub);
    } else {
      stillOut = use.outstanding;
      use.offWhenReleased = true;
    }
    givePendingBack(use, stub, outcome);
  }
  logOutcome(outcome);
  if (off || stillOut == 0) return off;
  // Logged once the mutex is released.
  UME_DSP_LOGI("rpc memory stays on until %llu blocks in use are given back\n",
               static_cast<unsigned long long>(stillOut));
  return true;
}

bool callbackMustNotWaitForRpcMemory() { return callbackMustNotWait(rpcMemoryUse().mutex); }

uint64_t outstandingRpcBlocks() {
  RpcMemoryUse& use = rpcMemoryUse();
  const MemoryLock lock(use);
  return lock.refused() ? 0 : use.outstanding;
}

RpcMemoryReservation::RpcMemoryReservation() {
  const unsigned depth = logCallbackDepth();
  if (depth == 0) return;
  m_lock.emplace(rpcMemoryUse().mutex, CountedLock::KeptStep);
  if (m_lock->refused()) {
    m_lock.reset();
    m_refused = true;
    return;
  }
  m_previousDepth = t_reservedAtDepth;
  t_reservedAtDepth = depth;
}

void RpcMemoryReservation::release() noexcept {
  if (!m_lock) return;
  t_reservedAtDepth = m_previousDepth;
  GiveBackOutcome outcome;
  RpcMemoryUse& use = rpcMemoryUse();
  const std::optional<StubFunctions> stub = stubFunctions();
  // Blocks left pending meanwhile by callbacks deeper down.
  if (stub) givePendingBack(use, *stub, outcome);
  m_lock.reset();
  // A callback that listed a block after that drain but saw the memory still
  // busy left it to nobody: given back here once the mark is gone. Refused,
  // the memory's holder gives it back before it lets go.
  if (stub && use.anyPending.load()) {
    const MemoryLock lock(use);
    if (!lock.refused()) givePendingBack(use, *stub, outcome);
  }
  logOutcome(outcome);
}

}  // namespace ume::dsp
