#include "DSP/src/StubLoader.hpp"

#include <mutex>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/RemoteFuncs.hpp"
#include "DSP/src/RemoteSideLiveness.hpp"
#include "DSP/src/RpcDriverDirectory.hpp"
#include "common/DynamicLoading.hpp"
#include "common/ExitSafeStatic.hpp"

namespace ume::dsp {

namespace {

constexpr uint32_t kRemoteControlUnavailable = 13002;

struct LoadedStub {
  std::mutex mutex;
  void* module = nullptr;
  std::optional<StubFunctions> functions;

  // The stub stays loaded until this library unloads, and longer when a
  // transport or a backend is still live then (see ExitSafeStatic).
  ~LoadedStub() {
    if (module != nullptr) dl::dlclose(module);
  }
};

LoadedStub& loadedStub() {
  // The loader's state must outlive the module closed at unload.
  static const bool loaderReady = (dl::initializeLoaderState(), true);
  (void)loaderReady;
  static ExitSafeStatic<LoadedStub> stub(&whileRemoteSideLive<LoadedStub>);
  return stub.get();
}

template <typename Fn>
Fn lookUp(void* module, const char* name) {
  return reinterpret_cast<Fn>(dl::dlsym(module, name));
}

bool complete(const MemAllocFuncs& m) {
  return m.malloc && m.free && m.alignedMalloc && m.alignedFree && m.rpcMemoryInit && m.rpcMemoryDeinit &&
         m.rpcMemoryAlloc && m.rpcMemoryFree && m.rpcMemoryToFd && m.registerBuffer;
}

// The stub reads the DSP log through these each time it logs. Its lines go
// through the backend, so a callback they reach follows the backend's rule.
UmeLog_Callback_t logCallbackForStub() { return getLogCallback() != nullptr ? &forwardLibraryLine : nullptr; }
uint32_t logLevelForStub() { return getLogLevel(); }

}  // namespace

int32_t bindStubExports(void* module) {
  const auto loadTransport = lookUp<LoadTransportFuncsFn>(module, "stubLoadTransportFuncs");
  if (loadTransport == nullptr) {
    UME_DSP_LOGE("Failed in linking transport: %s\n", dl::dlerror());
    return kStubNoTransportFuncs;
  }
  const auto loadMemory = lookUp<LoadMemAllocFuncsFn>(module, "stubLoadMemAllocFuncs");
  if (loadMemory == nullptr) {
    UME_DSP_LOGE("Failed in linking allocate: %s\n", dl::dlerror());
    return kStubNoMemAllocFuncs;
  }
  const auto remoteControl = lookUp<UmeDsp_SetRemoteRpcControlFn_t>(module, "setRemoteRpcControl");
  const auto setLogFunctions = lookUp<SetLogFunctionsFn>(module, "setLogFunctions");
  if (setLogFunctions == nullptr) {
    // A stub that cannot log through the DSP log is not one this backend
    // was built for.
    UME_DSP_LOGE("Failed in linking log functions: %s\n", dl::dlerror());
    return kStubNoLogFunctions;
  }

  UME_DSP_LOGI("Loading remote funcs\n");
  TransportFuncs transport{};
  loadTransport(&transport);
  MemAllocFuncs memory{};
  loadMemory(&memory.malloc, &memory.free, &memory.alignedMalloc, &memory.alignedFree, &memory.rpcMemoryInit,
             &memory.rpcMemoryDeinit, &memory.rpcMemoryAlloc, &memory.rpcMemoryFree, &memory.rpcMemoryToFd,
             &memory.registerBuffer);
  if (transport.createInstance == nullptr || !complete(memory)) {
    UME_DSP_LOGE("Failed in linking remote funcs: the stub left a function unset\n");
    return kStubIncomplete;
  }
  setLogFunctions(&logCallbackForStub, &logLevelForStub);
  setRemoteRpcControl = remoteControl;

  LoadedStub& stub = loadedStub();
  std::lock_guard<std::mutex> lock(stub.mutex);
  stub.functions = StubFunctions{transport.createInstance, memory};
  return kStubLoaded;
}

int32_t loadRemoteFuncs(const std::string& stubPath) {
  LoadedStub& stub = loadedStub();
  void* module = nullptr;
  {
    std::lock_guard<std::mutex> lock(stub.mutex);
    module = stub.module;
  }
  if (module == nullptr) {
    // The stub's own import of the RPC library resolves to the copy this
    // thread references while the stub is opened.
    loadRpcLibrary();
    if (stubPath.empty()) {
      UME_DSP_LOGE(
          "Failed in loading stub: %s is looked for only beside this "
          "library, whose directory is unknown\n",
          "libUmeDspV22Stub.so");
    } else {
      module = dl::dlopen(stubPath.c_str(), dl::DL_NOW | dl::DL_LOCAL);
      if (module == nullptr) UME_DSP_LOGE("Failed in loading stub: %s\n", dl::dlerror());
    }
    releaseRpcLibrary();
    if (module == nullptr) return kStubNotFound;
    std::lock_guard<std::mutex> lock(stub.mutex);
    if (stub.module == nullptr) {
      stub.module = module;
    } else {
      dl::dlclose(module);
      module = stub.module;
    }
  }
  return bindStubExports(module);
}

std::optional<StubFunctions> stubFunctions() {
  LoadedStub& stub = loadedStub();
  std::lock_guard<std::mutex> lock(stub.mutex);
  return stub.functions;
}

uint32_t callRemoteRpcControl(uint32_t value, uint32_t option, uint64_t remoteHandle) {
  const UmeDsp_SetRemoteRpcControlFn_t control = setRemoteRpcControl;
  if (control == nullptr) {
    UME_DSP_LOGE("RPC remote control is not offered by the stub\n");
    return kRemoteControlUnavailable;
  }
  return control(value, option, remoteHandle);
}

}  // namespace ume::dsp
