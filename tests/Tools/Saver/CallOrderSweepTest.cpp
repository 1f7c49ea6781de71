// libUmeSaver.so loaded by path through random call orders whose log
// callback calls back into the table, nested three deep, beside plain
// threads: no hang, no plain-thread OPERATION_NOT_PERMITTED, and every
// execute that answered success left its outputs as they were (the saver
// records a run, it does not compute one).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "Tools/Saver/UmeSaver.h"
#include "api/Ume.h"
#include "support/CallOrderSweep.hpp"
#include "support/SaverTestSupport.hpp"

namespace ume::test {
namespace {

// Orders run by default: a few seconds under the sanitizers on two cores.
constexpr uint32_t kDefaultSeeds = 80;

TEST(SaverCallOrderSweepTest, RandomOrdersWithNestedCallbacks) {
  saver::test::ScratchDirectory dir;
  void* library = dlopen(UME_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
  auto initialize = reinterpret_cast<UmeSaver_InitializeFn_t>(dlsym(library, "UmeSaver_initialize"));
  ASSERT_NE(getProviders, nullptr);
  ASSERT_NE(initialize, nullptr);
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
  ASSERT_EQ(count, 1u);
  UmeSaver_Config_t directory{};
  directory.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
  directory.outputDirectory = dir.path().c_str();
  const UmeSaver_Config_t* config[] = {&directory, nullptr};
  ASSERT_EQ(initialize(config), UME_SUCCESS);

  SweepBackend backend;
  backend.name = "saver";
  backend.api = list[0]->UME_INTERFACE_VER_NAME;
  backend.dataType = UME_DATATYPE_FLOAT_32;
  backend.input = std::vector<uint8_t>(16, 0x3F);
  const std::vector<uint8_t> untouched(16, kSweepUntouchedByte);
  backend.outputRight = [&untouched](uint32_t, const std::vector<uint8_t>& output) { return output == untouched; };
  sweepCallOrders(backend, kDefaultSeeds);
  dlclose(library);
}

}  // namespace
}  // namespace ume::test
