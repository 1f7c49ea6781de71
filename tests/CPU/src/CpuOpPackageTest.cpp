/*
 * Tests how the CPU backend's op-package manager loads packages from shared libraries. It checks
 * each failure path's status and logged text, refused duplicate registrations, exact-name lookup,
 * and that dropping the manager terminates and unloads a package. The fixture registers a
 * CpuBackend whose logger callback stores both the expanded line and the raw format in globals,
 * then gives the manager that backend's handle before any createPackage call. PinnedPackage opens
 * the same test library a second time, so the library's counters can still be read after the
 * manager closes its own reference. The last test calls opPackageIdentityHash directly.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuOpPackageMgr.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {
namespace {

// Read through a pointer cast from the library's TestPkg_counters result, so the field order and
// types must match the block the test library keeps.
struct TestPkgCounters {
  int initCalls;
  int terminateCalls;
  int createCalls;
  int freeCalls;
  int freeWithForeignPointer;
  int liveImpls;
};

// Builds the path of one test-library variant, e.g. "good" gives UME_TEST_PKG_DIR +
// "/libume_test_pkg_good.so".
std::string packagePath(const char* variant) {
  return std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_" + variant + ".so";
}

// Keeps a package library mapped for the test so its counters survive the
// backend closing its own reference.
class PinnedPackage {
public:
  // RTLD_LOCAL keeps the package's symbols out of the global namespace; when the library exports
  // TestPkg_resetCounters it is called, so each test starts counting from zero.
  explicit PinnedPackage(const char* variant) : m_handle(dlopen(packagePath(variant).c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto reset = reinterpret_cast<void (*)()>(dlsym(m_handle, "TestPkg_resetCounters"));
    if (reset != nullptr) reset();
  }
  ~PinnedPackage() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  // Calls the library's accessor on every use, so the returned reference shows the counts as they
  // are at that moment.
  const TestPkgCounters& counters() const {
    return *reinterpret_cast<const TestPkgCounters* (*)()>(dlsym(m_handle, "TestPkg_counters"))();
  }

private:
  void* m_handle;
};

// Globals because the logger callback is a plain function with no user data; SetUp and the failure
// table clear them before use.
std::vector<std::string> g_lines;
std::vector<std::string> g_formats;

// Keeps the expanded text for substring searches and the untouched format so a test can compare
// exact formats; vsnprintf cuts any line longer than 1023 characters.
void captureLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  g_lines.emplace_back(buffer);
  g_formats.emplace_back(fmt);
}

// A registered backend whose logger captures the package-loading messages.
class OpPackageTest : public ::testing::Test {
protected:
  // The backend is initialised with the capturing logger and registered first, and only then is
  // its registry handle given to m_mgr, so every package a test creates is tied to a registered
  // backend.
  void SetUp() override {
    g_lines.clear();
    g_formats.clear();
    uint64_t status = 0;
    m_logHandle = log::Logger::create(captureLine, UME_LOG_LEVEL_DEBUG, &status);
    m_backend = std::make_shared<CpuBackend>();
    ASSERT_EQ(m_backend->initialize(nullptr, m_logHandle), UME_SUCCESS);
    m_backendHandle = backendRegistry().insert(m_backend);
    m_mgr.setBackendHandle(m_backendHandle);
  }
  // Erasing both registrations lets the next test's SetUp start from fresh handles.
  void TearDown() override {
    backendRegistry().erase(m_backendHandle);
    log::loggerRegistry().erase(m_logHandle);
  }
  // True when any captured line contains the text, so callers can pass just part of a message.
  bool logged(const std::string& text) const {
    for (const auto& line : g_lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  uint64_t m_logHandle = 0;
  uint64_t m_backendHandle = 0;
  std::shared_ptr<CpuBackend> m_backend;
  CpuOpPackageMgr m_mgr;
};

// One row of the failure table: which variant to load, the provider symbol to look up, the
// expected status, a substring of an expected log line, and whether the package's init should have
// run.
struct LoadFailure {
  const char* variant;  // null: a path that does not exist
  const char* provider;
  Ume_ErrorHandle_t status;
  const char* line;
  bool initRuns;
};

TEST_F(OpPackageTest, LoadFailuresTable) {
  const LoadFailure cases[] = {
      {nullptr, "TestPkg_interfaceProvider", UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND, "load library failed", false},
      {"good", "NoSuchProvider", UME_BACKEND_ERROR_OP_PACKAGE_IF_PROVIDER_NOT_FOUND,
       "Symbol lookup failed for interface provider: NoSuchProvider\n", false},
      {"major_2", "TestPkg_interfaceProvider", UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION,
       "mismatched interface major version: 2\n", false},
      {"missing_method", "TestPkg_interfaceProvider", UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION,
       "Missing interface method: logTerminate\n", false},
      {"getinfo_fails", "TestPkg_interfaceProvider", UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
       "failed to get info on op package\n", true},
      {"zero_ops", "TestPkg_interfaceProvider", UME_OP_PACKAGE_ERROR_INVALID_INFO, "failed to get info on op package\n",
       true},
  };
  for (const LoadFailure& c : cases) {
    SCOPED_TRACE(c.variant != nullptr ? c.variant : "missing file");
    g_lines.clear();
    // The missing-file row loads a path that does not exist but still pins the good variant, so
    // every row holds an open library.
    const std::string path = c.variant != nullptr ? packagePath(c.variant) : packagePath("does_not_exist");
    PinnedPackage pin(c.variant != nullptr ? c.variant : "good");
    EXPECT_EQ(m_mgr.createPackage(path.c_str(), c.provider), c.status);
    EXPECT_TRUE(logged(c.line)) << c.line;
    // Counter checks are skipped for the missing file and the unknown provider; for the other rows
    // init and terminate are each expected once exactly when init was expected to run.
    if (c.variant != nullptr && c.provider == std::string("TestPkg_interfaceProvider")) {
      EXPECT_EQ(pin.counters().initCalls, c.initRuns ? 1 : 0);
      // A package whose init ran is terminated when the registration fails.
      EXPECT_EQ(pin.counters().terminateCalls, c.initRuns ? 1 : 0);
    }
  }
}

// The messages of a refused interface are fixed texts: each is the format
// the logger's callback receives.
TEST_F(OpPackageTest, MissingMethodMessagesAreTheirOwnFormats) {
  PinnedPackage pin("missing_method");
  EXPECT_EQ(m_mgr.createPackage(packagePath("missing_method").c_str(), "TestPkg_interfaceProvider"),
            UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION);
  // The exact format sequence: the missing-method line, then the verification failure, then the
  // provider failure, whose %s stays unexpanded because these are the raw formats.
  const std::vector<std::string> expected = {"Missing interface method: logTerminate\n",
                                             "failed to verify interface methods for op package\n",
                                             "failed to invoke interface provider: %s\n"};
  EXPECT_EQ(g_formats, expected);
}

TEST_F(OpPackageTest, FailedOpenLogsTheLoaderMessageWithThePath) {
  const std::string path = packagePath("does_not_exist");
  EXPECT_EQ(m_mgr.createPackage(path.c_str(), "P"), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  ASSERT_FALSE(g_lines.empty());
  // The first captured line joins the path with the loader's error text.
  EXPECT_EQ(g_lines[0], "Failed to open library " + path + ". Error: load library failed\n");
}

TEST_F(OpPackageTest, DuplicateRegistrationIsRefusedAndTheFirstStaysUsable) {
  PinnedPackage pin("good");
  const std::string path = packagePath("good");
  ASSERT_EQ(m_mgr.createPackage(path.c_str(), "TestPkg_interfaceProvider"), UME_SUCCESS);
  // Loading the same library with the same provider again is refused with REGISTRATION_FAILED, and
  // the refusal must not terminate the package the first registration still holds.
  EXPECT_EQ(m_mgr.createPackage(path.c_str(), "TestPkg_interfaceProvider"),
            UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED);
  EXPECT_EQ(pin.counters().terminateCalls, 0) << "the library is shared with the first registration";
  auto found = m_mgr.findByName("test.pkg");
  ASSERT_EQ(found.status, UME_SUCCESS);
  // A version-1 config for AddOne with one input and one output; validating it through the found
  // package shows the first registration still works after the refused duplicate.
  Ume_OpConfig_t config{};
  config.version = UME_OPCONFIG_VERSION_1;
  config.v1.typeName = "AddOne";
  Ume_Tensor_t io[2]{};
  config.v1.numOfInputs = 1;
  config.v1.inputTensors = &io[0];
  config.v1.numOfOutputs = 1;
  config.v1.outputTensors = &io[1];
  EXPECT_EQ(found.value->interface().validateOpConfig(config), UME_SUCCESS);
}

TEST_F(OpPackageTest, SameNameWithOtherOperationsIsAnotherPackage) {
  ASSERT_EQ(m_mgr.createPackage(packagePath("good").c_str(), "TestPkg_interfaceProvider"), UME_SUCCESS);
  // Both loads succeed: the other_ops variant is registered alongside the good one.
  EXPECT_EQ(m_mgr.createPackage(packagePath("other_ops").c_str(), "TestPkg_interfaceProvider"), UME_SUCCESS);
}

TEST_F(OpPackageTest, FindByNameNeedsTheExactName) {
  ASSERT_EQ(m_mgr.createPackage(packagePath("good").c_str(), "TestPkg_interfaceProvider"), UME_SUCCESS);
  // A shorter prefix, a longer name, a case change and the empty name are all refused, so only the
  // exact string "test.pkg" is found.
  for (const char* name : {"test.pk", "test.pkg2", "TEST.PKG", ""}) {
    EXPECT_EQ(m_mgr.findByName(name).status, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND) << name;
  }
  EXPECT_EQ(m_mgr.findByName("test.pkg").status, UME_SUCCESS);
}

TEST_F(OpPackageTest, DroppingThePackageTerminatesAndClosesIt) {
  const std::string path = packagePath("good");
  {
    PinnedPackage pin("good");
    {
      CpuOpPackageMgr mgr;
      mgr.setBackendHandle(m_backendHandle);
      ASSERT_EQ(mgr.createPackage(path.c_str(), "TestPkg_interfaceProvider"), UME_SUCCESS);
      EXPECT_EQ(pin.counters().terminateCalls, 0);
    }
    // Leaving the inner scope destroyed the manager, which ran the package's terminate exactly
    // once.
    EXPECT_EQ(pin.counters().initCalls, 1);
    EXPECT_EQ(pin.counters().terminateCalls, 1);
  }
  // With the pin closed as well, RTLD_NOLOAD returns null only when no reference keeps the library
  // mapped.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still mapped";
}

// The hash keeps the boundaries between names ("ab","c" differs from "a","bc"), ignores the order
// of the names and depends on the package name.
TEST(OpPackageIdentityHashTest, NamesAreSeparatedAndOrderDoesNotMatter) {
  const char* abc[] = {"ab", "c"};
  const char* a_bc[] = {"a", "bc"};
  EXPECT_NE(opPackageIdentityHash("p", abc, 2), opPackageIdentityHash("p", a_bc, 2));
  const char* xy[] = {"x", "y"};
  const char* yx[] = {"y", "x"};
  EXPECT_EQ(opPackageIdentityHash("p", xy, 2), opPackageIdentityHash("p", yx, 2));
  EXPECT_NE(opPackageIdentityHash("p", xy, 2), opPackageIdentityHash("q", xy, 2));
}

}  // namespace
}  // namespace ume::cpu
