// The stacks printed while another thread waits in a function of known
// name: that thread's part names the function.
#include "support/ThreadStacks.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace {

struct Parking {
  std::promise<void> parked;
  std::promise<void> release;
  std::atomic<int> left{0};
};

}  // namespace

// Exported (the test links with exported symbols) and not inlined, so that
// its frame carries its name without a symbolizer too. What follows the
// wait keeps the wait from being a tail call.
extern "C" __attribute__((noinline, visibility("default"))) void ume_thread_stacks_test_parked(Parking* parking) {
  parking->parked.set_value();
  parking->release.get_future().wait();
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
  parking.parked.get_future().wait();

  ::testing::internal::CaptureStderr();
  printThreadStacks();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  parking.release.set_value();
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
