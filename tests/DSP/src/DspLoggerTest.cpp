/*
 * Checks the DSP logger: creating and freeing loggers through the api functions, which install one
 * shared callback and maximum level, and the filtering and formatting of the log macros. It also
 * checks how a level change is sent to the skeleton as a record through the installed transport,
 * and how the transport's result is mapped. The callback, level and transport are process-wide, so
 * the fixture restores each after every test. The tests expect a level record to be sent only when
 * a transport is installed.
 */
#include "DSP/src/DspLogger.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/SkelLogLevel.hpp"
#include "DspTestSupport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::LogCapture;

class DspLoggerTest : public ::testing::Test {
protected:
  // Frees every logger the test created and puts back the transport, callback, default level and
  // captured lines, because all of them are shared by every test.
  void TearDown() override {
    for (uint64_t handle : m_handles) api::logFree(handle);
    installRecordTransport(nullptr);
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    LogCapture::lines().clear();
  }

  uint64_t create(UmeLog_Callback_t callback, uint32_t level) {
    uint64_t handle = 0;
    EXPECT_EQ(api::logCreate(callback, static_cast<UmeLog_Level_t>(level), &handle), UME_SUCCESS);
    // Recorded so TearDown frees it even when the test fails early.
    m_handles.push_back(handle);
    return handle;
  }

  std::vector<uint64_t> m_handles;
};

TEST_F(DspLoggerTest, NothingReachesAnyoneBeforeALogIsCreated) {
  LogCapture::lines().clear();
  // Without a logger, neither direct prints at any level nor the macros reach the capture, and the
  // level stays at its default of 2.
  for (uint32_t level = 1; level <= 5; ++level) dspLogPrint(level, "UmeDsp <E> %s\n", "dropped");
  UME_DSP_LOGE("dropped %d\n", 1);
  EXPECT_TRUE(LogCapture::lines().empty());
  EXPECT_EQ(getLogCallback(), nullptr);
  EXPECT_EQ(getLogLevel(), 2u);
}

TEST_F(DspLoggerTest, MessagesCarryTheirPrefixLevelAndTimestampZero) {
  create(&LogCapture::callback, UME_LOG_LEVEL_INFO);
  LogCapture::lines().clear();
  UME_DSP_LOGE("bad %d\n", 7);
  UME_DSP_LOGW("odd %s\n", "thing");
  UME_DSP_LOGI("%s exits with %u\n", "UmeGraph_execute", 0u);
  const std::vector<test::LogLine>& lines = LogCapture::lines();
  struct Expected {
    const char* format;
    uint32_t level;
    const char* text;
  };
  // Error, warning and info messages carry levels 1, 2 and 3, the unformatted format string and
  // the formatted text.
  const Expected expected[] = {
      {"UmeDsp <E> bad %d\n", 1, "UmeDsp <E> bad 7\n"},
      {"UmeDsp <W> odd %s\n", 2, "UmeDsp <W> odd thing\n"},
      {"UmeDsp <I> %s exits with %u\n", 3, "UmeDsp <I> UmeGraph_execute exits with 0\n"},
  };
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].format, expected[i].format);
    EXPECT_EQ(lines[i].level, expected[i].level);
    EXPECT_EQ(lines[i].timestamp, 0u);
    EXPECT_EQ(lines[i].text, expected[i].text);
  }
}

TEST_F(DspLoggerTest, TheMaximumLevelFiltersMessages) {
  struct Case {
    uint32_t maximum;
    size_t printed;  // of one error, one warning and one info message
  };
  // A maximum of 1 lets through only the error, 2 adds the warning, and 3 or above lets all three
  // through.
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {5, 3}};
  for (const Case& c : cases) {
    const uint64_t handle = create(&LogCapture::callback, c.maximum);
    LogCapture::lines().clear();
    UME_DSP_LOGE("e\n");
    UME_DSP_LOGW("w\n");
    UME_DSP_LOGI("i\n");
    EXPECT_EQ(LogCapture::lines().size(), c.printed) << "maximum " << c.maximum;
    EXPECT_EQ(api::logFree(handle), UME_SUCCESS);
    // Already freed here, so TearDown must not free it again.
    m_handles.pop_back();
  }
}

