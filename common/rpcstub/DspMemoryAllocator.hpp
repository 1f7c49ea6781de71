// Host and RPC shared memory of the RPC stub libraries: the MemAllocFuncs
// members. RPC memory works only between rpcMemoryInit and rpcMemoryDeinit;
// host memory at any time. The init flag is one per library that links this.
#pragma once

#include <cstdint>

#include "common/rpcstub/MemAllocFuncs.hpp"

namespace ume::rpcstub {

enum : uint32_t {
  kMemoryDone = 0,
  kMemoryNullPointer = 1,
  kRpcMemoryInitialized = 2,
  kRpcMemoryNotInitialized = 3,
  kRpcMemoryDeinitialized = 4
};

enum class RpcMemoryStep { Init, Deinit };
// Asked before rpcMemoryInit or rpcMemoryDeinit changes anything: true
// refuses the step, which then answers kRpcMemoryNotInitialized. None is
// installed by default; a library may install one at load.
using RpcMemoryStepRefusal = bool (*)(RpcMemoryStep step);

struct DspMemoryAllocator {
  static void setStepRefusal(RpcMemoryStepRefusal refusal);

  static void* malloc(uint32_t size);
  static uint32_t free(void* address);
  static void* alignedMalloc(uint32_t alignment, uint32_t size);
  static uint32_t alignedFree(void* address);
  static uint32_t rpcMemoryInit();
  static uint32_t rpcMemoryDeinit();
  static void* rpcMemoryAlloc(uint32_t size);
  static uint32_t rpcMemoryFree(void* address);
  static int32_t rpcMemoryToFd(void* address);
  static uint32_t registerBuffer(void* address, uint32_t size, int32_t fd, int32_t attribute);
  // The first two arguments belong to the caller's side and are not read.
  static uint32_t checkCpuVa(void* unused1, void* unused2, void* cpuAddress);

  // What a stub's MemAllocFuncs loader hands out: the first ten members,
  // each written unless the caller left its out-parameter null.
  static void loadMembers(MallocFn* mallocFn, FreeFn* freeFn, AlignedMallocFn* alignedMallocFn,
                          AlignedFreeFn* alignedFreeFn, RpcMemoryInitFn* rpcMemoryInitFn,
                          RpcMemoryDeinitFn* rpcMemoryDeinitFn, RpcMemoryAllocFn* rpcMemoryAllocFn,
                          RpcMemoryFreeFn* rpcMemoryFreeFn, RpcMemoryToFdFn* rpcMemoryToFdFn,
                          RegisterBufferFn* registerBufferFn);
};

}  // namespace ume::rpcstub
