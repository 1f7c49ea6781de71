#include "DSP/src/ErrorState.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/ErrorReportRecord.hpp"
#include "DSP/src/FlatData.hpp"
#include "DspTestSupport.hpp"
#include "api/UmeError.h"
#include "common/ErrorText.hpp"

namespace ume::dsp {
namespace {

constexpr Ume_ErrorReportingConfig_t kBrief2KiB = {UME_ERROR_REPORTING_LEVEL_BRIEF, 2};
constexpr Ume_ErrorReportingConfig_t kNoReporting = {static_cast<Ume_ErrorReportingLevel_t>(0), 0};

// Plays the part of the backends: each "backend" acquires the shared state
// and sets up its reporting, as backend creation does.
class ErrorStateTest : public ::testing::Test {
protected:
  void TearDown() override {
    while (errorStateUsers() != 0) releaseErrorState();
  }

  Ume_ErrorHandle_t startBackend(Ume_ErrorReportingConfig_t config) {
    EXPECT_EQ(acquireErrorState(), kErrorStateOk);
    return setUpBackendErrorReporting(config);
  }

  // What a failed remote call leaves: the skeleton's message in the reply.
  static void skeletonExplains(const char* text) {
    alignas(8) uint8_t report[kErrorReportRecordBytes];
    ASSERT_TRUE(presetErrorReport(report, sizeof report));
    std::memcpy(report + kErrorReportTextOffset, text, std::strlen(text) + 1);
    report[kErrorReportPresentOffset] = 1;
    absorbErrorReport(report, sizeof report);
  }
};

TEST_F(ErrorStateTest, WithoutBucketHandleOrReportingCodesComeBackBare) {
  EXPECT_EQ(recordApiError(6022), 6022u);
  EXPECT_EQ(recordApiError(0, kBackendErrorBucketHandle), 0u);
  EXPECT_EQ(recordApiError(6022, kBackendErrorBucketHandle), 6022u);  // no manager at all
  ASSERT_EQ(startBackend(kNoReporting), UME_SUCCESS);                 // level 0: no bucket wanted
  EXPECT_FALSE(sharedErrorManager()->hasBucket(kBackendErrorBucketHandle));
  skeletonExplains("ignored");
  EXPECT_EQ(recordApiError(6022, kBackendErrorBucketHandle), 6022u);
}

TEST_F(ErrorStateTest, TheCreatingThreadGetsOneErrorHandleThenBareCodes) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  skeletonExplains("finalize: op 'conv' has no weights");
  const Ume_ErrorHandle_t handle = recordApiError(UME_GRAPH_ERROR_FINALIZE_FAILED, kBackendErrorBucketHandle);
  EXPECT_NE(handle, uint64_t{UME_GRAPH_ERROR_FINALIZE_FAILED});
  EXPECT_EQ(handle & 0xFFFF, uint64_t{UME_GRAPH_ERROR_FINALIZE_FAILED});
  EXPECT_EQ(handle >> 48, 0u);
  const char* text = nullptr;
  ASSERT_EQ(errorGetMessage(handle, &text), UME_SUCCESS);
  EXPECT_STREQ(text, "UME_GRAPH_ERROR_FINALIZE_FAILED: Graph finalize failed");

  // The thread's entry went with the message: later failures are bare.
  skeletonExplains("second failure");
  EXPECT_EQ(recordApiError(UME_GRAPH_ERROR_FINALIZE_FAILED, kBackendErrorBucketHandle),
            uint64_t{UME_GRAPH_ERROR_FINALIZE_FAILED});
  EXPECT_EQ(sharedErrorManager()->recordHandles(kBackendErrorBucketHandle).size(), 1u);
}

TEST_F(ErrorStateTest, AnotherThreadGetsBareCodes) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  Ume_ErrorHandle_t fromOther = 0;
  std::thread other([&] {
    skeletonExplains("execute failed");
    fromOther = recordApiError(UME_GRAPH_ERROR_INVALID_HANDLE, kBackendErrorBucketHandle);
  });
  other.join();
  EXPECT_EQ(fromOther, uint64_t{UME_GRAPH_ERROR_INVALID_HANDLE});
}

TEST_F(ErrorStateTest, AnExplicitMessageNeedsNoPendingOne) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  char message[kErrorMessageBytes] = "given";
  const Ume_ErrorHandle_t handle = recordApiError(6001, kBackendErrorBucketHandle, message);
  EXPECT_EQ(handle, packErrorHandle(1, 1, 6001));
}

// A second backend with error reporting finds the bucket of the first one:
// that is "already there", not a failure, and the shared state survives.
TEST_F(ErrorStateTest, ASecondBackendSharesTheBucketAndState) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  const auto manager = sharedErrorManager();
  const auto threads = sharedThreadErrorState();
  EXPECT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  EXPECT_EQ(sharedErrorManager(), manager);
  EXPECT_EQ(sharedThreadErrorState(), threads);
  EXPECT_TRUE(manager->hasBucket(kBackendErrorBucketHandle));
  EXPECT_EQ(threads->isRegistered(), 1u);
}

