// The C exports of the accelerator stub that the tensor-accelerator backend
// binds by name: table loaders, log getters, RPC control, build id and the
// first-load flag.
#include <atomic>
#include <cstdint>

#include "MOX/src/DspMemoryAllocator.hpp"
#include "MOX/src/MoxStubExports.hpp"
#include "MOX/src/MoxStubInterface.hpp"
#include "MOX/src/StubLog.hpp"
#include "MOX/src/UnsignedPdSupport.hpp"
#include "Platform/DspRpc/zdsprpc.h"
#include "common/DspMutex.hpp"

using namespace ume::moxstub;

namespace {

// Result codes the backend knows: UME_COMMON_ERROR_SYSTEM_COMMUNICATION for a
// reset connection, an unsupported option, a failed RPC control.
constexpr uint32_t kCommunicationError = 1007;
constexpr uint32_t kUnsupportedOption = 13002;
constexpr uint32_t kRpcControlFailed = 13006;
constexpr uint32_t kOptionLatency = 1;
constexpr uint32_t kOptionAccepted = 3;
// Domain ids of multi-PD sessions start after the three fixed domains.
constexpr uint32_t kMultiPdDomainOffset = 3;

std::atomic<uint8_t> g_firstLoadFlag{0};

// Members of the tables the stub fills but has no work for.
uint32_t stubNoop() { return 0; }
uintptr_t stubIdentity(uintptr_t value) { return value; }

uint32_t getMultiPdDomainId(const uint32_t* domain) { return *domain + kMultiPdDomainOffset; }

// A loader skips an out-parameter the caller left null.
template <typename Fn>
void fill(Fn* slot, Fn value) {
  if (slot != nullptr) *slot = value;
}

void logMutexError(const char* format, uint32_t code) { stubLog(kLogError, format, code); }

// The mutex holder reports through this library's log from the start.
[[maybe_unused]] const bool g_mutexLogInstalled = (ume::DspMutex::setErrorLog(&logMutexError), true);

}  // namespace

extern "C" {

void stubLoadUnsignedPDSupportedFuncs(IsUnsignedPdSupportedFn* isSupported) {
  fill(isSupported, &isUnsignedPdSupported);
}

void stubLoadMemAllocFuncs(MallocFn* mallocFn, FreeFn* freeFn, AlignedMallocFn* alignedMalloc,
                           AlignedFreeFn* alignedFree, RpcMemoryInitFn* rpcMemoryInit,
                           RpcMemoryDeinitFn* rpcMemoryDeinit, RpcMemoryAllocFn* rpcMemoryAlloc,
                           RpcMemoryFreeFn* rpcMemoryFree, RpcMemoryToFdFn* rpcMemoryToFd,
                           RegisterBufferFn* registerBuffer, CheckCpuVaFn* checkCpuVa, CheckCpuVaFn* checkCpuVa2) {
  fill(mallocFn, &DspMemoryAllocator::malloc);
  fill(freeFn, &DspMemoryAllocator::free);
  fill(alignedMalloc, &DspMemoryAllocator::alignedMalloc);
  fill(alignedFree, &DspMemoryAllocator::alignedFree);
  fill(rpcMemoryInit, &DspMemoryAllocator::rpcMemoryInit);
  fill(rpcMemoryDeinit, &DspMemoryAllocator::rpcMemoryDeinit);
  fill(rpcMemoryAlloc, &DspMemoryAllocator::rpcMemoryAlloc);
  fill(rpcMemoryFree, &DspMemoryAllocator::rpcMemoryFree);
  fill(rpcMemoryToFd, &DspMemoryAllocator::rpcMemoryToFd);
  fill(registerBuffer, &DspMemoryAllocator::registerBuffer);
  fill(checkCpuVa, &DspMemoryAllocator::checkCpuVa);
  fill(checkCpuVa2, &DspMemoryAllocator::checkCpuVa);
}

// The stub offers no DSP queue: every member is inert.
void stubLoadDspQueueFuncs(NoopFn* member1, NoopFn* member2, NoopFn* member3, NoopFn* member4, NoopFn* member5,
                           NoopFn* member6) {
  for (NoopFn* member : {member1, member2, member3, member4, member5, member6}) fill(member, &stubNoop);
}

void stubLoadMultiPdFuncs(GetMultiPdDomainIdFn* getDomainId) { fill(getDomainId, &getMultiPdDomainId); }

void loadPlatformSupportFunctions(NoopFn* member1, IdentityFn* member2) {
  fill(member1, &stubNoop);
  fill(member2, &stubIdentity);
}

void loadAsyncSupportFunctions(NoopFn* member1) { fill(member1, &stubNoop); }

void setLogFunctions(GetLogCallbackFn getLogCallback, GetLogLevelFn getLogLevel) {
  setLogGetters(getLogCallback, getLogLevel);
}

uint32_t setRemoteRpcControl(uint32_t latency, uint32_t option, uint64_t remoteHandle) {
  if (option == kOptionAccepted) return 0;
  if (option != kOptionLatency) {
    stubLog(kLogError, "UmeDsp <E> RPC remote control latency invalid enabling option: %lu\n",
            static_cast<unsigned long>(option));
    return kUnsupportedOption;
  }
  uint32_t request[2] = {1, latency};
  const int status = xhandle64_control(remoteHandle, XRPC_CONTROL_LATENCY, request, sizeof(request));
  if (status == XRPC_SUCCESS) return 0;
  stubLog(kLogError, "UmeDsp <E> Failed to set RPC %s. error code %d\n\n", "control latency", status);
  return status == XRPC_ECONNRESET ? kCommunicationError : kRpcControlFailed;
}

const char* getBuildId() { return UME_MOX_STUB_BUILD_ID; }

uint8_t verifySharedObjectFirstLoad() { return g_firstLoadFlag.exchange(1, std::memory_order_seq_cst); }

}  // extern "C"
