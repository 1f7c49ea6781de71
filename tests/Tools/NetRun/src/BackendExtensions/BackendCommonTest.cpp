// The common base: logging, the default operations, the graph-name
// sanitiser and loadConfig's catching of getter errors.
#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "support/CapturedLog.hpp"
#include "support/HooklessExtension.hpp"

namespace ume::tools::netrun {
namespace {

using test::CapturedLog;

// Lets a test swap in its own configuration reader; with none set, the base class's reader is
// used.
class TestExtension : public HooklessExtension {
public:
  TestExtension() : HooklessExtension("TestExtension") {}
  std::function<bool(const std::string&)> reader;

protected:
  bool readConfiguration(const std::string& path) override {
    return reader ? reader(path) : HooklessExtension::readConfiguration(path);
  }
};

// Each test starts with an empty capture and an info-level logger installed through the extension.
class BackendCommonTest : public ::testing::Test {
protected:
  void SetUp() override {
    CapturedLog::lines().clear();
    ASSERT_TRUE(m_extension.setupLogging(CapturedLog::callback, UME_LOG_LEVEL_INFO));
  }
  TestExtension m_extension;
};

struct LoggingArguments {
  const char* label;
  UmeLog_Callback_t callback;
  uint32_t level;
  bool accepted;
};

TEST_F(BackendCommonTest, SetupLoggingChecksItsArgumentsAndKeepsTheLoggerOnRefusal) {
  // clang-format off
  const LoggingArguments cases[] = {
      {"level 0", CapturedLog::callback, 0, false},
      {"level 6", CapturedLog::callback, 6, false},
      {"no callback", nullptr, UME_LOG_LEVEL_INFO, false},
      {"error", CapturedLog::callback, UME_LOG_LEVEL_ERROR, true},
      {"debug", CapturedLog::callback, UME_LOG_LEVEL_DEBUG, true},
  };
  // clang-format on
  for (const LoggingArguments& c : cases) {
    // A known-good info logger is installed again before every case, so a refused call can be
    // checked against it.
    ASSERT_TRUE(m_extension.setupLogging(CapturedLog::callback, UME_LOG_LEVEL_INFO));
    const uint64_t before = extensionLogHandle();
    EXPECT_EQ(m_extension.setupLogging(c.callback, static_cast<UmeLog_Level_t>(c.level)), c.accepted) << c.label;
    // A refused call must leave both the handle and the working logger as they were; the old
    // callback still receives info lines.
    if (!c.accepted) {
      EXPECT_EQ(extensionLogHandle(), before) << c.label;
      CapturedLog::lines().clear();
      extensionLog(UME_LOG_LEVEL_INFO, "still here");
      EXPECT_TRUE(CapturedLog::contains("still here", UME_LOG_LEVEL_INFO)) << c.label;
    }
  }
}

TEST_F(BackendCommonTest, ANewLoggerReplacesThePreviousOne) {
  // Handles derive from addresses, so the new logger may reuse the freed
  // one's handle: follow the logger objects, not the handle values.
  const uint64_t first = extensionLogHandle();
  ASSERT_NE(first, 0u);
  std::weak_ptr<log::Logger> previous = log::lookupLogger(first);
  ASSERT_FALSE(previous.expired());
  // Replacing the logger removes the old one from the registry, so its weak pointer expires and
  // the registry does not grow.
  const size_t registered = log::loggerRegistry().size();
  ASSERT_TRUE(m_extension.setupLogging(CapturedLog::callback, UME_LOG_LEVEL_WARN));
  EXPECT_TRUE(previous.expired()) << "the previous logger is removed from the registry";
  EXPECT_EQ(log::loggerRegistry().size(), registered);
  const std::shared_ptr<log::Logger> current = log::lookupLogger(extensionLogHandle());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->maxLevel(), static_cast<uint32_t>(UME_LOG_LEVEL_WARN));
  // A second object of the same plug-in shares the one handle.
  TestExtension other;
  // The second object's error-level setup replaces the shared logger, so a warning is now dropped
  // even though m_extension asked for warn.
  ASSERT_TRUE(other.setupLogging(CapturedLog::callback, UME_LOG_LEVEL_ERROR));
  CapturedLog::lines().clear();
  extensionLog(UME_LOG_LEVEL_WARN, "filtered");
  EXPECT_TRUE(CapturedLog::lines().empty());
}

// Error ranks above warn: at a warn maximum, error and warn lines pass and info is dropped.
TEST_F(BackendCommonTest, LinesAboveTheMaximumLevelAreDropped) {
  ASSERT_TRUE(m_extension.setupLogging(CapturedLog::callback, UME_LOG_LEVEL_WARN));
  CapturedLog::lines().clear();
  extensionLog(UME_LOG_LEVEL_ERROR, "an error %d", 1);
  extensionLog(UME_LOG_LEVEL_WARN, "a warning %s", "w");
  extensionLog(UME_LOG_LEVEL_INFO, "information");
  ASSERT_EQ(CapturedLog::lines().size(), 2u) << CapturedLog::all();
  EXPECT_TRUE(CapturedLog::contains("an error 1", UME_LOG_LEVEL_ERROR));
  EXPECT_TRUE(CapturedLog::contains("a warning w", UME_LOG_LEVEL_WARN));
}

TEST_F(BackendCommonTest, DefaultOperations) {
  const char* warning =
      "Current backend extension does not support perf profile. Any input passed using --perf_profile will not "
      "affect the performance";
  // Each of profiles 0 to 12 is accepted with exactly one warning, so the default implementation
  // ignores the value.
  for (int32_t profile = 0; profile <= 12; ++profile) {
    CapturedLog::lines().clear();
    EXPECT_TRUE(m_extension.setPerfProfile(static_cast<PerfProfile>(profile))) << profile;
    ASSERT_EQ(CapturedLog::lines().size(), 1u) << profile;
    EXPECT_TRUE(CapturedLog::contains(warning, UME_LOG_LEVEL_WARN)) << CapturedLog::all();
  }
  auto shared = std::make_shared<int>(5);
  EXPECT_TRUE(m_extension.acceptSharedObject(shared));
  // Only the local shared_ptr still holds the object after the call.
  EXPECT_EQ(shared.use_count(), 1) << "the extension keeps no reference";
  EXPECT_EQ(m_extension.getBufferAllocator(), nullptr);
}

// Each run of characters that are not letters, digits or underscores becomes one underscore. A
// name that is empty or starts with a digit gets a leading underscore. Each byte of a multibyte
// UTF-8 character counts as such a character, so "\xC3\xA9t\xC3\xA9" becomes "_t_".
TEST_F(BackendCommonTest, SanitizeGraphName) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"my graph-1", "my_graph_1"}, {"1st", "_1st"},   {"a..b", "a_b"},     {"", "_"},
      {"_x y", "_x_y"},             {"9", "_9"},       {"plain", "plain"},  {"-x", "_x"},
      {"a  b--c!", "a_b_c_"},       {"caf\xC3\xA9", "caf_"},                {"\xC3\xA9t\xC3\xA9", "_t_"},
  };
  // clang-format on
  for (const auto& [name, sanitized] : cases) EXPECT_EQ(m_extension.sanitizeGraphName(name), sanitized) << name;
  // 200000 dashes collapse to a single underscore.
  EXPECT_EQ(m_extension.sanitizeGraphName(std::string(200000, '-')), "_") << "long names need no deep recursion";
}

