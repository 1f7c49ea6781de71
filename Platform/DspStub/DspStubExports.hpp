// The four exports of the DSP stub library, bound by the DSP backend by name.
#pragma once

#include "common/interfaces/DspStub/DspStubInterface.hpp"

#define DSP_STUB_EXPORT __attribute__((visibility("default")))

extern "C" {
// The four exports the DSP backend binds by name.
DSP_STUB_EXPORT void stubLoadTransportFuncs(ume::TransportFuncs* funcs);
DSP_STUB_EXPORT void stubLoadMemAllocFuncs(ume::MallocFn* mallocFn, ume::FreeFn* freeFn,
                                           ume::AlignedMallocFn* alignedMalloc, ume::AlignedFreeFn* alignedFree,
                                           ume::RpcMemoryInitFn* rpcMemoryInit, ume::RpcMemoryDeinitFn* rpcMemoryDeinit,
                                           ume::RpcMemoryAllocFn* rpcMemoryAlloc, ume::RpcMemoryFreeFn* rpcMemoryFree,
                                           ume::RpcMemoryToFdFn* rpcMemoryToFd, ume::RegisterBufferFn* registerBuffer);
// Option 1 applies value (power option 9 of the performance settings) as the
// remote handle's latency; option 3 is accepted as is. Status 0, 1007 for a
// reset connection, 13006 for another failure of the control, 13002 for an
// unknown option.
DSP_STUB_EXPORT uint32_t setRemoteRpcControl(uint32_t value, uint32_t option, uint64_t remoteHandle);
DSP_STUB_EXPORT void setLogFunctions(ume::GetLogCallbackFn getLogCallback, ume::GetLogLevelFn getLogLevel);
}
