/*
 * Loads the accelerator stub from this library's own directory, fills a twelve-slot memory table
 * through the stub's stubLoadMemAllocFuncs, initializes the stub's RPC memory and takes one
 * 4096-byte block through it. That block's descriptor is then checked with the RPC library this
 * process shares. Every failure after dlopen succeeds goes through release, which gives back
 * whatever was set up and empties g_stub. loadAcceleratorStub and unloadAcceleratorStub take
 * g_mutex; loadStubLocked and release expect it to be held already.
 */
#include "Platform/Mox/MoxStubLoad.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "Platform/DspSimControl/DspSimControl.h"

namespace ume::moxsim {

namespace {

// Looked for beside this library only.
constexpr const char* kStubName = "libUmeMoxV24Stub.so";
// The backend's scratch block; any size does.
constexpr uint32_t kScratchBytes = 4096;

using Slot = void*;
using LoadMemAllocFn = void (*)(Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*);
using GetBuildIdFn = const char* (*)();
using StatusFn = uint32_t (*)();
using RpcAllocFn = void* (*)(uint32_t);
using RpcFreeFn = uint32_t (*)(void*);
using RpcToFdFn = int32_t (*)(void*);

// Positions in the stub's memory table.
enum { kRpcMemoryInit = 4, kRpcMemoryDeinit = 5, kRpcMemoryAlloc = 6, kRpcMemoryFree = 7, kRpcMemoryToFd = 8 };

// What one load holds; all null and the scratch unset means nothing is loaded.
struct LoadedStub {
  void* library = nullptr;
  // Filled by the stub in its own order; the kRpcMemory* positions pick entries out of it.
  Slot memory[12] = {};
  void* scratch = nullptr;
};

// Guards g_stub across loads and unloads.
std::mutex g_mutex;
LoadedStub g_stub;

// This library's directory with a trailing "/", or empty when unknown.
std::string thisLibraryDirectory() {
  Dl_info info{};
  // Asks the loader which file holds this function, so the path is this library's own path
  // wherever it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&thisLibraryDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // For example "/x/y/libUmeMox.so" gives "/x/y/"; a bare file name without a slash gives empty,
  // which loadStubLocked reports.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Casts a table slot to a callable type; the caller must know the slot is set.
template <typename Fn>
Fn member(int index) {
  return reinterpret_cast<Fn>(g_stub.memory[index]);
}

// Frees the block through the stub, then deinitializes, then closes the library, since the table's
// functions live in that library. Each step checks its own field, so a half-finished load is
// undone too.
void release() {
  if (g_stub.scratch != nullptr) member<RpcFreeFn>(kRpcMemoryFree)(g_stub.scratch);
  if (g_stub.memory[kRpcMemoryDeinit] != nullptr) member<StatusFn>(kRpcMemoryDeinit)();
  if (g_stub.library != nullptr) dlclose(g_stub.library);
  g_stub = LoadedStub{};
}

bool loadStubLocked(std::string* detail) {
  // A second load is refused and leaves the stub that is already loaded in place.
  if (g_stub.library != nullptr) {
    *detail = "stub already loaded";
    return false;
  }
  const std::string directory = thisLibraryDirectory();
  if (directory.empty()) {
    *detail = "cannot find this library's directory";
    return false;
  }
  // RTLD_NOW resolves every symbol here, so a stub with unresolved symbols fails at this call.
  g_stub.library = dlopen((directory + kStubName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (g_stub.library == nullptr) {
    const char* reason = dlerror();
    *detail = std::string("cannot load ") + kStubName + ": " + (reason != nullptr ? reason : "unknown");
    return false;
  }
  auto getBuildId = reinterpret_cast<GetBuildIdFn>(dlsym(g_stub.library, "getBuildId"));
  auto loadMemory = reinterpret_cast<LoadMemAllocFn>(dlsym(g_stub.library, "stubLoadMemAllocFuncs"));
  if (getBuildId == nullptr || loadMemory == nullptr) {
    *detail = "the stub lacks getBuildId or stubLoadMemAllocFuncs";
    release();
    return false;
  }
  Slot* m = g_stub.memory;
  loadMemory(&m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9], &m[10], &m[11]);
  // All twelve must be set: release and member call them without further checks.
  for (Slot slot : g_stub.memory) {
    if (slot == nullptr) {
      *detail = "the stub's memory table has an empty slot";
      release();
      return false;
    }
  }
  member<StatusFn>(kRpcMemoryInit)();
  g_stub.scratch = member<RpcAllocFn>(kRpcMemoryAlloc)(kScratchBytes);
  // A failed allocation gives -1, so the check below fails it as well.
  const int32_t fd = g_stub.scratch != nullptr ? member<RpcToFdFn>(kRpcMemoryToFd)(g_stub.scratch) : -1;
  // The block must be one the RPC library this process shares knows.
  if (fd < 0 || DspSim_getSharedBufferSize(fd) != kScratchBytes) {
    *detail = "the stub's RPC memory is not the RPC library's";
    release();
    return false;
  }
  // The detail reads, for example, "stub=<build id> rpcMemory=4096", with "?" when the stub gives
  // no build id.
  const char* buildId = getBuildId();
  *detail = std::string("stub=") + (buildId != nullptr ? buildId : "?") + " rpcMemory=" + std::to_string(kScratchBytes);
  return true;
}

}  // namespace

// A load that throws part way (no memory for a message) leaves nothing
// loaded, so a later backendCreate can load the stub again.
bool loadAcceleratorStub(std::string* detail) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // When a stub is already loaded, loadStubLocked refuses it and writes only the message; if that
  // write throws, the stub that was loaded earlier must be kept.
  const bool loadedBefore = g_stub.library != nullptr;
  try {
    return loadStubLocked(detail);
  } catch (...) {
    if (!loadedBefore) release();
    throw;
  }
}

// Takes the same lock as a load, so an unload never runs while a load is half done.
void unloadAcceleratorStub() {
  std::lock_guard<std::mutex> lock(g_mutex);
  release();
}

}  // namespace ume::moxsim
