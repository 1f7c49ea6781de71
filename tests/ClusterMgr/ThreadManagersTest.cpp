#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

// Threads of this process right now.
int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// One-way signal between two threads.
class Signal {
public:
  void raise() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raised = true;
    m_changed.notify_all();
  }
  void await() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_raised; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

using RunNested = int64_t (*)(int32_t, int32_t);

TEST(ThreadManagers, UnloadJoinsEveryWorkerAndAThreadEndingLaterRunsNothingOfTheLibrary) {
  // A thread started and ended first, so that helper threads the runtime
  // starts with the first one (the race detector's) are in the baseline.
  std::thread([] {}).join();
  const int before = threadCount();
  void* library = dlopen(UME_PARALLEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto runNested = reinterpret_cast<RunNested>(dlsym(library, "ParallelLibrary_runNested"));
  ASSERT_NE(runNested, nullptr);

  // An application thread runs regions (its workers run regions of their
  // own), then stays alive past the unload.
  Signal ran;
  Signal mayEnd;
  int64_t calls = 0;
  std::thread application([&] {
    calls = runNested(4, 16);
    ran.raise();
    mayEnd.await();
  });
  ran.await();
  EXPECT_EQ(calls, 4 * 16);
  EXPECT_GT(threadCount(), before + 1);

  ASSERT_EQ(dlclose(library), 0);
  // Really gone, with every worker joined: only the application thread is
  // left of what the test started.
  EXPECT_EQ(dlopen(UME_PARALLEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(threadCount(), before + 1);

  // Its end must not call into the unmapped library.
  mayEnd.raise();
  application.join();
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
