/*
 * Tests the logger through a capture callback that formats each delivered line into a shared
 * vector along with its level and timestamp. The fixture creates loggers with Logger::create and
 * records their handles, so TearDown can erase them from the registry after each test. The tests
 * cover formatting, level admission, timestamps counted from creation, refusal of levels outside 1
 * to 5, levels raised after creation, handle zero, the seven-character level names, and the
 * default printer's prefix and line cut.
 */
#include "common/Logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/UmeError.h"

namespace ume::log {
namespace {

// One delivered line, copied out of the callback so the tests can compare it after logging
// returns.
struct Line {
  std::string text;
  UmeLog_Level_t level;
  uint64_t timestamp;
};

std::vector<Line> g_lines;

// Formats into a 256-byte buffer and vsnprintf cuts anything longer, so the messages these tests
// log stay short; SetUp empties g_lines before each test.
void capture(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
  char buffer[256];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  g_lines.push_back({buffer, level, timestamp});
}

class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override { g_lines.clear(); }
  // Erases every handle this test made, so no logger it created stays registered after the test.
  void TearDown() override {
    for (uint64_t h : m_handles) loggerRegistry().erase(h);
  }
  // Status starts at 99, which is not UME_SUCCESS, so a create that never writes it fails the
  // expectation.
  uint64_t make(UmeLog_Callback_t cb, uint32_t level) {
    uint64_t status = 99;
    const uint64_t handle = Logger::create(cb, level, &status);
    EXPECT_EQ(status, UME_SUCCESS);
    m_handles.push_back(handle);
    return handle;
  }
  std::vector<uint64_t> m_handles;
};

TEST_F(LoggerTest, CallbackGetsFormattedArgumentsLevelAndTimestamp) {
  const uint64_t handle = make(capture, UME_LOG_LEVEL_DEBUG);
  logMessage(handle, UME_LOG_LEVEL_WARN, "value %d of %s", 7, "x");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text, "value 7 of x");
  EXPECT_EQ(g_lines[0].level, UME_LOG_LEVEL_WARN);
  // Timestamps are nanoseconds since the logger was made, so a fresh logger's first line comes
  // well under 60 seconds (60,000,000,000 ns).
  EXPECT_LT(g_lines[0].timestamp, 60ull * 1000 * 1000 * 1000);
}

TEST_F(LoggerTest, LevelAdmission) {
  const uint64_t handle = make(capture, UME_LOG_LEVEL_INFO);
  // With the maximum at INFO (3), levels 0 to 3 arrive and 4 and 5 are dropped.
  for (uint32_t level : {0u, 1u, 2u, 3u, 4u, 5u}) logMessage(handle, level, "%u", level);
  std::vector<std::string> texts;
  for (const Line& l : g_lines) texts.push_back(l.text);
  // Level 0 compares below every maximum and is admitted.
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(LoggerTest, TimestampsCountFromCreation) {
  const uint64_t handle = make(capture, UME_LOG_LEVEL_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  logMessage(handle, UME_LOG_LEVEL_ERROR, "late");
  ASSERT_EQ(g_lines.size(), 1u);
  // The 20 ms sleep is 20,000,000 ns, so the timestamp must count at least that from creation.
  EXPECT_GE(g_lines[0].timestamp, 20ull * 1000 * 1000);
}

TEST_F(LoggerTest, CreateRefusesLevelsOutsideOneToFive) {
  // Out-of-range levels give handle 0, and the status is set to UME_LOG_ERROR_INVALID_ARGUMENT.
  for (uint32_t level : {0u, 6u, 0x7FFFFFFFu}) {
    uint64_t status = 0;
    EXPECT_EQ(Logger::create(capture, level, &status), 0u) << level;
    EXPECT_EQ(status, UME_LOG_ERROR_INVALID_ARGUMENT) << level;
  }
}

TEST_F(LoggerTest, SetMaxLevelRefusesAndKeepsTheOldLevel) {
  const uint64_t handle = make(capture, UME_LOG_LEVEL_WARN);
  auto logger = lookupLogger(handle);
  ASSERT_NE(logger, nullptr);
  // Both refused calls return false and leave the level at WARN, which the next check confirms.
  EXPECT_FALSE(logger->setMaxLevel(6));
  EXPECT_FALSE(logger->setMaxLevel(0));
  EXPECT_EQ(logger->maxLevel(), static_cast<uint32_t>(UME_LOG_LEVEL_WARN));
  EXPECT_TRUE(logger->setMaxLevel(UME_LOG_LEVEL_DEBUG));
  EXPECT_EQ(logger->maxLevel(), static_cast<uint32_t>(UME_LOG_LEVEL_DEBUG));
}

// Lines are dropped early when no logger admits their level; a level
// raised later, or a logger built without create, must still get its lines.
// (Each test runs in its own process, so no earlier logger raised the bound.)
TEST_F(LoggerTest, LevelsRaisedAfterCreationAreAdmitted) {
  // At maximum ERROR, the WARN line "dropped" never reaches the capture.
  const uint64_t handle = make(capture, UME_LOG_LEVEL_ERROR);
  logMessage(handle, UME_LOG_LEVEL_WARN, "dropped");
  // This logger is inserted into the registry directly, without going through create, yet its WARN
  // line must still arrive.
  const uint64_t built = loggerRegistry().insert(std::make_shared<Logger>(capture, UME_LOG_LEVEL_WARN));
  // Recorded so TearDown erases this directly inserted logger as well.
  m_handles.push_back(built);
  logMessage(built, UME_LOG_LEVEL_WARN, "built");
  // Raising the first logger to DEBUG must admit its DEBUG line, even though it dropped a WARN
  // line earlier.
  ASSERT_TRUE(lookupLogger(handle)->setMaxLevel(UME_LOG_LEVEL_DEBUG));
  logMessage(handle, UME_LOG_LEVEL_DEBUG, "raised %d", 5);
  std::vector<std::string> texts;
  for (const Line& l : g_lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"built", "raised 5"}));
}

