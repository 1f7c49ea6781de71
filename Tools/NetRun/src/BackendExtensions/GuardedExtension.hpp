// What an extension plug-in hands the runner: its extension object and the
// buffer allocator it makes, each operation run at the entry boundary. A
// hook that throws (a failed allocation while it reads its config or builds
// its config lists) answers false, a count 0, an allocator call non-zero,
// after a log line; nothing the extension throws reaches the runner.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "common/EntryBoundary.hpp"
#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::tools::netrun {

// The answer of an extension operation that threw, by its return type.
template <typename R>
struct ExtensionAnswer {
  // Logs its own line, then gives the same value as other() does, so which case happened shows
  // only in the log.
  static R memory() noexcept {
    say("the backend extension ran out of memory");
    return failed();
  }
  static R other() noexcept {
    say("the backend extension failed with an exception");
    return failed();
  }
  // The log copies its format: with no memory left the line is dropped.
  static void say(const char* line) noexcept {
    // The log call may throw when it cannot copy its format. Catching everything here keeps the
    // exception from leaving a noexcept function, which would call std::terminate.
    try {
      extensionLog(UME_LOG_LEVEL_ERROR, "%s", line);
    } catch (...) {
    }
  }
  // Picks the failure value from the operation's return type. A bool hook gives false, and an
  // allocator call returning int32_t gives 1. Anything else is value-initialized: nullptr for
  // getBuffer's void*, 0 for getProfilingLevel's uint32_t, an empty pointer for
  // getBufferAllocator.
  static R failed() noexcept {
    if constexpr (std::is_same_v<R, bool>) {
      return false;
    } else if constexpr (std::is_same_v<R, int32_t>) {
      return 1;  // the allocator's calls answer 0 for success
    } else {
      return R{};
    }
  }
};

// R is decltype(body()), the lambda's own return type. Each lambda must therefore return exactly
// the type of the override it sits in, or the failure value would have the wrong type.
template <typename Body>
auto atExtensionBoundary(Body&& body) noexcept {
  return runAtBoundary<ExtensionAnswer<decltype(body())>>(std::forward<Body>(body));
}

// Wraps each of the four allocator calls in its own boundary and owns the allocator it wraps,
// which is destroyed with the wrapper.
class GuardedBufferAlloc final : public iotensor::IBufferAlloc {
public:
  // m_inner is dereferenced without a check. The only construction shown, in getBufferAllocator,
  // passes a non-null allocator.
  explicit GuardedBufferAlloc(std::unique_ptr<iotensor::IBufferAlloc> inner) : m_inner(std::move(inner)) {}

  int32_t initialize(Ume_ContextHandle_t context, const UME_INTERFACE_VER_TYPE* api) override {
    return atExtensionBoundary([&] { return m_inner->initialize(context, api); });
  }
  void* getBuffer(Ume_Tensor_t* tensor) override {
    return atExtensionBoundary([&] { return m_inner->getBuffer(tensor); });
  }
  int32_t allocateTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) override {
    return atExtensionBoundary([&] { return m_inner->allocateTensorBuffers(tensors, count); });
  }
  int32_t freeTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) override {
    return atExtensionBoundary([&] { return m_inner->freeTensorBuffers(tensors, count); });
  }

private:
  std::unique_ptr<iotensor::IBufferAlloc> m_inner;
};

// Forwards every IBackend operation to the wrapped extension unchanged, one boundary per call.
// Arguments and out-pointers pass through as they are.
class GuardedExtension final : public IBackend {
public:
  // m_inner is never checked for null. createExtension builds it with make_unique.
  explicit GuardedExtension(std::unique_ptr<IBackend> inner) : m_inner(std::move(inner)) {}

