#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ClusterMgr/ThreadAffinity.hpp"
#include "ClusterMgr/src/Cluster.hpp"

namespace ume::cluster {
namespace {

namespace fs = std::filesystem;

// The fake trees describe their own machine, whatever this process may use.
const std::set<uint32_t> kEveryProcessor;

// A sysfs cpu tree in a temporary directory.
class FakeSysfs : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ume-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
  }
  void TearDown() override { fs::remove_all(m_root); }

  void write(const std::string& relative, const std::string& text) {
    const fs::path path = m_root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }

  // Two hyper-threaded big cores sharing a cluster, four little cores in another.
  void writeBigLittle() {
    write("online", "0-7");
    for (int cpu = 0; cpu < 8; ++cpu) {
      const std::string dir = "cpu" + std::to_string(cpu);
      const bool big = cpu < 4;
      write(dir + "/cpu_capacity", big ? "1024" : "400");
      write(dir + "/topology/cluster_cpus_list", big ? "0-3" : "4-7");
      write(dir + "/topology/core_cpus_list", big ? (cpu < 2 ? "0-1" : "2-3") : std::to_string(cpu));
    }
  }

  fs::path m_root;
};

TEST_F(FakeSysfs, BigAndLittleClustersAreTypedByCapacity) {
  writeBigLittle();
  auto platform = makeSystemProcessorPlatform(m_root.c_str(), kEveryProcessor);
  const auto clusters = discoverClusters(*platform);
  ASSERT_EQ(clusters.size(), 2u);
  // Little cluster: four class-0 cores (weight 4); big: two class-1 (weight 4).
  EXPECT_EQ(clusters[0].cores, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(clusters[1].cores, (std::vector<int32_t>{4, 5, 6, 7}));
  EXPECT_EQ(clusters[0].type, kClusterMiddle);
  EXPECT_EQ(clusters[1].type, kClusterMiddle);
}

TEST_F(FakeSysfs, PackageGroupsWhenClusterFilesAreMissing) {
  write("online", "0-2");
  for (int cpu = 0; cpu < 3; ++cpu) write("cpu" + std::to_string(cpu) + "/topology/package_cpus_list", "0-2");
  auto platform = makeSystemProcessorPlatform(m_root.c_str(), kEveryProcessor);
  const auto clusters = discoverClusters(*platform);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].cores, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(clusters[0].type, kClusterUntiered);
}

struct AllowedCase {
  const char* name;
  std::set<uint32_t> allowed;
  // Per cluster, heaviest first: its cores (lowest allowed processor of
  // each) and its type.
  std::vector<std::vector<int32_t>> cores;
  std::vector<int32_t> types;
};

class AllowedProcessors : public FakeSysfs, public ::testing::WithParamInterface<AllowedCase> {};

// A core none of whose processors may be used is left out, and a module
// without such a core; one worker per core that is left.
TEST_P(AllowedProcessors, OnlyTheProcessorsTheProcessMayUseMakeCores) {
  const AllowedCase& c = GetParam();
  writeBigLittle();
  auto platform = makeSystemProcessorPlatform(m_root.c_str(), c.allowed);
  std::vector<std::vector<int32_t>> cores;
  std::vector<int32_t> types;
  for (const CoreCluster& cluster : discoverClusters(*platform)) {
    cores.push_back(cluster.cores);
    types.push_back(cluster.type);
  }
  EXPECT_EQ(cores, c.cores);
  EXPECT_EQ(types, c.types);
}

INSTANTIATE_TEST_SUITE_P(
    FakeSysfs, AllowedProcessors,
    ::testing::Values(
        AllowedCase{"OneThreadOfABigCoreTheOtherBigCoreAndALittleCore",
                    {1, 2, 3, 5},
                    {{1, 2}, {5}},
                    {kClusterMiddle, kClusterLow}},
        AllowedCase{
            "EveryProcessor", {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 2}, {4, 5, 6, 7}}, {kClusterMiddle, kClusterMiddle}},
        AllowedCase{"TheBigCoresOnly", {0, 1, 2, 3}, {{0, 2}}, {kClusterUntiered}},
        AllowedCase{"TheSecondThreadOfEachBigCore", {1, 3}, {{1, 3}}, {kClusterUntiered}},
        AllowedCase{"OneLittleCore", {6}, {{6}}, {kClusterUntiered}}, AllowedCase{"NoneOnline", {8, 9}, {}, {}}),
    [](const ::testing::TestParamInfo<AllowedCase>& info) { return std::string(info.param.name); });

TEST_F(FakeSysfs, NothingReadableGivesNoCluster) {
  auto platform = makeSystemProcessorPlatform(m_root.c_str(), kEveryProcessor);
  std::vector<ModuleRecord> modules;
  EXPECT_FALSE(platform->readModules(modules));
  EXPECT_TRUE(discoverClusters(*platform).empty());
}

// The process's processors are its main thread's (tests run on it), also
// for a thread pinned to fewer.
TEST(SystemProcessorPlatform, TheProcessorsOfTheProcessAreTheMainThreadsForAnyThread) {
  ASSERT_EQ(syscall(SYS_gettid), getpid());
  const std::set<uint32_t> process = testing::ownAffinity();
  if (process.size() < 2) GTEST_SKIP() << "needs two processors to pin a thread to fewer";
  bool pinned = false;
  std::set<uint32_t> read;
  std::thread([&] {
    pinned = testing::setOwnAffinity({*process.rbegin()});
    read = processProcessors();
  }).join();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(read, process);
  EXPECT_EQ(processProcessors(), process);
}

TEST(SystemProcessorPlatform, ReportsTheOnlineProcessors) {
  auto platform = makeSystemProcessorPlatform();
  EXPECT_EQ(platform->logicalProcessorCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(platform->currentProcessor(), 0);
}

}  // namespace
}  // namespace ume::cluster
