// Both extension plug-ins loaded as the runner loads them: their exports,
// the common base's operations and what they refuse before they are bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Platform/NetRun/BackendExtension.hpp"
#include "support/CapturedLines.hpp"

namespace ume::tools::netrun {
namespace {

using test::CapturedLines;

struct Plugin {
  const char* path;
  const char* className;
};

class ExtensionPluginsTest : public ::testing::TestWithParam<Plugin> {
protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load, so a plug-in with an unresolved reference fails on
    // this line rather than partway through a test. RTLD_LOCAL keeps its symbols out of the global
    // namespace.
    m_library = dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    // Both factory exports are looked up by their unmangled names. A null from either ends SetUp
    // before any test calls through it.
    m_create = reinterpret_cast<CreateBackendInterfaceFn_t>(dlsym(m_library, "createBackendInterface"));
    m_destroy = reinterpret_cast<DestroyBackendInterfaceFn_t>(dlsym(m_library, "destroyBackendInterface"));
    ASSERT_NE(m_create, nullptr);
    ASSERT_NE(m_destroy, nullptr);
    // The captured lines are shared static state, so they are emptied here. Without that, the
    // exact line count checked later would include lines from earlier tests.
    CapturedLines::lines().clear();
  }
  void TearDown() override {
    // The guard is needed because a failed ASSERT in SetUp can leave m_library null, and TearDown
    // still runs.
    if (m_library != nullptr) dlclose(m_library);
  }

  void* m_library = nullptr;
  CreateBackendInterfaceFn_t m_create = nullptr;
  DestroyBackendInterfaceFn_t m_destroy = nullptr;
};

TEST_P(ExtensionPluginsTest, CreatesAnObjectWithTheCommonBase) {
  // Destroying null must be accepted before anything has been created.
  m_destroy(nullptr);  // ignored
  IBackend* backend = m_create();
  ASSERT_NE(backend, nullptr);
  // The numeric level 6 must be refused. The second call binds the capture callback at warning
  // level, and the line count below depends on it.
  EXPECT_FALSE(backend->setupLogging(CapturedLines::callback, static_cast<UmeLog_Level_t>(6)));
  ASSERT_TRUE(backend->setupLogging(CapturedLines::callback, UME_LOG_LEVEL_WARN));
  EXPECT_TRUE(backend->setPerfProfile(PERF_PROFILE_BURST));
  // At warning level, setPerfProfile(PERF_PROFILE_BURST) must produce exactly one captured line,
  // and that line must be at warning level.
  ASSERT_EQ(CapturedLines::lines().size(), 1u) << CapturedLines::all();
  EXPECT_EQ(CapturedLines::lines()[0].level, static_cast<uint32_t>(UME_LOG_LEVEL_WARN));
  EXPECT_TRUE(backend->acceptSharedObject(std::make_shared<int>(1)));
  EXPECT_EQ(backend->getBufferAllocator(), nullptr);
  EXPECT_EQ(backend->getProfilingLevel(), 0u);
  EXPECT_TRUE(backend->loadConfig("")) << "no file: the defaults";
  // All four reserved hooks report false on a freshly created object.
  EXPECT_FALSE(backend->reservedHookA(nullptr));
  EXPECT_FALSE(backend->reservedHookB());
  EXPECT_FALSE(backend->reservedHookC());
  EXPECT_FALSE(backend->reservedHookD());
  m_destroy(backend);
}

// This suite is instantiated for the MOX plug-in only. The name generator uses each Plugin's
// className as the test's parameter suffix.
INSTANTIATE_TEST_SUITE_P(Plugins, ExtensionPluginsTest, ::testing::Values(Plugin{UME_MOX_EXTENSION, "MOXBackend"}),
                         [](const auto& info) { return std::string(info.param.className); });

// What both plug-ins refuse through their exports: a library that is no
// backend, and a configuration file that cannot be read.
class BothExtensionPluginsTest : public ExtensionPluginsTest {};

TEST_P(BothExtensionPluginsTest, RefusesALibraryWithoutProvidersAndAMissingConfigFile) {
  IBackend* backend = m_create();
  ASSERT_NE(backend, nullptr);
  ASSERT_TRUE(backend->setupLogging(CapturedLines::callback, UME_LOG_LEVEL_ERROR));
  // initialize is handed the plug-in's own handle, which lacks the symbols a backend library
  // exports, so it must fail.
  EXPECT_FALSE(backend->initialize(m_library)) << "a plug-in is no backend library";
  ASSERT_FALSE(CapturedLines::lines().empty());
  // rfind(prefix, 0) == 0 is a starts-with test, because rfind is only allowed to match at
  // position 0.
  EXPECT_EQ(CapturedLines::lines()[0].text.rfind("Unable to find symbols. dlerror(): ", 0), 0u) << CapturedLines::all();
  // A named file that does not exist is refused, unlike the empty path, which keeps the defaults.
  EXPECT_FALSE(backend->loadConfig("no-such-config.json"));
  m_destroy(backend);
}

// Both plug-ins run this suite. BothExtensionPluginsTest reuses ExtensionPluginsTest's SetUp, so
// every case starts with its plug-in loaded and both exports found.
INSTANTIATE_TEST_SUITE_P(Plugins, BothExtensionPluginsTest,
                         ::testing::Values(Plugin{UME_DSP_EXTENSION, "DspBackend"},
                                           Plugin{UME_MOX_EXTENSION, "MOXBackend"}),
                         [](const auto& info) { return std::string(info.param.className); });

}  // namespace
}  // namespace ume::tools::netrun
