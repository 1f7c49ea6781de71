// The processors a process may use (the mask that taskset, numactl or a job
// scheduler give it, its main thread's) bound the CPU backend's threads: the
// kernels' workers are one per core of that mask, each pinned to a
// processor of it, as the mask stands when a backend is created, whatever
// thread loaded the library. Each test starts itself again under the mask it
// needs, drives the backend there, and reads the threads' allowed lists.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClusterMgr/ThreadAffinity.hpp"
#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

using cluster::testing::ownAffinity;
using cluster::testing::setOwnAffinity;

// What the child test reads: its argument, which also tells it that it runs
// in the child.
constexpr const char* kChildVariable = "UME_AFFINITY_CHILD";

std::string cpuListText(const std::set<uint32_t>& cpus) {
  std::string text;
  for (uint32_t cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// The allowed processors of one thread of this process; false when the
// thread is gone.
bool threadAffinity(const std::string& id, std::set<uint32_t>& cpus) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  const std::string key = "Cpus_allowed_list:";
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    cpus = cluster::parseCpuList(line.substr(line.find_first_not_of(" \t", key.size())));
    return true;
  }
  return false;
}

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// Thread id to its allowed processors, for every thread of this process.
std::vector<std::pair<std::string, std::set<uint32_t>>> threadAffinities() {
  std::vector<std::pair<std::string, std::set<uint32_t>>> threads;
  for (const std::string& id : threadIds()) {
    std::set<uint32_t> cpus;
    if (threadAffinity(id, cpus)) threads.emplace_back(id, cpus);
  }
  return threads;
}

// The processor a worker of each core the mask reaches is pinned to: the
// core's lowest processor in the mask.
std::set<uint32_t> coreLeaders(const std::set<uint32_t>& mask) {
  std::set<uint32_t> leaders;
  for (uint32_t cpu : mask) {
    const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string line;
    std::ifstream core(topology + "core_cpus_list");
    if (!std::getline(core, line)) {
      std::ifstream siblings(topology + "thread_siblings_list");
      std::getline(siblings, line);
    }
    uint32_t leader = cpu;
    for (uint32_t sibling : cluster::parseCpuList(line))
      if (mask.count(sibling) != 0) leader = std::min(leader, sibling);
    leaders.insert(leader);
  }
  return leaders;
}

// A float convolution whose weights are an application input: the
// project's kernel runs it, in row ranges on the worker threads.
OpCase convolutionOnTheKernel() {
  const uint32_t size = 48, channels = 16;
  std::vector<float> input(size * size * channels), weights(3 * 3 * channels * channels);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 7) - 3.0f;
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 5) * 0.25f - 0.5f;
  OpCase op;
  op.opType = "Conv2d";
  op.inputs = {tensorF32("x", {1, size, size, channels}, input), tensorF32("w", {3, 3, channels, channels}, weights)};
  op.outputs = {outputF32("y", {1, size - 2, size - 2, channels})};
  op.params = {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
  return op;
}

// Creates a backend, runs the convolution on it and checks the workers its
// first execute started (the calling thread's manager is made, or remade,
// there): one per core of `mask`, each pinned to that core's lowest
// processor in the mask. Threads that were there before the execute (the
// graph's pool, workers of an earlier mask) are not counted.
void expectWorkersOver(const std::set<uint32_t>& mask) {
  std::set<std::string> before;
  std::vector<std::string> started;
  RunOptions options;
  options.executions = 3;
  options.beforeExecute = [&](int run) {
    if (run != 0) return;
    // ThreadSanitizer starts a thread of its own with the process's first
    // one, which a graph whose pool has no worker leaves to the execute.
    std::thread([] {}).join();
    before = threadIds();
  };
  options.afterExecute = [&](int run) {
    if (run != 0) return;
    for (const std::string& id : threadIds())
      if (before.count(id) == 0) started.push_back(id);
  };
  RunResult result = runOp(convolutionOnTheKernel(), options);
  ASSERT_TRUE(result.ok()) << result.describe();

  const std::set<uint32_t> leaders = coreLeaders(mask);
  EXPECT_EQ(started.size(), leaders.size()) << "workers started under processors " << cpuListText(mask);
  // A worker pins itself first thing on its own thread, whenever that runs:
  // wait for each one's pin rather than for a while.
  std::multiset<uint32_t> pins;
  for (const std::string& id : started) {
    std::set<uint32_t> cpus;
    while (threadAffinity(id, cpus) && cpus.size() != 1) std::this_thread::yield();
    ASSERT_EQ(cpus.size(), 1u) << "worker " << id << " ended";
    pins.insert(*cpus.begin());
  }
  EXPECT_EQ(pins, std::multiset<uint32_t>(leaders.begin(), leaders.end()))
      << "workers started under processors " << cpuListText(mask);
}