TEST_F(LoggerTest, HandleZeroNamesNoLogger) {
  make(capture, UME_LOG_LEVEL_DEBUG);
  EXPECT_EQ(lookupLogger(0), nullptr);
  // A logger is registered at DEBUG, yet a failed check delivers nothing to its capture.
  logCheckFailed("status == UME_GRAPH_NO_ERROR");
  EXPECT_TRUE(g_lines.empty());
}

TEST(LevelNameTest, NamesAreSevenCharactersWide) {
  // Levels 1 to 5 and 0x7FFFFFFF have names padded to seven characters; 0 and 9 map to the empty
  // string.
  const std::vector<std::pair<uint32_t, std::string>> names = {{1, " ERROR "}, {2, "WARNING"}, {3, "  INFO "},
                                                               {4, "VERBOSE"}, {5, " DEBUG "}, {0x7FFFFFFF, "UNKNOWN"},
                                                               {0, ""},        {9, ""}};
  for (const auto& [level, name] : names) EXPECT_EQ(levelName(level), name) << level;
}

// The default printer writes to standard output; capture it through a pipe.
std::string printDefault(uint32_t level, uint64_t timestamp, const char* fmt, ...) {
  // CaptureStdout redirects standard output, and the fflush below pushes buffered text into the
  // capture before it is read.
  testing::internal::CaptureStdout();
  va_list args;
  va_start(args, fmt);
  defaultLogCallback(fmt, static_cast<UmeLog_Level_t>(level), timestamp, args);
  va_end(args);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(DefaultPrinterTest, PrefixHoldsMillisecondsAndLevelName) {
  // 2,500,000 ns prints as 2.5ms, right-aligned to ten characters; level 0's empty name still
  // fills the brackets with seven spaces.
  EXPECT_EQ(printDefault(UME_LOG_LEVEL_WARN, 2500000, "hello %d", 5), "     2.5ms [WARNING] hello 5\n");
  EXPECT_EQ(printDefault(0, 0, "x"), "     0.0ms [       ] x\n");
}

TEST(DefaultPrinterTest, LongMessagesAreCutToTheLine) {
  const std::string message(2000, 'm');
  const std::string out = printDefault(UME_LOG_LEVEL_INFO, 0, "%s", message.c_str());
  // The 2000-character message is cut so the whole output, prefix included, is 1024 bytes.
  EXPECT_EQ(out.size(), 1024u);  // 1023 characters and the newline
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.rfind("     0.0ms [  INFO ] mmm", 0), 0u);
}

}  // namespace
}  // namespace ume::log
