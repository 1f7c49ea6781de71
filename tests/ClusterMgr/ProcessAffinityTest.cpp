// A process confined to some processors (taskset, numactl, a job
// scheduler) keeps every thread of the CPU backend on them: the kernels'
// worker threads pin themselves only to processors of that set. The test
// starts itself again under a narrowed mask, loads the backend there, runs a
// kernel that spreads over the workers and reads every thread's allowed list.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

constexpr const char* kChildVariable = "UME_AFFINITY_CHILD";

std::set<uint32_t> ownAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<uint32_t> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
  return cpus;
}

// Thread id to its allowed processors, for every thread of this process.
std::vector<std::pair<std::string, std::set<uint32_t>>> threadAffinities() {
  std::vector<std::pair<std::string, std::set<uint32_t>>> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      const std::string key = "Cpus_allowed_list:";
      if (line.compare(0, key.size(), key) != 0) continue;
      const size_t start = line.find_first_not_of(" \t", key.size());
      threads.emplace_back(entry.path().filename().string(), cluster::parseCpuList(line.substr(start)));
    }
  }
  return threads;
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

// Runs only in the child the test below starts, under the narrowed mask.
TEST(ProcessAffinityChild, KernelThreadsStayOnTheAllowedProcessors) {
  const char* allowedText = std::getenv(kChildVariable);
  if (allowedText == nullptr) GTEST_SKIP() << "runs in the child process of ProcessAffinity";
  const std::set<uint32_t> allowed = cluster::parseCpuList(allowedText);
  ASSERT_EQ(ownAffinity(), allowed);

  RunOptions options;
  options.executions = 3;
  RunResult result = runOp(convolutionOnTheKernel(), options);
  ASSERT_TRUE(result.ok()) << result.describe();
  // The calling thread keeps its manager and its workers after the run.
  const auto threads = threadAffinities();
  EXPECT_GT(threads.size(), 1u) << "no worker thread was started";
  for (const auto& [id, cpus] : threads) {
    EXPECT_FALSE(cpus.empty()) << "thread " << id;
    for (uint32_t cpu : cpus) EXPECT_EQ(allowed.count(cpu), 1u) << "thread " << id << " may run on processor " << cpu;
  }
}

TEST(ProcessAffinity, ACpuBackendStartedUnderANarrowedMaskStaysOnIt) {
  const std::set<uint32_t> own = ownAffinity();
  if (own.size() < 2) GTEST_SKIP() << "needs two processors to narrow the mask";
  // The upper half of this process's processors.
  std::set<uint32_t> narrowed;
  std::string narrowedText;
  size_t index = 0;
  for (uint32_t cpu : own) {
    if (index++ < own.size() / 2) continue;
    narrowed.insert(cpu);
    narrowedText += (narrowedText.empty() ? "" : ",") + std::to_string(cpu);
  }

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (uint32_t cpu : narrowed) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) _exit(120);
    setenv(kChildVariable, narrowedText.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=ProcessAffinityChild.*", static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child under processors " << narrowedText << " failed (see its output)";
}

}  // namespace
}  // namespace ume::test
