#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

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

TEST(LoadUnloadTest, UnloadReleasesAPackageStillRegistered) {
  EXPECT_EQ(inChildOnPrivateCopy(unloadWithRegisteredPackage), 0) << "failed step (see unloadWithRegisteredPackage)";
}

}  // namespace
}  // namespace ume::test
