// A stand-in stub library with a chosen set of exports, for the binding
// checks: STUB_HAS_MEM_ALLOC, STUB_HAS_LOG_FUNCTIONS, STUB_HAS_REMOTE_CONTROL
// pick the exports besides stubLoadTransportFuncs; STUB_LEAVES_NULL makes
// the transport table come back without its factory.
#include <cstdint>

// C linkage and default visibility keep each export findable by its plain name even in a library
// built with hidden visibility.
#define VARIANT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Every helper does nothing and returns null, zero or -1, so a variant shows only which exports
// exist.
void* createNothing(const void*) { return nullptr; }
void* allocate(uint32_t) { return nullptr; }
uint32_t release(void*) { return 0; }
void* allocateAligned(uint32_t, uint32_t) { return nullptr; }
uint32_t status() { return 0; }
void* allocateRpc(uint32_t) { return nullptr; }
int32_t toFd(void*) { return -1; }
uint32_t registerBuffer(void*, uint32_t, int32_t, int32_t) { return 0; }
}  // namespace

// Writes only the first three slots, so the caller's table needs at least three; the second and
// third are always null, and the first is null only under STUB_LEAVES_NULL.
VARIANT_EXPORT void stubLoadTransportFuncs(void** funcs) {
#ifdef STUB_LEAVES_NULL
  funcs[0] = nullptr;
#else
  funcs[0] = reinterpret_cast<void*>(&createNothing);
#endif
  funcs[1] = nullptr;
  funcs[2] = nullptr;
}

#ifdef STUB_HAS_MEM_ALLOC
// Every out-parameter gets a function: the three frees share release, and rpcInit and rpcDeinit
// share status.
VARIANT_EXPORT void stubLoadMemAllocFuncs(void** mallocFn, void** freeFn, void** alignedMalloc, void** alignedFree,
                                          void** rpcInit, void** rpcDeinit, void** rpcAlloc, void** rpcFree,
                                          void** rpcToFd, void** registerFn) {
  *mallocFn = reinterpret_cast<void*>(&allocate);
  *freeFn = reinterpret_cast<void*>(&release);
  *alignedMalloc = reinterpret_cast<void*>(&allocateAligned);
  *alignedFree = reinterpret_cast<void*>(&release);
  *rpcInit = reinterpret_cast<void*>(&status);
  *rpcDeinit = reinterpret_cast<void*>(&status);
  *rpcAlloc = reinterpret_cast<void*>(&allocateRpc);
  *rpcFree = reinterpret_cast<void*>(&release);
  *rpcToFd = reinterpret_cast<void*>(&toFd);
  *registerFn = reinterpret_cast<void*>(&registerBuffer);
}
#endif

#ifdef STUB_HAS_LOG_FUNCTIONS
namespace {
// Counts calls to setLogFunctions for the whole life of the loaded library.
int g_logFunctionsSet = 0;
}
VARIANT_EXPORT void setLogFunctions(void*, void*) { ++g_logFunctionsSet; }
// Lets a test read how often setLogFunctions was called.
VARIANT_EXPORT int variantLogFunctionsSet() { return g_logFunctionsSet; }
#endif

#ifdef STUB_HAS_REMOTE_CONTROL
// Returns value plus option so a test can see both arguments arrived, for example 3 and 4 give 7;
// the third argument is ignored.
VARIANT_EXPORT uint32_t setRemoteRpcControl(uint32_t value, uint32_t option, uint64_t) { return value + option; }
#endif
