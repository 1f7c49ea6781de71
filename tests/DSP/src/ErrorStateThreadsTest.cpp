// Threads that each create a backend's error state entry, fail with a
// skeleton message and take an error handle, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/ErrorState.hpp"

namespace ume::dsp {
namespace {

TEST(ErrorStateThreadsTest, EachThreadGetsItsOwnHandleOnce) {
  ASSERT_EQ(acquireErrorState(), kErrorStateOk);
  ASSERT_EQ(setUpBackendErrorReporting({UME_ERROR_REPORTING_LEVEL_BRIEF, 2}), 0u);
  constexpr int kThreads = 8;
  std::atomic<int> handles{0};
  std::atomic<int> bare{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      const auto state = sharedThreadErrorState();
      state->registerThread();
      char text[kErrorMessageBytes] = "skeleton says no";
      state->storeMessage(text);
      for (int round = 0; round < 2; ++round) {
        const Ume_ErrorHandle_t result = recordApiError(6022, kBackendErrorBucketHandle);
        (result == 6022 ? bare : handles)++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(handles.load(), kThreads);
  EXPECT_EQ(bare.load(), kThreads);
  // Seven 260-byte records fit the 2 KiB bucket.
  EXPECT_EQ(sharedErrorManager()->recordHandles(kBackendErrorBucketHandle).size(), 7u);
  releaseErrorState();
}

}  // namespace
}  // namespace ume::dsp
