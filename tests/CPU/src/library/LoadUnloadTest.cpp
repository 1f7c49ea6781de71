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

// With -fno-gnu-unique the library really goes away on its last dlclose,
// so a second load runs its static set-up again (provider record, op-type
// registry, handle registries). It runs in a child on a private copy of the
// library (with the service library beside it): thread-local state that
// earlier tests left on this thread keeps their copy mapped until the
// thread ends.
TEST(LoadUnloadTest, LoadUnloadAndLoadAgainRebuildsEverything) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ume-reload-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "libUmeCpu.so";
  fs::copy_file(UME_CPU_LIBRARY, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(UME_SOC_SERVICE_LIBRARY, dir / fs::path(UME_SOC_SERVICE_LIBRARY).filename(),
                fs::copy_options::overwrite_existing);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(loadUseUnloadTwice(copy.c_str()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step (see loadUseUnloadTwice)";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ume::test