TEST_F(DspLoggerTest, CreateRefusesBadLevelsAndOutPointers) {
  uint64_t handle = 0;
  EXPECT_EQ(api::logCreate(&LogCapture::callback, static_cast<UmeLog_Level_t>(6), &handle),
            UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api::logCreate(&LogCapture::callback, static_cast<UmeLog_Level_t>(0), &handle),
            UME_LOG_ERROR_INVALID_ARGUMENT);
  // A refused level leaves the out value untouched.
  EXPECT_EQ(handle, 0u);
  // A null out-pointer is refused before anything is installed.
  EXPECT_EQ(api::logCreate(&LogCapture::callback, UME_LOG_LEVEL_INFO, nullptr), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(getLogCallback(), nullptr);
  EXPECT_EQ(getLogLevel(), 2u);
  EXPECT_EQ(dspLoggerRegistry().size(), 0u);
}

TEST_F(DspLoggerTest, CreatingIntoAVariableThatHoldsALiveLoggerIsRefused) {
  uint64_t handle = create(&LogCapture::callback, UME_LOG_LEVEL_WARN);
  const uint64_t first = handle;
  // The out variable still holds a live logger, so creation is refused and the variable keeps the
  // first handle.
  EXPECT_EQ(api::logCreate(&LogCapture::callback, UME_LOG_LEVEL_INFO, &handle), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(handle, first);
  EXPECT_EQ(getLogLevel(), 2u);
}

TEST_F(DspLoggerTest, FreeingAnyLoggerClearsTheOneCallback) {
  const uint64_t first = create(&LogCapture::callback, UME_LOG_LEVEL_INFO);
  const uint64_t second = create(&LogCapture::callback, UME_LOG_LEVEL_ERROR);
  EXPECT_EQ(getLogLevel(), 1u);  // the newest logger's level
  EXPECT_EQ(api::logFree(first), UME_SUCCESS);
  m_handles.erase(m_handles.begin());
  // Freeing the older logger clears the single callback and restores level 2, though the newer
  // logger is still registered.
  EXPECT_EQ(getLogCallback(), nullptr);
  EXPECT_EQ(getLogLevel(), 2u);
  EXPECT_TRUE(lookupDspLogger(second));
  // A second free of the same handle fails as an invalid handle.
  EXPECT_EQ(api::logFree(first), UME_LOG_ERROR_INVALID_HANDLE);
}

TEST_F(DspLoggerTest, SetLevelChecksHandleThenLevel) {
  const uint64_t handle = create(&LogCapture::callback, UME_LOG_LEVEL_WARN);
  // An unknown handle is reported before a bad level.
  EXPECT_EQ(api::logSetLevel(handle + 1, static_cast<UmeLog_Level_t>(9)), UME_LOG_ERROR_INVALID_HANDLE);
  EXPECT_EQ(api::logSetLevel(handle, static_cast<UmeLog_Level_t>(9)), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api::logSetLevel(handle, UME_LOG_LEVEL_VERBOSE), UME_SUCCESS);
  EXPECT_EQ(getLogLevel(), 4u);
  EXPECT_EQ(lookupDspLogger(handle)->level(), 4u);
}

TEST_F(DspLoggerTest, WithoutABackendNoLevelRecordIsSent) {
  // No transport installed: nothing to send to, and success.
  const uint64_t handle = create(&LogCapture::callback, UME_LOG_LEVEL_INFO);
  EXPECT_EQ(api::logSetLevel(handle, UME_LOG_LEVEL_VERBOSE), UME_SUCCESS);
  EXPECT_EQ(setSkelLogLevel(3), 0u);
}

TEST_F(DspLoggerTest, WithABackendUpTheLevelGoesToTheSkeleton) {
  test::ScopedTransport transport;
  const uint64_t handle = create(&LogCapture::callback, UME_LOG_LEVEL_INFO);
  EXPECT_EQ(api::logSetLevel(handle, UME_LOG_LEVEL_ERROR), UME_SUCCESS);
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Creating sends the first record with level 3, and the level change sends the second with level
  // 1, which has no in-out or output buffer.
  EXPECT_EQ(test::recordWords(requests[0].input), (std::vector<uint32_t>{16, 18, 3, 0}));
  EXPECT_EQ(test::recordWords(requests[1].input), (std::vector<uint32_t>{16, 18, 1, 0}));
  EXPECT_EQ(requests[1].inOutSize, 0u);
  EXPECT_EQ(requests[1].outputSize, 0u);
}

TEST_F(DspLoggerTest, LevelRecordResultsAreMapped) {
  struct Case {
    uint32_t transportResult;
    uint32_t skelStatus;
    uint32_t expected;
    const char* message;
  };
  // A transport success passes the skeleton status through. A crash and any unknown result become
  // 1002, each with its own message, while a reset and a stub failure give 1007 and 1003 without
  // logging.
  const Case cases[] = {
      {kTransportOk, 0, 0, "UmeDsp <I> setSkelLogLevel return 0\n"},
      {kTransportOk, 5, 5, "UmeDsp <E> setSkelLogLevel failed 5\n"},
      {kTransportCrashed, 0, 1002, "UmeDsp <E> ZDSP crashed\n"},
      {kTransportReset, 0, 1007, nullptr},
      {kTransportStubFailure, 0, 1003, nullptr},
      {99, 0, 1002, "UmeDsp <E> Error from rpc transport\n"},
  };
  for (const Case& c : cases) {
    test::ScopedTransport transport;
    transport->result = c.transportResult;
    transport->skelStatus = c.skelStatus;
    LogCapture capture(UME_LOG_LEVEL_INFO);
    EXPECT_EQ(setSkelLogLevel(3), c.expected) << c.transportResult << "/" << c.skelStatus;
    if (c.message == nullptr) {
      EXPECT_TRUE(LogCapture::lines().empty());
    } else {
      EXPECT_EQ(LogCapture::texts(), std::vector<std::string>{c.message});
    }
  }
}

TEST_F(DspLoggerTest, BackendInitVariantNeedsATransport) {
  LogCapture capture(UME_LOG_LEVEL_INFO);
  // Without a transport, the backend-init variant fails with 1002 and logs both the failure and
  // the return.
  EXPECT_EQ(setSkelLogLevelAtBackendInit(), 1002u);
  EXPECT_EQ(LogCapture::texts(), (std::vector<std::string>{"UmeDsp <E> Fail to get Dsp Transport Instance\n",
                                                           "UmeDsp <I> setSkelLogLevel return 1002\n"}));
  test::ScopedTransport transport;
  // With one, it sends a single record at level 3.
  EXPECT_EQ(setSkelLogLevelAtBackendInit(), 0u);
  ASSERT_EQ(transport->requests().size(), 1u);
  EXPECT_EQ(test::recordWords(transport->requests()[0].input), (std::vector<uint32_t>{16, 18, 3, 0}));
}

TEST_F(DspLoggerTest, FailingToTellTheSkeletonStillHandsOutTheLogger) {
  test::ScopedTransport transport;
  transport->result = kTransportCrashed;
  uint64_t handle = 0;
  // A crash while telling the skeleton makes creation report an initialization error. Yet the
  // handle is valid, and the callback and level 3 are installed.
  EXPECT_EQ(api::logCreate(&LogCapture::callback, UME_LOG_LEVEL_INFO, &handle), UME_LOG_ERROR_INITIALIZATION);
  // Tracked so TearDown frees the logger that was handed out despite the error.
  m_handles.push_back(handle);
  EXPECT_TRUE(lookupDspLogger(handle));
  EXPECT_EQ(getLogCallback(), &LogCapture::callback);
  EXPECT_EQ(getLogLevel(), 3u);
  // logSetLevel answers 0 even when the skeleton was not told.
  EXPECT_EQ(api::logSetLevel(handle, UME_LOG_LEVEL_WARN), UME_SUCCESS);
}

TEST_F(DspLoggerTest, ApplyingALoggersLevelAtBackendCreation) {
  const uint64_t handle = create(&LogCapture::callback, UME_LOG_LEVEL_ERROR);
  setDspLogLevel(5);
  test::ScopedTransport transport;
  // applyLevel replaces the global level 5 with the logger's own level 1 and sends it in one
  // record.
  EXPECT_EQ(lookupDspLogger(handle)->applyLevel(), 0u);
  EXPECT_EQ(getLogLevel(), 1u);
  ASSERT_EQ(transport->requests().size(), 1u);
  EXPECT_EQ(test::recordWords(transport->requests()[0].input), (std::vector<uint32_t>{16, 18, 1, 0}));
}

}  // namespace
}  // namespace ume::dsp
