// The C exports of the accelerator stub that the tensor-accelerator backend
// binds by name: table loaders, log getters, RPC control, build id and the
// first-load flag, and the clean-up thread's two entries.
#include <atomic>
#include <cstdint>

#include "MOX/src/CleanUpThread.hpp"
#include "MOX/src/DspTransport.hpp"
#include "MOX/src/MoxStubExports.hpp"
#include "MOX/src/MoxStubInterface.hpp"
#include "MOX/src/UnsignedPdSupport.hpp"
#include "common/DspMutex.hpp"
#include "common/DynamicLoading.hpp"
#include "common/EntryBoundary.hpp"
#include "common/LoadTimeSetUp.hpp"
#include "common/rpcstub/DspMemoryAllocator.hpp"
#include "common/rpcstub/RpcControl.hpp"
#include "common/rpcstub/StubLog.hpp"

using namespace ume::moxstub;
using ume::rpcstub::DspMemoryAllocator;
using ume::rpcstub::kLogError;
using ume::rpcstub::stubLog;

namespace {

// Domain ids of multi-PD sessions start after the three fixed domains.
constexpr uint32_t kMultiPdDomainOffset = 3;
// setRemoteRpcControl's answer for a failure other than a reset connection.
constexpr uint32_t kControlFailed = 13006;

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

// A remote control that throws answers as any other failure of the call.
struct ControlFailure {
  static uint32_t memory() noexcept { return kControlFailed; }
  static uint32_t other() noexcept { return kControlFailed; }
};

void logMutexError(const char* format, uint32_t code) { stubLog(kLogError, format, code); }

// The mutex holder reports through this library's log from the start.
[[maybe_unused]] const bool g_mutexLogInstalled = (ume::DspMutex::setErrorLog(&logMutexError), true);

// In load order. The loader's state must outlive every module release the
// clean-up thread makes, and that thread starts with the stub. A thread
// that cannot start is not retried: the stub stays unusable and says why
// (cleanUpThreadFailure); only a step that ran out of memory runs again,
// at the first entry that needs the clean-up thread.
constexpr ume::LoadTimeSetUp::Step kSteps[] = {
    [] { ume::dl::initializeLoaderState(); },
    [] { (void)startCleanUpThread(); },
};

ume::LoadTimeSetUp g_setUp(kSteps);

[[maybe_unused]] const bool g_loadSetUp = (g_setUp.complete(), true);

// The transport factory the stub hands out: a transport needs the clean-up
// thread, so a set-up that failed at load is finished first.
ume::IDspTransport* createTransport(const ume::DspTransportSettings* settings) {
  const Ume_ErrorHandle_t setUp = g_setUp.complete();
  if (setUp != UME_SUCCESS) {
    stubLog(kLogError, "UmeDsp <E> createDspTransportInstance refused: the stub's set-up failed, %u\n",
            static_cast<uint32_t>(setUp));
    return nullptr;
  }
  return ume::createDspTransportInstance(settings);
}

// The clean-up thread's entries: the thread must exist to act on them.
void addToBeUnloaded(void* module) {
  (void)g_setUp.complete();
  ume::moxstub::addLibraryToBeUnloaded(module);
}

void notifyCleanUp() {
  (void)g_setUp.complete();
  ume::moxstub::notifyCleanUpThread();
}

}  // namespace

extern "C" {

void stubLoadTransportFuncs(CreateTransportFn* createInstance) {
  fill(createInstance, static_cast<CreateTransportFn>(&ume::AtBoundary<&createTransport>::call));
}

void stubLoadUnsignedPDSupportedFuncs(IsUnsignedPdSupportedFn* isSupported) {
  fill(isSupported, &isUnsignedPdSupported);
}

void stubLoadMemAllocFuncs(ume::MallocFn* mallocFn, ume::FreeFn* freeFn, ume::AlignedMallocFn* alignedMalloc,
                           ume::AlignedFreeFn* alignedFree, ume::RpcMemoryInitFn* rpcMemoryInit,
                           ume::RpcMemoryDeinitFn* rpcMemoryDeinit, ume::RpcMemoryAllocFn* rpcMemoryAlloc,
                           ume::RpcMemoryFreeFn* rpcMemoryFree, ume::RpcMemoryToFdFn* rpcMemoryToFd,
                           ume::RegisterBufferFn* registerBuffer, ume::CheckCpuVaFn* checkCpuVa,
                           ume::CheckCpuVaFn* checkCpuVa2) {
  DspMemoryAllocator::loadMembers(mallocFn, freeFn, alignedMalloc, alignedFree, rpcMemoryInit, rpcMemoryDeinit,
                                  rpcMemoryAlloc, rpcMemoryFree, rpcMemoryToFd, registerBuffer);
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
  ume::rpcstub::setLogGetters(getLogCallback, getLogLevel);
}

uint32_t setRemoteRpcControl(uint32_t latency, uint32_t option, uint64_t remoteHandle) {
  return ume::AtBoundary<&ume::rpcstub::setRemoteRpcControl, ControlFailure>::call(latency, option, remoteHandle);
}

const char* getBuildId() { return UME_MOX_STUB_BUILD_ID; }

uint8_t verifySharedObjectFirstLoad() { return g_firstLoadFlag.exchange(1, std::memory_order_seq_cst); }

void addLibraryToBeUnloaded(void* module) { ume::AtBoundary<&addToBeUnloaded>::call(module); }

void notifyCleanUpThread() { ume::AtBoundary<&notifyCleanUp>::call(); }

}  // extern "C"
