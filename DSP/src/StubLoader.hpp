// Loading the stub library and binding its exports. The stub is opened only
// from this library's own directory, once per process; its functions are
// bound all together or not at all, so nothing is ever called through a
// pointer a failed load left null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/interfaces/DspStub/DspStubInterface.hpp"

namespace ume::dsp {

struct MemAllocFuncs {
  MallocFn malloc;
  FreeFn free;
  AlignedMallocFn alignedMalloc;
  AlignedFreeFn alignedFree;
  RpcMemoryInitFn rpcMemoryInit;
  RpcMemoryDeinitFn rpcMemoryDeinit;
  RpcMemoryAllocFn rpcMemoryAlloc;
  RpcMemoryFreeFn rpcMemoryFree;
  RpcMemoryToFdFn rpcMemoryToFd;
  RegisterBufferFn registerBuffer;
};

using LoadTransportFuncsFn = void (*)(TransportFuncs*);
using LoadMemAllocFuncsFn = void (*)(MallocFn*, FreeFn*, AlignedMallocFn*, AlignedFreeFn*, RpcMemoryInitFn*,
                                     RpcMemoryDeinitFn*, RpcMemoryAllocFn*, RpcMemoryFreeFn*, RpcMemoryToFdFn*,
                                     RegisterBufferFn*);
using SetLogFunctionsFn = void (*)(GetLogCallbackFn, GetLogLevelFn);

// Everything bound from a loaded stub; every member is non-null.
struct StubFunctions {
  CreateTransportFn createInstance;
  MemAllocFuncs memory;
};

// Results of loading.
enum : int32_t {
  kStubLoaded = 0,
  kStubNotFound = 1,
  kStubNoTransportFuncs = -1,
  kStubNoMemAllocFuncs = 2,
  kStubNoLogFunctions = 3,
  kStubIncomplete = 4,  // a filled table left a member null
};

// Binds the exports of an opened module; kStubLoaded or the failure.
int32_t bindStubExports(void* module);

// Opens the stub at stubPath (an empty path means this library's directory
// is unknown: the stub is not looked for elsewhere) with the RPC library
// referenced around the open, keeps the module for the life of the library
// and binds its exports.
int32_t loadRemoteFuncs(const std::string& stubPath);

// The functions of the stub bound last, or nothing before a successful load.
std::optional<StubFunctions> stubFunctions();

// The stub's setRemoteRpcControl: 13002 without calling when the stub
// offers none.
uint32_t callRemoteRpcControl(uint32_t value, uint32_t option, uint64_t remoteHandle);

}  // namespace ume::dsp