// A backend whose start failed lets go of the state; while another backend
// is live nothing is destroyed and its reporting keeps working.
TEST_F(ErrorStateTest, AFailedSecondStartLeavesTheLiveBackendsStateAlone) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  const auto manager = sharedErrorManager();
  ASSERT_EQ(acquireErrorState(), kErrorStateOk);  // the second backend's start ...
  releaseErrorState();                            // ... fails after it
  EXPECT_EQ(sharedErrorManager(), manager);
  ASSERT_NE(sharedThreadErrorState(), nullptr);
  skeletonExplains("still reported");
  const Ume_ErrorHandle_t handle = recordApiError(6022, kBackendErrorBucketHandle);
  EXPECT_EQ(handle, packErrorHandle(1, 1, 6022));
}

TEST_F(ErrorStateTest, TheLastReleaseRemovesEverything) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  const auto manager = sharedErrorManager();
  releaseErrorState();
  EXPECT_TRUE(manager->hasBucket(kBackendErrorBucketHandle));
  releaseErrorState();
  EXPECT_EQ(errorStateUsers(), 0u);
  EXPECT_EQ(sharedErrorManager(), nullptr);
  EXPECT_EQ(sharedThreadErrorState(), nullptr);
  // A caller that still held the manager sees it emptied, not freed.
  EXPECT_FALSE(manager->hasBucket(kBackendErrorBucketHandle));
  EXPECT_EQ(recordApiError(6022, kBackendErrorBucketHandle), 6022u);
  // A release without users does nothing.
  releaseErrorState();
  EXPECT_EQ(errorStateUsers(), 0u);
}

TEST_F(ErrorStateTest, ABucketThatCannotBeMadeIsReported) {
  test::LogCapture capture(UME_LOG_LEVEL_ERROR);
  const Ume_ErrorReportingConfig_t tooLarge = {UME_ERROR_REPORTING_LEVEL_BRIEF, 3};
  EXPECT_EQ(startBackend(tooLarge), UME_COMMON_ERROR_MEM_ALLOC);
  EXPECT_EQ(test::LogCapture::texts(),
            std::vector<std::string>{"UmeDsp <E> exits with 10004, failed to create bucket to save Backend errors\n"});
  releaseErrorState();
  EXPECT_EQ(setUpBackendErrorReporting(kBrief2KiB), UME_COMMON_ERROR_MEM_ALLOC);  // no state acquired
}

TEST_F(ErrorStateTest, PresetReportCarriesTheThreadsFlagAndNoStaleBytes) {
  alignas(8) uint8_t report[kErrorReportRecordBytes + 8];
  std::memset(report, 0xEE, sizeof report);
  ASSERT_TRUE(presetErrorReport(report, kErrorReportRecordBytes));
  EXPECT_EQ(test::recordWords(std::vector<uint8_t>(report, report + 16)), (std::vector<uint32_t>{272, 17, 0, 0}));
  for (uint32_t i = 16; i < kErrorReportRecordBytes; ++i) ASSERT_EQ(report[i], 0) << i;
  EXPECT_EQ(report[kErrorReportRecordBytes], 0xEE);

  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  ASSERT_TRUE(presetErrorReport(report, kErrorReportRecordBytes));
  EXPECT_EQ(loadU32(report, kErrorReportFlagOffset), 1u);
  EXPECT_FALSE(presetErrorReport(report, kErrorReportRecordBytes - 8));
}

// The skeleton's text is remote input: one without a terminator is cut at
// the end of its field.
TEST_F(ErrorStateTest, AbsorbedTextIsAlwaysTerminated) {
  ASSERT_EQ(startBackend(kBrief2KiB), UME_SUCCESS);
  alignas(8) uint8_t report[kErrorReportRecordBytes];
  ASSERT_TRUE(presetErrorReport(report, sizeof report));
  EXPECT_FALSE(absorbErrorReport(report, sizeof report));  // no message present
  std::memset(report + kErrorReportTextOffset, 'z', kErrorReportTextBytes);
  report[kErrorReportPresentOffset] = 1;
  EXPECT_FALSE(absorbErrorReport(report, sizeof report - 8));
  ASSERT_TRUE(absorbErrorReport(report, sizeof report));
  char taken[kErrorMessageBytes];
  ASSERT_EQ(sharedThreadErrorState()->takeMessage(taken), kErrorStateOk);
  EXPECT_EQ(std::string(taken), std::string(kErrorReportTextBytes - 1, 'z'));
}

}  // namespace
}  // namespace ume::dsp
