/*
 * Implements the stub libraries' memory table as static functions over two kinds of memory. Host
 * memory comes from the C heap and can be used at any time. RPC shared memory comes from the shbuf
 * calls and is gated by one process-wide atomic flag that rpcMemoryInit sets and rpcMemoryDeinit
 * clears. An optional refusal hook is asked before either step changes the flag. Failures return
 * the enum result codes and log through stubLog, and loadMembers hands the function pointers to a
 * caller's table.
 */
#include "common/rpcstub/DspMemoryAllocator.hpp"

#include <atomic>
#include <cstdlib>

#include "common/interfaces/DspRpc/zdsprpc.h"
#include "common/rpcstub/StubLog.hpp"

namespace ume::rpcstub {
namespace {

// Heap and flags of the signal processor's shared-memory heap.
constexpr int kRpcHeapId = 25;
constexpr uint32_t kRpcHeapFlags = 1;

// Read with relaxed order by the RPC calls; no other data is published through it.
std::atomic<bool> g_rpcMemoryInitialized{false};
std::atomic<RpcMemoryStepRefusal> g_stepRefusal{nullptr};

// Returns false when no hook is installed; a refusal is logged with code 3 and leaves the flag
// untouched.
bool refused(RpcMemoryStep step) {
  const RpcMemoryStepRefusal refusal = g_stepRefusal.load(std::memory_order_relaxed);
  if (refusal == nullptr || !refusal(step)) return false;
  stubLog(kLogError, "UmeDsp <E> exits with %u, rpc memory not initialized\n", kRpcMemoryNotInitialized);
  return true;
}

uint32_t refuseNull() {
  stubLog(kLogError, "UmeDsp <E> exits with %u, invalid memory pointer\n", kMemoryNullPointer);
  return kMemoryNullPointer;
}

bool rpcMemoryReady() {
  if (g_rpcMemoryInitialized.load(std::memory_order_relaxed)) return true;
  stubLog(kLogError, "UmeDsp <E> exits with %u, rpc memory not initialized\n", kRpcMemoryNotInitialized);
  return false;
}

}  // namespace

void DspMemoryAllocator::setStepRefusal(RpcMemoryStepRefusal refusal) {
  g_stepRefusal.store(refusal, std::memory_order_relaxed);
}

void* DspMemoryAllocator::malloc(uint32_t size) { return std::malloc(size); }

uint32_t DspMemoryAllocator::free(void* address) {
  // A null address is reported as 1 rather than passed to std::free.
  if (address == nullptr) return refuseNull();
  std::free(address);
  return kMemoryDone;
}

void* DspMemoryAllocator::alignedMalloc(uint32_t alignment, uint32_t size) {
  // aligned_alloc wants a power-of-two alignment of at least a pointer and a
  // size that is a multiple of it.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return nullptr;
  // Example: alignment 16 and size 20 give (20+15)/16*16 = 32. Size 0 rounds to 0, which is
  // replaced by one alignment unit, so the request asks for 16 bytes. Alignment 6 fails the
  // power-of-two test above because 6 & 5 = 4.
  const size_t rounded = (static_cast<size_t>(size) + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

// std::aligned_alloc memory is released with std::free, so the same path and null check apply.
uint32_t DspMemoryAllocator::alignedFree(void* address) { return DspMemoryAllocator::free(address); }

uint32_t DspMemoryAllocator::rpcMemoryInit() {
  if (refused(RpcMemoryStep::Init)) return kRpcMemoryNotInitialized;
  // Calling it again while initialised stores true again and returns 2.
  g_rpcMemoryInitialized.store(true, std::memory_order_relaxed);
  stubLog(kLogInfo, "UmeDsp <I> exits with %u, successfully initialized rpc memory\n", kRpcMemoryInitialized);
  return kRpcMemoryInitialized;
}

uint32_t DspMemoryAllocator::rpcMemoryDeinit() {
  if (refused(RpcMemoryStep::Deinit)) return kRpcMemoryNotInitialized;
  // Returns 4 even if RPC memory was never initialised.
  g_rpcMemoryInitialized.store(false, std::memory_order_relaxed);
  stubLog(kLogInfo, "UmeDsp <I> exits with %u, successfully deinitialized rpc memory\n", kRpcMemoryDeinitialized);
  return kRpcMemoryDeinitialized;
}

void* DspMemoryAllocator::rpcMemoryAlloc(uint32_t size) {
  const int initialized = g_rpcMemoryInitialized.load(std::memory_order_relaxed) ? 1 : 0;
  stubLog(kLogInfo, "UmeDsp <I> rpcMemoryAlloc %d isInit %d\n", static_cast<int>(size), initialized);
  // Neither an uninitialised state nor size 0 reaches shbuf_alloc; both give null after the error
  // log.
  void* address = initialized != 0 && size > 0 ? shbuf_alloc(kRpcHeapId, kRpcHeapFlags, size) : nullptr;
  if (address == nullptr) {
    stubLog(kLogError, "UmeDsp <E> rpcMemoryAlloc failed for size %d isInit %d\n", static_cast<int>(size), initialized);
  }
  return address;
}

uint32_t DspMemoryAllocator::rpcMemoryFree(void* address) {
  // The init check comes first, so a null address before init answers 3, not 1.
  if (!rpcMemoryReady()) return kRpcMemoryNotInitialized;
  if (address == nullptr) return refuseNull();
  shbuf_free(address);
  return kMemoryDone;
}

int32_t DspMemoryAllocator::rpcMemoryToFd(void* address) {
  // 3 and 1 are also valid descriptors; the caller tells them apart by what
  // it passed.
  if (!rpcMemoryReady()) return kRpcMemoryNotInitialized;
  if (address == nullptr) return static_cast<int32_t>(refuseNull());
  return shbuf_to_fd(address);
}

uint32_t DspMemoryAllocator::registerBuffer(void* address, uint32_t size, int32_t fd, int32_t attribute) {
  if (!rpcMemoryReady()) return kRpcMemoryNotInitialized;
  stubLog(kLogInfo, "UmeDsp <I> DspMemoryAllocator::registerBuffer %p => fd %d (%d bytes)\n", address, fd,
          static_cast<int>(size));
  // The outcome of xregister_buf_attr is not read; 0 is returned whenever RPC memory is
  // initialised.
  xregister_buf_attr(address, size, fd, attribute);
  return kMemoryDone;
}

uint32_t DspMemoryAllocator::checkCpuVa(void*, void*, void* cpuAddress) {
  // Unlike the other RPC calls, it checks the flag without logging.
  if (!g_rpcMemoryInitialized.load(std::memory_order_relaxed)) return kRpcMemoryNotInitialized;
  if (cpuAddress == nullptr) {
    stubLog(kLogError, "UmeDsp <E> CPU va passed in is nullptr\n");
    return kMemoryNullPointer;
  }
  return kMemoryDone;
}

namespace {

template <typename Fn>
void fill(Fn* slot, Fn value) {
  // Null out-parameters are skipped, so a caller can ask for only some members.
  if (slot != nullptr) *slot = value;
}

}  // namespace

void DspMemoryAllocator::loadMembers(MallocFn* mallocFn, FreeFn* freeFn, AlignedMallocFn* alignedMallocFn,
                                     AlignedFreeFn* alignedFreeFn, RpcMemoryInitFn* rpcMemoryInitFn,
                                     RpcMemoryDeinitFn* rpcMemoryDeinitFn, RpcMemoryAllocFn* rpcMemoryAllocFn,
                                     RpcMemoryFreeFn* rpcMemoryFreeFn, RpcMemoryToFdFn* rpcMemoryToFdFn,
                                     RegisterBufferFn* registerBufferFn) {
  // checkCpuVa is not among the members written here.
  fill(mallocFn, &DspMemoryAllocator::malloc);
  fill(freeFn, &DspMemoryAllocator::free);
  fill(alignedMallocFn, &DspMemoryAllocator::alignedMalloc);
  fill(alignedFreeFn, &DspMemoryAllocator::alignedFree);
  fill(rpcMemoryInitFn, &DspMemoryAllocator::rpcMemoryInit);
  fill(rpcMemoryDeinitFn, &DspMemoryAllocator::rpcMemoryDeinit);
  fill(rpcMemoryAllocFn, &DspMemoryAllocator::rpcMemoryAlloc);
  fill(rpcMemoryFreeFn, &DspMemoryAllocator::rpcMemoryFree);
  fill(rpcMemoryToFdFn, &DspMemoryAllocator::rpcMemoryToFd);
  fill(registerBufferFn, &DspMemoryAllocator::registerBuffer);
}

}  // namespace ume::rpcstub
