// The four exports of the DSP stub library.
#include <new>

#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspStub/DspStubExports.hpp"
#include "Platform/DspStub/DspStubTransport.hpp"
#include "common/interfaces/DspRpc/zdsprpc.h"
#include "common/rpcstub/DspMemoryAllocator.hpp"
#include "common/rpcstub/RpcControl.hpp"
#include "common/rpcstub/StubLog.hpp"

using ume::rpcstub::DspMemoryAllocator;
using ume::rpcstub::kLogError;
using ume::rpcstub::stubLog;

namespace {

// The simulator can make the rpc memory steps fail once, to test how the
// backend copes.
bool simulatedStepFailure(ume::rpcstub::RpcMemoryStep step) {
  return DspSim_takeStubStepFailure(step == ume::rpcstub::RpcMemoryStep::Init ? DSPSIM_STUB_RPC_MEMORY_INIT
                                                                              : DSPSIM_STUB_RPC_MEMORY_DEINIT) != 0;
}

[[maybe_unused]] const bool g_stepFailuresInstalled = (DspMemoryAllocator::setStepRefusal(&simulatedStepFailure), true);

ume::IDspTransport* createDspTransportInstance(const ume::DspTransportSettings* settings) {
  if (settings == nullptr) {
    stubLog(kLogError, "UmeDsp <E> createDspTransportInstance called without settings\n");
    return nullptr;
  }
  if (DspSim_takeStubStepFailure(DSPSIM_STUB_CREATE_TRANSPORT)) {
    stubLog(kLogError,
            "UmeDsp <E> createDspTransportInstance failed to create "
            "transport object\n");
    return nullptr;
  }
  auto* transport = new (std::nothrow) ume::dspstub::DspStubTransport(*settings);
  if (transport == nullptr)
    stubLog(kLogError,
            "UmeDsp <E> createDspTransportInstance failed to create "
            "transport object\n");
  return transport;
}

}  // namespace

extern "C" {

void stubLoadTransportFuncs(ume::TransportFuncs* funcs) {
  if (funcs == nullptr) return;
  funcs->createInstance = &createDspTransportInstance;
  funcs->unused1 = nullptr;
  funcs->unused2 = nullptr;
}

void stubLoadMemAllocFuncs(ume::MallocFn* mallocFn, ume::FreeFn* freeFn, ume::AlignedMallocFn* alignedMalloc,
                           ume::AlignedFreeFn* alignedFree, ume::RpcMemoryInitFn* rpcMemoryInit,
                           ume::RpcMemoryDeinitFn* rpcMemoryDeinit, ume::RpcMemoryAllocFn* rpcMemoryAlloc,
                           ume::RpcMemoryFreeFn* rpcMemoryFree, ume::RpcMemoryToFdFn* rpcMemoryToFd,
                           ume::RegisterBufferFn* registerBuffer) {
  DspMemoryAllocator::loadMembers(mallocFn, freeFn, alignedMalloc, alignedFree, rpcMemoryInit, rpcMemoryDeinit,
                                  rpcMemoryAlloc, rpcMemoryFree, rpcMemoryToFd, registerBuffer);
}

uint32_t setRemoteRpcControl(uint32_t value, uint32_t option, uint64_t remoteHandle) {
  return ume::rpcstub::setRemoteRpcControl(value, option, remoteHandle);
}

void setLogFunctions(ume::GetLogCallbackFn getLogCallback, ume::GetLogLevelFn getLogLevel) {
  ume::rpcstub::setLogGetters(getLogCallback, getLogLevel);
}

}  // extern "C"
