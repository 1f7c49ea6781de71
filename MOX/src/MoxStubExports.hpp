// The exports of the accelerator stub, bound by the tensor-accelerator
// backend by name. A loader writes one function address into each of its
// out-parameters, in member order.
#pragma once

#include <cstdint>

#include "MOX/src/MoxStubInterface.hpp"

#define MOX_STUB_EXPORT __attribute__((visibility("default")))

extern "C" {
// TransportFuncs: createInstance.
MOX_STUB_EXPORT void stubLoadTransportFuncs(ume::moxstub::CreateTransportFn* createInstance);
// UnsignedPDSupportedFuncs: isUnsignedPdSupported.
MOX_STUB_EXPORT void stubLoadUnsignedPDSupportedFuncs(ume::moxstub::IsUnsignedPdSupportedFn* isSupported);
// MemAllocFuncs: the twelve DspMemoryAllocator members; checkCpuVa fills the last two.
MOX_STUB_EXPORT void stubLoadMemAllocFuncs(ume::MallocFn* mallocFn, ume::FreeFn* freeFn,
                                           ume::AlignedMallocFn* alignedMalloc, ume::AlignedFreeFn* alignedFree,
                                           ume::RpcMemoryInitFn* rpcMemoryInit, ume::RpcMemoryDeinitFn* rpcMemoryDeinit,
                                           ume::RpcMemoryAllocFn* rpcMemoryAlloc, ume::RpcMemoryFreeFn* rpcMemoryFree,
                                           ume::RpcMemoryToFdFn* rpcMemoryToFd, ume::RegisterBufferFn* registerBuffer,
                                           ume::CheckCpuVaFn* checkCpuVa, ume::CheckCpuVaFn* checkCpuVa2);
// DspQueueFuncs: six inert members (the stub offers no DSP queue).
MOX_STUB_EXPORT void stubLoadDspQueueFuncs(ume::moxstub::NoopFn* member1, ume::moxstub::NoopFn* member2,
                                           ume::moxstub::NoopFn* member3, ume::moxstub::NoopFn* member4,
                                           ume::moxstub::NoopFn* member5, ume::moxstub::NoopFn* member6);
// MultiPdFuncs: getMultiPdDomainId.
MOX_STUB_EXPORT void stubLoadMultiPdFuncs(ume::moxstub::GetMultiPdDomainIdFn* getDomainId);
// PlatformSupportFunctions: an inert member, then the identity.
MOX_STUB_EXPORT void loadPlatformSupportFunctions(ume::moxstub::NoopFn* member1, ume::moxstub::IdentityFn* member2);
// AsyncSupportFunctions: one inert member.
MOX_STUB_EXPORT void loadAsyncSupportFunctions(ume::moxstub::NoopFn* member1);
// Stores the getters themselves; they are asked again for every message.
MOX_STUB_EXPORT void setLogFunctions(ume::moxstub::GetLogCallbackFn getLogCallback,
                                     ume::moxstub::GetLogLevelFn getLogLevel);
// Option 1 sets the remote handle's latency: 0, 1007 for a reset connection,
// 13006 for another failure. Option 3 is accepted as is; any other 13002.
MOX_STUB_EXPORT uint32_t setRemoteRpcControl(uint32_t latency, uint32_t option, uint64_t remoteHandle);
MOX_STUB_EXPORT const char* getBuildId();
// 0 on the first call since the library was loaded, 1 on every later one.
MOX_STUB_EXPORT uint8_t verifySharedObjectFirstLoad();
// Modules the clean-up thread releases after closing the open transports;
// a module listed twice is released once.
MOX_STUB_EXPORT void addLibraryToBeUnloaded(void* module);
// Lets the clean-up thread run: it closes what is still open, releases the
// listed modules and then the stub itself.
MOX_STUB_EXPORT void notifyCleanUpThread();
}
