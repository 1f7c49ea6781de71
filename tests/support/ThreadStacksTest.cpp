// The stacks printed while another thread waits in a function of known
// name: that thread's part names the function.
#include "support/ThreadStacks.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A mutex and a condition, as a hung thread mostly waits on: ThreadSanitizer
// hands a thread its signal inside such a wait, not inside a bare futex.
struct Parking {
  std::mutex mutex;
  std::condition_variable changed;
  bool parked = false;
  bool released = false;
  std::atomic<int> left{0};
};

}  // namespace

// Exported (the test links with exported symbols) and not inlined, so that
// its frame carries its name without a symbolizer too. What follows the
// wait keeps the wait from being a tail call.
extern "C" __attribute__((noinline, visibility("default"))) void ume_thread_stacks_test_parked(Parking* parking) {
  {
    std::unique_lock<std::mutex> lock(parking->mutex);
    parking->parked = true;
    parking->changed.notify_all();
    parking->changed.wait(lock, [parking] { return parking->released; });
  }
  parking->left.fetch_add(1);
}

namespace ume::test {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(ThreadStacksTest, PrintsTheFramesOfAThreadWaitingElsewhere) {
  Parking parking;
  std::atomic<pid_t> parkedId{0};
  std::thread parked([&] {
    parkedId = static_cast<pid_t>(syscall(SYS_gettid));
    ume_thread_stacks_test_parked(&parking);
  });
  {
    std::unique_lock<std::mutex> lock(parking.mutex);
    parking.changed.wait(lock, [&parking] { return parking.parked; });
  }

  ::testing::internal::CaptureStderr();
  printThreadStacks();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  {
    const std::lock_guard<std::mutex> lock(parking.mutex);
    parking.released = true;
  }
  parking.changed.notify_all();
  parked.join();
  EXPECT_EQ(parking.left.load(), 1);

  const std::string header = "\nThread " + std::to_string(parkedId.load()) + " (";
  const size_t from = printed.find(header);
  ASSERT_NE(from, std::string::npos) << printed;
  const std::string part = printed.substr(from, printed.find("\nThread ", from + 1) - from);
  EXPECT_NE(part.find("ume_thread_stacks_test_parked"), std::string::npos) << printed;
  EXPECT_EQ(part.find("did not answer"), std::string::npos) << printed;

  // One part per thread, the printing one among them.
  unsigned threads = 0;
  ASSERT_EQ(std::sscanf(printed.c_str(), "Stacks of the %u threads", &threads), 1) << printed;
  EXPECT_GE(threads, 2u);
  EXPECT_EQ(occurrences(printed, "\nThread "), threads) << printed;
  EXPECT_EQ(occurrences(printed, "), printing:\n"), 1u) << printed;
  EXPECT_NE(printed.find("End of the stacks of process " + std::to_string(getpid()) + "\n"), std::string::npos)
      << printed;
}

}  // namespace
}  // namespace ume::test