  // A throw here may come before the extension's log handle is set. The failure line is then
  // dropped, and only the false result reports it.
  bool setupLogging(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel) override {
    return atExtensionBoundary([&] { return m_inner->setupLogging(callback, maxLogLevel); });
  }
  bool initialize(void* backendLibraryHandle) override {
    return atExtensionBoundary([&] { return m_inner->initialize(backendLibraryHandle); });
  }
  bool setPerfProfile(PerfProfile profile) override {
    return atExtensionBoundary([&] { return m_inner->setPerfProfile(profile); });
  }
  uint32_t getProfilingLevel() override {
    return atExtensionBoundary([&] { return m_inner->getProfilingLevel(); });
  }
  // The by-value path is captured by reference, so it is moved into the extension once, inside the
  // boundary.
  bool loadConfig(std::string configFilePath) override {
    return atExtensionBoundary([&] { return m_inner->loadConfig(std::move(configFilePath)); });
  }
  bool acceptSharedObject(std::shared_ptr<void> object) override {
    return atExtensionBoundary([&] { return m_inner->acceptSharedObject(std::move(object)); });
  }
  bool beforeBackendInitialize(const UmeBackend_Config_t*** configs, uint32_t* count) override {
    return atExtensionBoundary([&] { return m_inner->beforeBackendInitialize(configs, count); });
  }
  bool afterBackendInitialize() override {
    return atExtensionBoundary([&] { return m_inner->afterBackendInitialize(); });
  }
  bool beforeContextCreate(const UmeContext_Config_t*** configs, uint32_t* count) override {
    return atExtensionBoundary([&] { return m_inner->beforeContextCreate(configs, count); });
  }
  bool afterContextCreate() override {
    return atExtensionBoundary([&] { return m_inner->afterContextCreate(); });
  }
  bool beforeComposeGraphs(GraphConfigInfo_t*** graphConfigs, uint32_t* graphCount) override {
    return atExtensionBoundary([&] { return m_inner->beforeComposeGraphs(graphConfigs, graphCount); });
  }
  bool afterComposeGraphs() override {
    return atExtensionBoundary([&] { return m_inner->afterComposeGraphs(); });
  }
  bool beforeGraphFinalize() override {
    return atExtensionBoundary([&] { return m_inner->beforeGraphFinalize(); });
  }
  bool afterGraphFinalize() override {
    return atExtensionBoundary([&] { return m_inner->afterGraphFinalize(); });
  }
  bool beforeRegisterOpPackages() override {
    return atExtensionBoundary([&] { return m_inner->beforeRegisterOpPackages(); });
  }
  bool afterRegisterOpPackages() override {
    return atExtensionBoundary([&] { return m_inner->afterRegisterOpPackages(); });
  }
  bool beforeGraphExecute(Ume_GraphHandle_t graph, const UmeGraph_Config_t*** configs, uint32_t* count) override {
    return atExtensionBoundary([&] { return m_inner->beforeGraphExecute(graph, configs, count); });
  }
  bool afterGraphExecute() override {
    return atExtensionBoundary([&] { return m_inner->afterGraphExecute(); });
  }
  bool beforeContextFree() override {
    return atExtensionBoundary([&] { return m_inner->beforeContextFree(); });
  }
  bool afterContextFree() override {
    return atExtensionBoundary([&] { return m_inner->afterContextFree(); });
  }
  bool beforeBackendTerminate() override {
    return atExtensionBoundary([&] { return m_inner->beforeBackendTerminate(); });
  }
  bool afterBackendTerminate() override {
    return atExtensionBoundary([&] { return m_inner->afterBackendTerminate(); });
  }
  bool beforeCreateFromBinary(const UmeContext_Config_t*** configs, uint32_t* count) override {
    return atExtensionBoundary([&] { return m_inner->beforeCreateFromBinary(configs, count); });
  }
  bool afterCreateFromBinary() override {
    return atExtensionBoundary([&] { return m_inner->afterCreateFromBinary(); });
  }
  bool beforeCreateDevice(const UmeDevice_Config_t*** configs, uint32_t* count) override {
    return atExtensionBoundary([&] { return m_inner->beforeCreateDevice(configs, count); });
  }
  bool afterCreateDevice() override {
    return atExtensionBoundary([&] { return m_inner->afterCreateDevice(); });
  }
  bool beforeFreeDevice() override {
    return atExtensionBoundary([&] { return m_inner->beforeFreeDevice(); });
  }
  bool afterFreeDevice() override {
    return atExtensionBoundary([&] { return m_inner->afterFreeDevice(); });
  }
  bool reservedHookA(void* reserved) override {
    return atExtensionBoundary([&] { return m_inner->reservedHookA(reserved); });
  }
  bool reservedHookB() override {
    return atExtensionBoundary([&] { return m_inner->reservedHookB(); });
  }
  bool reservedHookC() override {
    return atExtensionBoundary([&] { return m_inner->reservedHookC(); });
  }
  bool reservedHookD() override {
    return atExtensionBoundary([&] { return m_inner->reservedHookD(); });
  }
  // An allocator the extension made is handed out guarded too; one that
  // could not be wrapped is released and none handed out.
  std::unique_ptr<iotensor::IBufferAlloc> getBufferAllocator() override {
    // The return type is spelled out because the two returns (nullptr and a GuardedBufferAlloc
    // pointer) would otherwise deduce different types.
    return atExtensionBoundary([&]() -> std::unique_ptr<iotensor::IBufferAlloc> {
      std::unique_ptr<iotensor::IBufferAlloc> inner = m_inner->getBufferAllocator();
      // No allocator means no wrapper is made and an empty pointer is handed out.
      if (inner == nullptr) return nullptr;
      // If making the wrapper throws, the local inner is destroyed while the stack unwinds, which
      // releases the extension's allocator.
      return std::make_unique<GuardedBufferAlloc>(std::move(inner));
    });
  }

private:
  // Owns the extension: destroying the guard, as destroyExtension does, destroys the extension
  // with it.
  std::unique_ptr<IBackend> m_inner;
};

}  // namespace ume::tools::netrun
