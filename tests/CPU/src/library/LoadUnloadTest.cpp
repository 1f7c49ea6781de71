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
    }
    EXPECT_EQ(dlopen(UME_CPU_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still mapped after unload";
  }
}

}  // namespace
}  // namespace ume::test
