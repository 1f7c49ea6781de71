// Binding the stub's exports: a stub that lacks a needed export, or fills a
// table with a null function, is refused before anything of it is called.
#include "DSP/src/StubLoader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/RemoteFuncs.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::dsp {
namespace {

using test::LogCapture;

std::string variantPath(const char* name) { return std::string(UME_STUB_VARIANT_DIR) + "/lib" + name + ".so"; }

struct BindCase {
  const char* variant;
  int32_t expected;
  const char* message;  // start of the error line, or null
};

class StubLoaderTest : public ::testing::TestWithParam<BindCase> {
protected:
  void TearDown() override { setRemoteRpcControl = nullptr; }
};

TEST_P(StubLoaderTest, BindsOnlyACompleteStub) {
  const BindCase& c = GetParam();
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  void* module = dl::dlopen(variantPath(c.variant).c_str(), dl::DL_NOW | dl::DL_LOCAL);
  ASSERT_NE(module, nullptr) << dl::dlerror();
  EXPECT_EQ(bindStubExports(module), c.expected);
  if (c.message != nullptr) {
    ASSERT_FALSE(LogCapture::lines().empty());
    EXPECT_EQ(LogCapture::texts().front().rfind(c.message, 0), 0u) << LogCapture::texts().front();
    // Nothing of a refused stub is reachable afterwards.
    EXPECT_EQ(setRemoteRpcControl, nullptr);
  } else {
    EXPECT_TRUE(LogCapture::lines().empty());
  }
  using CountFn = int (*)();
  if (auto count = reinterpret_cast<CountFn>(dl::dlsym(module, "variantLogFunctionsSet"))) {
    // The DSP log is handed over exactly when the stub is accepted.
    EXPECT_EQ(count(), c.expected == kStubLoaded ? 1 : 0);
  }
  dl::dlclose(module);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, StubLoaderTest,
    ::testing::Values(
        BindCase{"dsp_stub_complete", kStubLoaded, nullptr},
        BindCase{"dsp_stub_no_remote_control", kStubLoaded, nullptr},
        BindCase{"dsp_stub_no_mem_alloc", kStubNoMemAllocFuncs, "UmeDsp <E> Failed in linking allocate: "},
        BindCase{"dsp_stub_no_log_functions", kStubNoLogFunctions, "UmeDsp <E> Failed in linking log functions: "},
        BindCase{"dsp_stub_null_factory", kStubIncomplete, "UmeDsp <E> Failed in linking remote funcs: "}),
    [](const ::testing::TestParamInfo<BindCase>& info) { return std::string(info.param.variant); });

TEST(StubLoaderRemoteControl, ThePublishedControlIsTheStubsOrRefusedWithoutACall) {
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  setRemoteRpcControl = nullptr;
  EXPECT_EQ(callRemoteRpcControl(5, 1, 0), 13002u);
  EXPECT_EQ(LogCapture::texts(),
            std::vector<std::string>({"UmeDsp <E> RPC remote control is not offered by the stub\n"}));

  void* module = dl::dlopen(variantPath("dsp_stub_complete").c_str(), dl::DL_NOW | dl::DL_LOCAL);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(bindStubExports(module), kStubLoaded);
  ASSERT_NE(setRemoteRpcControl, nullptr);
  EXPECT_EQ(callRemoteRpcControl(5, 3, 0), 8u);

  // A stub without the control loads and leaves the published one empty.
  void* without = dl::dlopen(variantPath("dsp_stub_no_remote_control").c_str(), dl::DL_NOW | dl::DL_LOCAL);
  ASSERT_NE(without, nullptr);
  ASSERT_EQ(bindStubExports(without), kStubLoaded);
  EXPECT_EQ(setRemoteRpcControl, nullptr);
  EXPECT_EQ(callRemoteRpcControl(5, 3, 0), 13002u);
  dl::dlclose(without);
  dl::dlclose(module);
}

}  // namespace
}  // namespace ume::dsp

namespace ume::dsp {
namespace {

// The stub is looked for only at the path it was given: beside this
// library. No other directory and no bare-name search is tried.
TEST(StubLoaderMissing, AStubThatIsNotBesideTheLibraryIsNotLoaded) {
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  EXPECT_EQ(loadRemoteFuncs(""), kStubNotFound);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::texts()[0],
            "UmeDsp <E> Failed in loading stub: libUmeDspV22Stub.so is looked "
            "for only beside this library, whose "
            "directory is unknown\n");

  LogCapture::lines().clear();
  EXPECT_EQ(loadRemoteFuncs(std::string(UME_STUB_VARIANT_DIR) + "/absent/libUmeDspV22Stub.so"), kStubNotFound);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::texts()[0].rfind("UmeDsp <E> Failed in loading stub: ", 0), 0u);
}

}  // namespace
}  // namespace ume::dsp
