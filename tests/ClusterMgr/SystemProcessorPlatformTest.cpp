#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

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

TEST_F(FakeSysfs, OnlyTheProcessorsTheProcessMayUseMakeCores) {
  writeBigLittle();
  // One thread of the first big core, the whole second one, one little core.
  auto platform = makeSystemProcessorPlatform(m_root.c_str(), {1, 2, 3, 5});
  const auto clusters = discoverClusters(*platform);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].cores, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(clusters[1].cores, (std::vector<int32_t>{5}));
  EXPECT_EQ(clusters[0].type, kClusterMiddle);
  EXPECT_EQ(clusters[1].type, kClusterLow);
}

TEST_F(FakeSysfs, NothingReadableGivesNoCluster) {
  auto platform = makeSystemProcessorPlatform(m_root.c_str(), kEveryProcessor);
  std::vector<ModuleRecord> modules;
  EXPECT_FALSE(platform->readModules(modules));
  EXPECT_TRUE(discoverClusters(*platform).empty());
}

TEST(SystemProcessorPlatform, ReportsTheOnlineProcessors) {
  auto platform = makeSystemProcessorPlatform();
  EXPECT_EQ(platform->logicalProcessorCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(platform->currentProcessor(), 0);
}

}  // namespace
}  // namespace ume::cluster
