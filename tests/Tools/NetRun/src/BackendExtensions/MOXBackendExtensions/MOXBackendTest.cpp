// The tensor-accelerator extension's binding to its backend library: the
// provider it takes and the backend API versions it accepts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Platform/Mox/UmeMoxControl.h"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"
#include "support/CapturedLog.hpp"

namespace ume::mox {
namespace {

using test::CapturedLog;

// The exact text logged when the provider's backend API version is refused; three rows of the
// table below search the captured log for it.
const char* const kMismatch =
    "Backend version mismatch. Please use version of backend that matchescurrent backend API Definition version.";

// Each test starts from a reset mock control state and its own handle to the backend library.
// RTLD_NOW makes unresolved symbols fail at open rather than at first call, and RTLD_LOCAL keeps
// the library's symbols out of the global namespace.
class MOXBackendTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(CapturedLog::install());
    // Resetting before the library is opened keeps a provider set by an earlier test from reaching
    // this one.
    UmeMox_reset();
    m_backendLibrary = dlopen(UME_MOX_BACKEND, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_backendLibrary, nullptr) << dlerror();
  }
  void TearDown() override {
    UmeMox_reset();
    // The guard is needed because a failed ASSERT in SetUp leaves the handle null and TearDown
    // still runs.
    if (m_backendLibrary != nullptr) dlclose(m_backendLibrary);
  }

  void* m_backendLibrary = nullptr;
};

// One table row: the provider id and API version the mock advertises, whether initialize accepts
// them, and the log text expected on refusal.
struct ProviderCase {
  const char* label;
  uint32_t backendId;
  uint32_t major;
  uint32_t minor;
  bool accepted;
  const char* error;  // empty when accepted
};

TEST_F(MOXBackendTest, TakesOnlyTheAcceleratorProviderOfASupportedVersion) {
  // clang-format off
  const ProviderCase cases[] = {
      {"5.18 is the oldest accepted",   6, 5, 18, true,  ""},
      {"a later minor version",         6, 5, 30, true,  ""},
      {"5.17 is too old",               6, 5, 17, false, kMismatch},
      {"another major version",         6, 6, 18, false, kMismatch},
      {"an older major version",        6, 4, 99, false, kMismatch},
      {"the DSP backend's id",          5, 5, 18, false, "Unable to find MOX interface provider."},
  };
  // clang-format on
  for (const ProviderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The provider is set before the MOXBackend is built, and the log cleared after it, so each
    // row sees only its own messages.
    UmeMox_setProvider(c.backendId, c.major, c.minor, 0);
    CapturedLog::lines().clear();
    MOXBackend backend;
    // Traced through the rows, only id 6 with major 5 and minor at least 18 is accepted: 5.17,
    // 6.18 and 4.99 are refused, and id 5 finds no provider at all.
    EXPECT_EQ(backend.initialize(m_backendLibrary), c.accepted) << CapturedLog::all();
    if (c.accepted) {
      EXPECT_TRUE(CapturedLog::lines().empty()) << CapturedLog::all();
      EXPECT_EQ(backend.backendInterface().backendId, 6u);
      // The copy reaches the backend's own table.
      UmeDevice_Infrastructure_t infrastructure = nullptr;
      // ASSERT rather than EXPECT, since calling a null function pointer on the next line would
      // crash the whole run.
      ASSERT_NE(backend.backendInterface().v2_12.deviceGetInfrastructure, nullptr);
      EXPECT_EQ(backend.backendInterface().v2_12.deviceGetInfrastructure(&infrastructure), UME_SUCCESS);
      EXPECT_NE(infrastructure, nullptr);
    } else {
      EXPECT_TRUE(CapturedLog::contains(c.error)) << CapturedLog::all();
    }
  }
}

TEST_F(MOXBackendTest, RefusesAMissingOrForeignLibrary) {
  MOXBackend backend;
  // A null handle is refused with its own message.
  EXPECT_FALSE(backend.initialize(nullptr));
  EXPECT_TRUE(CapturedLog::contains("backend handle is nullptr")) << CapturedLog::all();

  void* rpcLibrary = dlopen(UME_RPC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(rpcLibrary, nullptr) << dlerror();
  CapturedLog::lines().clear();
  // The RPC library opens fine but lacks the provider symbol, so initialize fails at symbol lookup
  // and logs the dlerror text.
  EXPECT_FALSE(backend.initialize(rpcLibrary)) << "a library without UmeInterface_getProviders";
  EXPECT_TRUE(CapturedLog::contains("Unable to find symbols. dlerror(): can't resolve symbol")) << CapturedLog::all();
  dlclose(rpcLibrary);
}

}  // namespace
}  // namespace ume::mox
