/*
 * Tests the ume::dl wrappers around dlopen, dlsym, dlclose and dlerror using two test libraries,
 * alpha and beta, which export a same-named function that reports which library it is. Each test
 * starts with cleared error text and then checks exact error strings. Tests close what they open,
 * so later DL_NOLOAD probes can prove a library was really unloaded. Further cases cover
 * visibility under local versus global opening, the thread-local error text,
 * moduleHandleFromAddress, and a release that ends the calling thread.
 */
#include "common/DynamicLoading.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace ume::dl {
namespace {

using WhichFn = const char* (*)();

class DynamicLoadingTest : public ::testing::Test {
protected:
  // Calling dlerror consumes any error text left over from an earlier test on this thread.
  void SetUp() override { dlerror(); }
};

// Reading the error clears it, and afterwards dlerror returns an empty string rather than null.
TEST_F(DynamicLoadingTest, EmptyOrNullNameFailsAndDlerrorResets) {
  EXPECT_EQ(dlopen("", DL_NOW), nullptr);
  EXPECT_STREQ(dlerror(), "filename is null or empty");
  EXPECT_STREQ(dlerror(), "");
  EXPECT_EQ(dlopen(nullptr, DL_NOW), nullptr);
  EXPECT_STREQ(dlerror(), "filename is null or empty");
}

TEST_F(DynamicLoadingTest, FlagsWithoutNowAreRefused) {
  // No value in the list contains DL_NOW, and none is DL_NOLOAD on its own, so DL_NOLOAD|DL_LOCAL
  // is refused as well.
  for (int flags : {0, int(DL_LOCAL), int(DL_NOLOAD | DL_LOCAL), int(DL_GLOBAL)}) {
    EXPECT_EQ(dlopen(UME_TEST_DL_ALPHA, flags), nullptr) << flags;
    EXPECT_STREQ(dlerror(), "flags must either include DL_NOW or only specify DL_NOLOAD") << flags;
  }
}

// After one dlclose the DL_NOLOAD probe finds nothing. This proves that the two DL_NOLOAD lookups
// that found beta added no references.
TEST_F(DynamicLoadingTest, NoLoadOnlyFindsLoadedLibraries) {
  EXPECT_EQ(dlopen(UME_TEST_DL_BETA, DL_NOLOAD), nullptr);
  EXPECT_STREQ(dlerror(), "");  // not loaded is no error
  void* beta = dlopen(UME_TEST_DL_BETA, DL_NOW | DL_LOCAL);
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(dlopen(UME_TEST_DL_BETA, DL_NOLOAD), beta);
  EXPECT_EQ(dlopen(UME_TEST_DL_BETA, DL_NOLOAD | DL_NOW), beta);
  EXPECT_EQ(dlclose(beta), 0);
  EXPECT_EQ(dlopen(UME_TEST_DL_BETA, DL_NOLOAD), nullptr) << "DL_NOLOAD must not keep a reference";
}

// Reopening with DL_GLOBAL returns the same handle and makes the symbol visible to DL_DEFAULT. The
// two opens then need two closes.
TEST_F(DynamicLoadingTest, LocalLibraryIsHiddenFromDefaultSearchUntilOpenedGlobal) {
  void* alpha = dlopen(UME_TEST_DL_ALPHA, DL_NOW | DL_LOCAL);
  ASSERT_NE(alpha, nullptr) << dlerror();
  EXPECT_NE(dlsym(alpha, "ume_test_only_in_alpha"), nullptr);
  EXPECT_EQ(dlsym(DL_DEFAULT, "ume_test_only_in_alpha"), nullptr);
  EXPECT_STREQ(dlerror(), "can't resolve symbol");

  void* again = dlopen(UME_TEST_DL_ALPHA, DL_NOW | DL_GLOBAL);
  ASSERT_EQ(again, alpha);
  EXPECT_NE(dlsym(DL_DEFAULT, "ume_test_only_in_alpha"), nullptr);
  EXPECT_EQ(dlclose(again), 0);
  EXPECT_EQ(dlclose(alpha), 0);
}

// The reverse case: a library opened globally stays visible after a local reopen.
TEST_F(DynamicLoadingTest, ReopeningALoadedLibraryLocalDoesNotMarkIt) {
  void* beta = dlopen(UME_TEST_DL_BETA, DL_NOW | DL_GLOBAL);
  ASSERT_NE(beta, nullptr);
  void* again = dlopen(UME_TEST_DL_BETA, DL_NOW | DL_LOCAL);
  ASSERT_EQ(again, beta);
  EXPECT_NE(dlsym(DL_DEFAULT, "ume_test_only_in_beta"), nullptr);
  dlclose(again);
  dlclose(beta);
}

// Both libraries define ume_test_which_library, so each handle must resolve to its own copy.
TEST_F(DynamicLoadingTest, SymbolsComeFromTheModuleAsked) {
  void* alpha = dlopen(UME_TEST_DL_ALPHA, DL_NOW | DL_LOCAL);
  void* beta = dlopen(UME_TEST_DL_BETA, DL_NOW | DL_LOCAL);
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  auto whichAlpha = reinterpret_cast<WhichFn>(dlsym(alpha, "ume_test_which_library"));
  auto whichBeta = reinterpret_cast<WhichFn>(dlsym(beta, "ume_test_which_library"));
  ASSERT_NE(whichAlpha, nullptr);
  ASSERT_NE(whichBeta, nullptr);
  EXPECT_STREQ(whichAlpha(), "alpha");
  EXPECT_STREQ(whichBeta(), "beta");
  EXPECT_EQ(dlsym(alpha, "ume_test_only_in_beta"), nullptr);
  EXPECT_STREQ(dlerror(), "can't resolve symbol");
  dlclose(beta);
  dlclose(alpha);
}

// Null arguments fail, or are accepted by dlclose, without setting any error text.
TEST_F(DynamicLoadingTest, NullArgumentsOfDlsymAndDlclose) {
  EXPECT_EQ(dlsym(nullptr, "x"), nullptr);
  EXPECT_EQ(dlsym(DL_DEFAULT, nullptr), nullptr);
  EXPECT_STREQ(dlerror(), "");
  EXPECT_EQ(dlclose(nullptr), 0);
  EXPECT_STREQ(dlerror(), "");
}

// The path is built by concatenating string literals with UME_TEST_DL_DIR.
TEST_F(DynamicLoadingTest, MissingLibraryFailsToLoad) {
  EXPECT_EQ(dlopen(UME_TEST_DL_DIR "/libdoes_not_exist.so", DL_NOW), nullptr);
  EXPECT_STREQ(dlerror(), "load library failed");
}

// The other thread sees empty text, and its read does not consume this thread's error.
TEST_F(DynamicLoadingTest, ErrorTextIsPerThread) {
  EXPECT_EQ(dlopen("", DL_NOW), nullptr);
  std::string other = "unset";
  std::thread([&other] { other = dlerror(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(dlerror(), "filename is null or empty");
}

// A stack address belongs to no loaded module, so that lookup fails.
TEST_F(DynamicLoadingTest, ModuleHandleFromAddressFindsTheModuleWithoutAReference) {
  EXPECT_EQ(moduleHandleFromAddress(nullptr), nullptr);
  EXPECT_STREQ(dlerror(), "Input address is nullptr");
  int onTheStack = 0;
  EXPECT_EQ(moduleHandleFromAddress(&onTheStack), nullptr);
  EXPECT_STREQ(dlerror(), "Failed to get module handle");

  void* alpha = dlopen(UME_TEST_DL_ALPHA, DL_NOW | DL_LOCAL);
  ASSERT_NE(alpha, nullptr);
  void* function = dlsym(alpha, "ume_test_which_library");
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(moduleHandleFromAddress(function), alpha);
  EXPECT_STREQ(dlerror(), "");
  // The lookup kept no reference: one release unloads the library.
  EXPECT_EQ(dlclose(alpha), 0);
  EXPECT_EQ(dlopen(UME_TEST_DL_ALPHA, DL_NOLOAD), nullptr);
}

// returned stays false when the thread ends inside dlcloseAndExitThread instead of returning from
// it.
struct EndingThread {
  void* module;
  bool returned = false;
};

void* releaseAndEnd(void* argument) {
  auto* ending = static_cast<EndingThread*>(argument);
  dlcloseAndExitThread(ending->module);
  ending->returned = true;
  return nullptr;
}

// The join succeeding while returned is still false shows the thread ended inside the call. The
// DL_NOLOAD probe shows the call also released the library.
TEST_F(DynamicLoadingTest, DlcloseAndExitThreadReleasesAndEndsTheThread) {
  EndingThread ending{dlopen(UME_TEST_DL_BETA, DL_NOW | DL_LOCAL)};
  ASSERT_NE(ending.module, nullptr);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &releaseAndEnd, &ending), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_FALSE(ending.returned);
  EXPECT_EQ(dlopen(UME_TEST_DL_BETA, DL_NOLOAD), nullptr);
}

}  // namespace
}  // namespace ume::dl
