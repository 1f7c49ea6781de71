// The member types of MemAllocFuncs, the memory table a backend has an RPC
// stub library fill, in member order: what the backends bind and what the
// stubs' shared allocator (DspMemoryAllocator) implements. Every backend
// binds the first ten; the accelerator backend's table ends with checkCpuVa
// twice. Result codes: 0 done, 1 null pointer, 2 rpc memory initialised, 3
// rpc memory not initialised, 4 rpc memory deinitialised.
#pragma once

#include <cstdint>

namespace ume {

using MallocFn = void* (*)(uint32_t size);
using FreeFn = uint32_t (*)(void* address);
using AlignedMallocFn = void* (*)(uint32_t alignment, uint32_t size);
using AlignedFreeFn = uint32_t (*)(void* address);
using RpcMemoryInitFn = uint32_t (*)();
using RpcMemoryDeinitFn = uint32_t (*)();
using RpcMemoryAllocFn = void* (*)(uint32_t size);
using RpcMemoryFreeFn = uint32_t (*)(void* address);
using RpcMemoryToFdFn = int32_t (*)(void* address);
using RegisterBufferFn = uint32_t (*)(void* address, uint32_t size, int32_t fd, int32_t attribute);
// The first two arguments belong to the caller's side and are not read.
using CheckCpuVaFn = uint32_t (*)(void* unused1, void* unused2, void* cpuAddress);

}  // namespace ume
