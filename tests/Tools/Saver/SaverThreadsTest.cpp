// Calls from several threads are recorded one after the other: every block
// reaches the model file whole, none interleaved with another.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Tools/Saver/UmeSaver.h"
#include "api/Ume.h"
#include "support/SaverTestSupport.hpp"

namespace ume::saver {
namespace {

// Loads the saver library at run time, points its output at a scratch directory, drives it from
// four threads at once, then checks that the written program holds every call each thread made,
// each as one unbroken block.
TEST(SaverThreadsTest, ConcurrentCallsAreRecordedWhole) {
  test::ScratchDirectory dir;
  void* library = dlopen(UME_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
  auto initialize = reinterpret_cast<UmeSaver_InitializeFn_t>(dlsym(library, "UmeSaver_initialize"));
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
  // Only the first provider's interface is used; it is read once, before any thread starts, and
  // all threads call through it.
  const UME_INTERFACE_VER_TYPE api = list[0]->UME_INTERFACE_VER_NAME;
  UmeSaver_Config_t directory{};
  directory.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
  directory.outputDirectory = dir.path().c_str();
  // The config list is ended by a null pointer.
  const UmeSaver_Config_t* config[] = {&directory, nullptr};
  ASSERT_EQ(initialize(config), UME_SUCCESS);

  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  // Each thread counts its failures in its own slot of this vector, so the threads never write the
  // same counter and need no lock.
  std::vector<int> refused(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Ume_BackendHandle_t backend = 0;
        if (api.backendCreate(0, nullptr, &backend) != UME_SUCCESS) ++refused[t];
        // The key t * 1000 + i is different for every thread and call (thread 2, call 7 gives
        // 2007), so each recorded call can be found by its key below; any result other than 4950
        // counts as refused.
        if (api.propertyHasCapability(static_cast<UmeProperty_Key_t>(t * 1000 + i)) != 4950) ++refused[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  dlclose(library);

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(refused[t], 0) << "thread " << t;
  const std::string program = test::readFile(dir / "saver_output.c");
  // Backend names come from one counter shared by all threads, so the 200 creations must yield
  // backend_0 to backend_199 whatever the thread order. Each expected block is three consecutive
  // lines, so finding it proves no other call was written between them.
  for (int b = 0; b < kThreads * kCalls; ++b) {
    const std::string n = std::to_string(b);
    const std::string block = "   const UmeBackend_Config_t* backend_" + n +
                              "_config_0[] = {NULL};\n"
                              "   Ume_BackendHandle_t backend_" +
                              n +
                              ";\n"
                              "   VALIDATE(error, interface.backendCreate(loghandle, backend_" +
                              n + "_config_0, &backend_" + n + "));\n";
    EXPECT_NE(program.find(block), std::string::npos) << "backend " << b;
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      // Each capability call is followed by a blank line, so the match also checks where the
      // call's block ends.
      const std::string call = "   VALIDATE(error, interface.propertyHasCapability((UmeProperty_Key_t)" +
                               std::to_string(t * 1000 + i) + "));\n\n";
      EXPECT_NE(program.find(call), std::string::npos) << t << "/" << i;
    }
  }
}

}  // namespace
}  // namespace ume::saver
