#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// Loads the library, checks its registries and uses a backend, unloads it,
// twice. Non-zero: the step that failed.
int loadUseUnloadTwice(const char* path) {
  for (int round = 0; round < 2; ++round) {
    {
      CpuLibrary lib(path);
      if (!lib.loaded()) return 10;
      const UmeInterface_t** list = nullptr;
      uint32_t count = 0;
      if (lib.getProviders()(&list, &count) != UME_SUCCESS) return 11;
      if (count != 1) return 12;  // a registry surviving the unload would hold two
      const auto& api = list[0]->UME_INTERFACE_VER_NAME;
      Ume_BackendHandle_t backend = 0;
      if (api.backendCreate(0, nullptr, &backend) != UME_SUCCESS) return 13;
      uint32_t numOps = 0;
      const UmeBackend_OperationName_t* ops = nullptr;
      if (api.backendGetSupportedOperations(backend, &numOps, &ops) != UME_SUCCESS || numOps != 134) return 14;
      if (api.backendFree(backend) != UME_SUCCESS) return 15;
      if (api.backendFree(backend) != UME_COMMON_ERROR_MEM_ALLOC) return 16;  // the handle outlived its backend
    }
    if (dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 20;  // still mapped
  }
  return 0;
}

// Unloads the library while a backend with a registered op package is still
// alive: the registries' destruction must release the package (terminating
// it) without touching anything already destroyed. Non-zero: the failed step.
int unloadWithRegisteredPackage(const char* path) {
  const std::string package = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  // Held here so the package's counters outlive the backend's reference.
  void* pin = dlopen(package.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pin == nullptr) return 30;
  auto counters = reinterpret_cast<const int* (*)()>(dlsym(pin, "TestPkg_counters"));
  auto reset = reinterpret_cast<void (*)()>(dlsym(pin, "TestPkg_resetCounters"));
  if (counters == nullptr || reset == nullptr) return 31;
  reset();
  {
    CpuLibrary lib(path);
    if (!lib.loaded()) return 32;
    const auto& api = lib.provider()->UME_INTERFACE_VER_NAME;
    Ume_BackendHandle_t backend = 0;
    if (api.backendCreate(0, nullptr, &backend) != UME_SUCCESS) return 33;
    if (api.backendRegisterOpPackage(backend, package.c_str(), "TestPkg_interfaceProvider", nullptr) != UME_SUCCESS) {
      return 34;
    }
  }
  if (dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 35;  // still mapped
  const int initCalls = counters()[0];
  const int terminateCalls = counters()[1];
  dlclose(pin);
  return initCalls == 1 && terminateCalls == 1 ? 0 : 36;
}

// Validates a built-in op and runs a graph on an application thread (which
// gives that thread its validation context and its worker manager), frees
// the backend and unloads the library while the thread is still alive,
// then lets the thread end: the library must really be gone, and the
// thread's end must not call into it. Non-zero: the failed step.
int unloadWhileAThreadThatRanAGraphLives(const char* path) {
  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;  // 1: the thread has run the graph; 2: it may end
  auto advanceTo = [&](int next) {
    std::lock_guard<std::mutex> lock(mutex);
    stage = next;
    changed.notify_all();
  };
  auto awaitStage = [&](int wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stage >= wanted; });
  };
  const std::string package = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  std::thread application;
  Ume_ErrorHandle_t executed = UME_SUCCESS;
  {
    CpuLibrary lib(path);
    if (!lib.loaded()) return 40;
    const auto& api = lib.provider()->UME_INTERFACE_VER_NAME;
    Ume_BackendHandle_t backend = 0;
    Ume_ContextHandle_t context = 0;
    Ume_GraphHandle_t graph = 0;
    if (api.backendCreate(0, nullptr, &backend) != UME_SUCCESS) return 41;
    if (api.backendRegisterOpPackage(backend, package.c_str(), "TestPkg_interfaceProvider", "CPU") != UME_SUCCESS) {
      return 42;
    }
    if (api.contextCreate(backend, 0, nullptr, &context) != UME_SUCCESS) return 43;
    if (api.graphCreate(context, "threaded", nullptr, &graph) != UME_SUCCESS) return 44;
    uint32_t dims[] = {4};
    Ume_Tensor_t input{};
    input.version = UME_TENSOR_VERSION_1;
    input.v1.name = "in";
    input.v1.type = UME_TENSOR_TYPE_APP_WRITE;
    input.v1.dataType = UME_DATATYPE_FLOAT_32;
    input.v1.rank = 1;
    input.v1.dimensions = dims;
    input.v1.memType = UME_TENSORMEMTYPE_RAW;
    Ume_Tensor_t output = input;
    output.v1.name = "out";
    output.v1.type = UME_TENSOR_TYPE_APP_READ;
    if (api.tensorCreateGraphTensor(graph, &input) != UME_SUCCESS) return 45;
    if (api.tensorCreateGraphTensor(graph, &output) != UME_SUCCESS) return 46;
    Ume_OpConfig_t addOne{};
    addOne.version = UME_OPCONFIG_VERSION_1;
    addOne.v1 = {"add", "test.pkg", "AddOne", 0, nullptr, 1, &input, 1, &output};
    if (api.graphAddNode(graph, addOne) != UME_SUCCESS) return 47;
    if (api.graphFinalize(graph, 0, 0) != UME_SUCCESS) return 48;

    float in[4] = {1, 2, 3, 4};
    float out[4] = {};
    input.v1.clientBuf = {in, sizeof in};
    output.v1.clientBuf = {out, sizeof out};
    Ume_OpConfig_t relu{};
    relu.version = UME_OPCONFIG_VERSION_1;
    relu.v1 = {"relu", "oru.nexo", "Relu", 0, nullptr, 1, &input, 1, &output};
    Ume_ErrorHandle_t validated = UME_SUCCESS;
    application = std::thread([&] {
      validated = api.backendValidateOpConfig(backend, relu);
      executed = api.graphExecute(graph, &input, 1, &output, 1, 0, 0);
      advanceTo(1);
      awaitStage(2);
    });
    awaitStage(1);
    if (validated != UME_SUCCESS || executed != UME_SUCCESS || out[3] != 5.0f) {
      advanceTo(2);
      application.join();
      return 49;
    }
    if (api.backendFree(backend) != UME_SUCCESS) return 50;
  }
  const bool stillMapped = dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr;
  advanceTo(2);
  application.join();
  return stillMapped ? 51 : 0;
}

