#include <dlfcn.h>

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// With -fno-gnu-unique the library really goes away on its last dlclose,
// so a second load runs its static set-up again and registers a fresh
// provider record.
TEST(LoadUnloadTest, LoadUnloadAndLoadAgainRebuildsTheProviderRegistry) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      CpuLibrary lib;
      ASSERT_TRUE(lib.loaded()) << dlerror();
      const UmeInterface_t** list = nullptr;
      uint32_t count = 0;
      ASSERT_EQ(lib.getProviders()(&list, &count), UME_SUCCESS);
      ASSERT_EQ(count, 1u);  // a registry surviving the unload would hold two
      EXPECT_STREQ(list[0]->providerName, "CPU_ORU_NEXO");
      // The op-type registry is built afresh too, and a backend works.
      const auto& api = list[0]->UME_INTERFACE_VER_NAME;
      Ume_BackendHandle_t backend = 0;
      ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
      uint32_t numOps = 0;
      const UmeBackend_OperationName_t* ops = nullptr;
      ASSERT_EQ(api.backendGetSupportedOperations(backend, &numOps, &ops), UME_SUCCESS);
      EXPECT_EQ(numOps, 134u);
      EXPECT_EQ(api.backendFree(backend), UME_SUCCESS);
      EXPECT_EQ(api.backendFree(backend), UME_COMMON_ERROR_MEM_ALLOC) << "handle outlived its backend";
    }
    EXPECT_EQ(dlopen(UME_CPU_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still mapped after unload";
  }
}

}  // namespace
}  // namespace ume::test