TEST_F(BackendCommonTest, LoadConfigCatchesWhatTheReadingThrows) {
  // An empty path reads nothing and succeeds.
  EXPECT_TRUE(m_extension.loadConfig("")) << "no file: every setting keeps its default";

  ume::json::Document document;
  document.Parse(R"({"lvrm_mb": "four"})");
  // getInt32 throws on the string value; loadConfig catches it, logs the path with the exception's
  // text and returns false.
  m_extension.reader = [&](const std::string&) { return BackendCommon::getInt32(document, "lvrm_mb") == 4; };
  CapturedLog::lines().clear();
  EXPECT_FALSE(m_extension.loadConfig("conf.json"));
  EXPECT_TRUE(CapturedLog::contains(
      "Backend config file conf.json rejected: Value of key (lvrm_mb) is not convertible to int32_t"))
      << CapturedLog::all();

  // An exception that is not a standard one is caught too and logged as "unknown error".
  m_extension.reader = [](const std::string&) -> bool { throw 42; };
  CapturedLog::lines().clear();
  EXPECT_FALSE(m_extension.loadConfig("conf.json"));
  EXPECT_TRUE(CapturedLog::contains("Backend config file conf.json rejected: unknown error")) << CapturedLog::all();

  // When nothing throws, loadConfig returns the reader's own result.
  m_extension.reader = [](const std::string& path) { return path == "conf.json"; };
  EXPECT_TRUE(m_extension.loadConfig("conf.json"));
}

}  // namespace
}  // namespace ume::tools::netrun