// Makes a backend, a context and a graph (which sets XNNPACK up), frees the
// backend and unloads the library: nothing allocated on the way may be left
// unreachable, the tables of the libraries loaded with it included.
// Non-zero: the failed step.
int unloadAfterAGraphWasMade(const char* path) {
  {
    CpuLibrary lib(path);
    if (!lib.loaded()) return 60;
    const auto& api = lib.provider()->UME_INTERFACE_VER_NAME;
    Ume_BackendHandle_t backend = 0;
    Ume_ContextHandle_t context = 0;
    Ume_GraphHandle_t graph = 0;
    if (api.backendCreate(0, nullptr, &backend) != UME_SUCCESS) return 61;
    if (api.contextCreate(backend, 0, nullptr, &context) != UME_SUCCESS) return 62;
    if (api.graphCreate(context, "g", nullptr, &graph) != UME_SUCCESS) return 63;
    if (api.backendFree(backend) != UME_SUCCESS) return 64;
  }
  if (dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 65;  // still mapped
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0) return 66;  // the report is on stderr
#endif
  return 0;
}

// With -fno-gnu-unique the library really goes away on its last dlclose,
// so a second load runs its static set-up again (provider record, op-type
// registry, handle registries). It runs in a child on a private copy of the
// library (with the service library beside it): thread-local state that
// earlier tests left on this thread keeps their copy mapped until the
// thread ends. Non-zero: the child's failed step.
int inChildOnPrivateCopy(int (*body)(const char* path)) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ume-reload-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "libUmeCpu.so";
  fs::copy_file(UME_CPU_LIBRARY, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(UME_SOC_SERVICE_LIBRARY, dir / fs::path(UME_SOC_SERVICE_LIBRARY).filename(),
                fs::copy_options::overwrite_existing);
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) _exit(body(copy.c_str()));
  int status = 0;
  const bool waited = waitpid(child, &status, 0) == child;
  fs::remove_all(dir);
  if (!waited || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

TEST(LoadUnloadTest, LoadUnloadAndLoadAgainRebuildsEverything) {
  EXPECT_EQ(inChildOnPrivateCopy(loadUseUnloadTwice), 0) << "failed step (see loadUseUnloadTwice)";
}

TEST(LoadUnloadTest, ThreadThatValidatedAndRanAGraphEndsSafelyAfterTheUnload) {
  EXPECT_EQ(inChildOnPrivateCopy(unloadWhileAThreadThatRanAGraphLives), 0)
      << "failed step (see unloadWhileAThreadThatRanAGraphLives)";
}

TEST(LoadUnloadTest, UnloadAfterAGraphWasMadeLeavesNothingUnreachable) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs LeakSanitizer (a -DUME_SANITIZE=ON build)";
#endif
  EXPECT_EQ(inChildOnPrivateCopy(unloadAfterAGraphWasMade), 0) << "failed step (see unloadAfterAGraphWasMade)";
}

TEST(LoadUnloadTest, UnloadReleasesAPackageStillRegistered) {
  EXPECT_EQ(inChildOnPrivateCopy(unloadWithRegisteredPackage), 0) << "failed step (see unloadWithRegisteredPackage)";
}

}  // namespace
}  // namespace ume::test
