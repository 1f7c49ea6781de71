// The four exports of the DSP stub library.
#include <new>

#include "Platform/DspRpc/zdsprpc.h"
#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspStub/DspMemoryAllocator.hpp"
#include "Platform/DspStub/DspStubExports.hpp"
#include "Platform/DspStub/DspStubTransport.hpp"
#include "Platform/DspStub/StubLog.hpp"

using ume::dspstub::DspMemoryAllocator;
using ume::dspstub::kLogError;
using ume::dspstub::stubLog;

namespace {

// Status codes the backend knows: connection reset, unsupported option,
// failed RPC control.
constexpr uint32_t kCommunicationError = 1007;
constexpr uint32_t kUnsupportedOption = 13002;
constexpr uint32_t kRpcControlFailed = 13006;
constexpr uint32_t kOptionLatency = 1;
constexpr uint32_t kOptionAccepted = 3;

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
  if (mallocFn) *mallocFn = &DspMemoryAllocator::malloc;
  if (freeFn) *freeFn = &DspMemoryAllocator::free;
  if (alignedMalloc) *alignedMalloc = &DspMemoryAllocator::alignedMalloc;
  if (alignedFree) *alignedFree = &DspMemoryAllocator::alignedFree;
  if (rpcMemoryInit) *rpcMemoryInit = &DspMemoryAllocator::rpcMemoryInit;
  if (rpcMemoryDeinit) *rpcMemoryDeinit = &DspMemoryAllocator::rpcMemoryDeinit;
  if (rpcMemoryAlloc) *rpcMemoryAlloc = &DspMemoryAllocator::rpcMemoryAlloc;
  if (rpcMemoryFree) *rpcMemoryFree = &DspMemoryAllocator::rpcMemoryFree;
  if (rpcMemoryToFd) *rpcMemoryToFd = &DspMemoryAllocator::rpcMemoryToFd;
  if (registerBuffer) *registerBuffer = &DspMemoryAllocator::registerBuffer;
}

uint32_t setRemoteRpcControl(uint32_t value, uint32_t option, uint64_t remoteHandle) {
  if (option == kOptionAccepted) return 0;
  if (option != kOptionLatency) {
    stubLog(kLogError, "UmeDsp <E> RPC remote control latency invalid enabling option: %lu\n",
            static_cast<unsigned long>(option));
    return kUnsupportedOption;
  }
  uint32_t request[2] = {1, value};
  const int status = xhandle64_control(remoteHandle, XRPC_CONTROL_LATENCY, request, sizeof(request));
  if (status == XRPC_SUCCESS) return 0;
  stubLog(kLogError, "UmeDsp <E> Failed to set RPC %s. error code %d\n\n", "control latency", status);
  return status == XRPC_ECONNRESET ? kCommunicationError : kRpcControlFailed;
}

void setLogFunctions(ume::GetLogCallbackFn getLogCallback, ume::GetLogLevelFn getLogLevel) {
  ume::dspstub::setLogGetters(getLogCallback, getLogLevel);
}

}  // extern "C"
