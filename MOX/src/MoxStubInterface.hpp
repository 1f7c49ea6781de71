// What the accelerator stub offers the tensor-accelerator backend: the
// member types of the function tables its exports fill. The backend fills
// its tables positionally, so member order and signatures are the contract.
#pragma once

#include <cstdint>

#include "MOX/src/DspTransportInterface.hpp"
#include "common/rpcstub/MemAllocFuncs.hpp"
#include "common/rpcstub/StubLog.hpp"

namespace ume::moxstub {

// MemAllocFuncs: the twelve members of common/rpcstub/MemAllocFuncs.hpp.

// TransportFuncs: createInstance, a new transport owned by the caller or null.
using CreateTransportFn = IDspTransport* (*)(const DspTransportSettings* settings);

// UnsignedPDSupportedFuncs, MultiPdFuncs, PlatformSupportFunctions,
// AsyncSupportFunctions and DspQueueFuncs members.
using IsUnsignedPdSupportedFn = bool (*)(int32_t domain);
using GetMultiPdDomainIdFn = uint32_t (*)(const uint32_t* domain);
using NoopFn = uint32_t (*)();
using IdentityFn = uintptr_t (*)(uintptr_t value);

// LogFunctions, handed in by the backend.
using rpcstub::GetLogCallbackFn;
using rpcstub::GetLogLevelFn;

}  // namespace ume::moxstub
