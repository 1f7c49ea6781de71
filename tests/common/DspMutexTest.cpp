// The pointer-held mutex: a created holder locks and unlocks, an empty one
// refuses every operation with its code and message and touches nothing.
#include "common/DspMutex.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace ume {
namespace {

std::vector<std::string> g_errors;

void recordError(const char* format, uint32_t code) {
  char text[256];
  std::snprintf(text, sizeof(text), format, code);
  g_errors.emplace_back(text);
}

class DspMutexTest : public ::testing::Test {
protected:
  void SetUp() override {
    DspMutex::setErrorLog(&recordError);
    g_errors.clear();
  }
  void TearDown() override { DspMutex::setErrorLog(nullptr); }
};

TEST_F(DspMutexTest, CreatedHolderExcludes) {
  DspMutex mutex;
  mutex.create();
  ASSERT_NE(mutex.native(), nullptr);
  EXPECT_EQ(mutex.check(), 0u);
  EXPECT_EQ(mutex.lock(), 0u);
  // Held: another thread cannot take it.
  bool taken = true;
  std::thread([&] { taken = mutex.native()->try_lock(); }).join();
  EXPECT_FALSE(taken);
  EXPECT_EQ(mutex.unlock(), 0u);
  std::thread([&] {
    taken = mutex.native()->try_lock();
    if (taken) mutex.native()->unlock();
  }).join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(g_errors.empty());
  EXPECT_EQ(mutex.destroy(), 0u);
  EXPECT_EQ(mutex.native(), nullptr);
}

TEST_F(DspMutexTest, EmptyHolderRefusesWithMessage) {
  DspMutex mutex;
  const std::string kMessage = "UmeDsp <E> exits with 2147483647, undefined m_mutex handle object\n";
  EXPECT_EQ(mutex.check(), kDspMutexUndefined);
  EXPECT_EQ(mutex.lock(), kDspMutexUndefined);
  EXPECT_EQ(mutex.unlock(), kDspMutexUndefined);
  EXPECT_EQ(g_errors, (std::vector<std::string>{kMessage, kMessage, kMessage}));
  // Destroying what was never made is harmless.
  EXPECT_EQ(mutex.destroy(), 0u);
  // Without a logger the refusal stays silent.
  DspMutex::setErrorLog(nullptr);
  g_errors.clear();
  EXPECT_EQ(mutex.lock(), kDspMutexUndefined);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(DspMutexTest, CreateTwiceKeepsTheFirstMutex) {
  DspMutex mutex;
  mutex.create();
  std::mutex* first = mutex.native();
  ASSERT_EQ(mutex.lock(), 0u);
  mutex.create();
  EXPECT_EQ(mutex.native(), first);
  EXPECT_EQ(mutex.unlock(), 0u);
}

}  // namespace
}  // namespace ume