// Starts this test binary again with only `test` of ProcessAffinityChild,
// under `mask`, with `argument` in kChildVariable, and expects it to pass.
void runChild(const std::set<uint32_t>& mask, const std::string& test, const std::string& argument) {
  const std::string filter = "--gtest_filter=ProcessAffinityChild." + test;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!setOwnAffinity(mask)) _exit(120);
    setenv(kChildVariable, argument.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child " << test << " under processors " << cpuListText(mask)
                                    << " failed (see its output)";
}

// The argument of the child test, which is skipped outside the child.
#define UME_CHILD_ARGUMENT(name)                                                           \
  const char* name = std::getenv(kChildVariable);                                          \
  if (name == nullptr) GTEST_SKIP() << "runs in a child process of ProcessAffinity tests"; \
  static_assert(true)

// Argument: the processors the child was started on.
TEST(ProcessAffinityChild, KernelThreadsStayOnTheAllowedProcessors) {
  UME_CHILD_ARGUMENT(allowedText);
  const std::set<uint32_t> allowed = cluster::parseCpuList(allowedText);
  ASSERT_EQ(ownAffinity(), allowed);

  expectWorkersOver(allowed);
  // The calling thread keeps its manager and its workers after the run.
  for (const auto& [id, cpus] : threadAffinities()) {
    EXPECT_FALSE(cpus.empty()) << "thread " << id;
    for (uint32_t cpu : cpus) EXPECT_EQ(allowed.count(cpu), 1u) << "thread " << id << " may run on processor " << cpu;
  }
}

// Argument: the one processor the loading thread is pinned to.
TEST(ProcessAffinityChild, WorkersSpanTheProcessMaskWhateverThreadLoadedTheLibrary) {
  UME_CHILD_ARGUMENT(loaderText);
  const std::set<uint32_t> process = ownAffinity();
  const std::set<uint32_t> loaderCpu = cluster::parseCpuList(loaderText);
  bool pinned = false;
  bool loaded = false;
  std::thread loader([&] {
    pinned = setOwnAffinity(loaderCpu);
    loaded = cpuApi() != nullptr;
  });
  loader.join();
  ASSERT_TRUE(pinned);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(ownAffinity(), process);

  expectWorkersOver(process);
}

// Argument: the one processor the mask is narrowed to; the child starts
// on the whole mask. Each backend is created under a mask other than the
// last one's.
TEST(ProcessAffinityChild, ABackendFollowsTheMaskItWasCreatedUnder) {
  UME_CHILD_ARGUMENT(narrowText);
  const std::set<uint32_t> whole = ownAffinity();
  const std::set<uint32_t> narrow = cluster::parseCpuList(narrowText);
  for (const std::set<uint32_t>& mask : {narrow, whole, narrow}) {
    SCOPED_TRACE("processors " + cpuListText(mask));
    ASSERT_TRUE(setOwnAffinity(mask));
    expectWorkersOver(mask);
  }
}

TEST(ProcessAffinity, ACpuBackendStartedUnderANarrowedMaskStaysOnIt) {
  const std::set<uint32_t> own = ownAffinity();
  if (own.size() < 2) GTEST_SKIP() << "needs two processors to narrow the mask";
  // The upper half of this process's processors.
  std::set<uint32_t> narrowed(std::next(own.begin(), static_cast<long>(own.size() / 2)), own.end());
  runChild(narrowed, "KernelThreadsStayOnTheAllowedProcessors", cpuListText(narrowed));
}

TEST(ProcessAffinity, ALibraryLoadedOnANarrowlyPinnedThreadStillGivesWorkersOverTheProcessMask) {
  const std::set<uint32_t> own = ownAffinity();
  if (own.size() < 2) GTEST_SKIP() << "needs two processors to pin the loading thread to fewer than the process's";
  // The last processor: never the lowest of its core, or one core of several.
  runChild(own, "WorkersSpanTheProcessMaskWhateverThreadLoadedTheLibrary", std::to_string(*own.rbegin()));
}

TEST(ProcessAffinity, ABackendCreatedAfterTheMaskChangedFollowsTheNewMask) {
  const std::set<uint32_t> own = ownAffinity();
  if (own.size() < 2) GTEST_SKIP() << "needs two processors to narrow the mask";
  runChild(own, "ABackendFollowsTheMaskItWasCreatedUnder", std::to_string(*own.rbegin()));
}

}  // namespace
}  // namespace ume::test
