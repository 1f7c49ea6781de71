// What the accelerator stub offers the tensor-accelerator backend: the
// member types of the function tables its exports fill. The backend fills
// its tables positionally, so member order and signatures are the contract.
#pragma once

#include <cstdint>

#include "MOX/src/DspTransportInterface.hpp"
#include "api/UmeLog.h"

namespace ume::moxstub {

// MemAllocFuncs, twelve members. Result codes: 0 done, 1 null pointer,
// 2 rpc memory initialised, 3 rpc memory not initialised, 4 rpc memory
// deinitialised.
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
// The first two arguments belong to the backend's side of the call and are
// not read here.
using CheckCpuVaFn = uint32_t (*)(void* unused1, void* unused2, void* cpuAddress);

// TransportFuncs: createInstance, a new transport owned by the caller or null.
using CreateTransportFn = IDspTransport* (*)(const DspTransportSettings* settings);

// UnsignedPDSupportedFuncs, MultiPdFuncs, PlatformSupportFunctions,
// AsyncSupportFunctions and DspQueueFuncs members.
using IsUnsignedPdSupportedFn = bool (*)(int32_t domain);
using GetMultiPdDomainIdFn = uint32_t (*)(const uint32_t* domain);
using NoopFn = uint32_t (*)();
using IdentityFn = uintptr_t (*)(uintptr_t value);

// LogFunctions, handed in by the backend.
using GetLogCallbackFn = UmeLog_Callback_t (*)();
using GetLogLevelFn = uint32_t (*)();

}  // namespace ume::moxstub
