/*
 * Tests check how buildClusters groups cores into weighted, typed clusters, how clusterMask picks
 * processors for a cluster set, and how makeChunks splits an index range. Case tables drive
 * parameterized tests, and makeInput turns lists of efficiency classes into the masks
 * buildClusters reads. One case goes through FakeProcessorPlatform and discoverClusters to check
 * that processors above 31 are dropped.
 */
#include <gtest/gtest.h>

#include "ClusterMgr/FakeProcessorPlatform.hpp"
#include "ClusterMgr/src/Cluster.hpp"

namespace ume::cluster {
namespace {

// Modules given as the efficiency classes of their cores; processors are
// numbered in order over all modules.
TopologyInput makeInput(const std::vector<std::vector<uint8_t>>& modules) {
  TopologyInput input;
  // Cases stay within 32 processors in total, since every mask is a 32-bit word and the shift
  // needs cpu below 32.
  uint32_t cpu = 0;
  for (const auto& classes : modules) {
    uint32_t moduleMask = 0;
    for (uint8_t efficiencyClass : classes) {
      // Each core is a single processor, so its mask is one bit; with modules {{0,0},{2}} the
      // cores get 0b001, 0b010 and 0b100 and the modules 0b011 and 0b100.
      input.coreMasks.emplace_back(uint32_t{1} << cpu, efficiencyClass);
      moduleMask |= uint32_t{1} << cpu;
      ++cpu;
    }
    input.moduleMasks.push_back(moduleMask);
  }
  return input;
}

struct TypeCase {
  const char* name;
  std::vector<std::vector<uint8_t>> modules;
  std::vector<int32_t> weights;  // in sorted order
  // Parallel to weights, one expected type per cluster in the same sorted order.
  std::vector<int32_t> types;
};

class ClusterTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ClusterTypeTable, WeightsAndTypesFollowTheModules) {
  const TypeCase& c = GetParam();
  // Clusters are read in the order buildClusters returns them, which the expected weights fix as
  // the sorted order.
  const std::vector<CoreCluster> clusters = buildClusters(makeInput(c.modules));
  std::vector<int32_t> weights, types;
  for (const CoreCluster& cluster : clusters) {
    weights.push_back(cluster.weight);
    types.push_back(cluster.type);
    // buildClusters only describes the topology; no cluster may come back with workers attached.
    EXPECT_TRUE(cluster.workers.empty());
  }
  EXPECT_EQ(weights, c.weights);
  EXPECT_EQ(types, c.types);
}

// In these cases a module weighs 1, 2 or 4 per core of class 0, 1 or 2; TwoUnequal's {0,0} weighs
// 2 and {2,2} weighs 8, so the sorted weights are {8,2}.
INSTANTIATE_TEST_SUITE_P(
    Topologies, ClusterTypeTable,
    ::testing::Values(TypeCase{"None", {}, {}, {}}, TypeCase{"OneModule", {{0, 0, 0, 0}}, {4}, {7}},
                      TypeCase{"TwoEqual", {{1, 1}, {2}}, {4, 4}, {2, 2}},
                      TypeCase{"TwoUnequal", {{0, 0}, {2, 2}}, {8, 2}, {2, 4}},
                      TypeCase{"Three_8_4_4", {{2}, {2, 2}, {1, 1}}, {8, 4, 4}, {1, 2, 2}},
                      TypeCase{"Three_4_4_2", {{1}, {2}, {1, 1}}, {4, 4, 2}, {1, 1, 2}},
                      TypeCase{"Three_6_4_2", {{1}, {2, 1}, {2}}, {6, 4, 2}, {1, 2, 4}},
                      TypeCase{"Three_4_4_4", {{2}, {1, 1}, {0, 0, 0, 0}}, {4, 4, 4}, {1, 1, 1}},
                      TypeCase{"Four", {{2}, {1}, {0}, {0}}, {4, 2, 1, 1}, {7, 7, 7, 7}},
                      TypeCase{"Five", {{0}, {0}, {0}, {0}, {0}}, {1, 1, 1, 1, 1}, {7, 7, 7, 7, 7}},
                      // An unknown class weighs -1, which compares above every weight.
                      TypeCase{"NegativeWeightSortsFirst", {{2, 2}, {5}}, {-1, 8}, {2, 4}}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST(ClusterGrouping, CoresKeepTheirOrderAndJoinTheModuleTheyShareABitWith) {
  TopologyInput input;
  // Both modules weigh the same; the cluster holding processor 0 must come first even though its
  // module is listed second.
  input.moduleMasks = {0b1100, 0b0011};
  // Hyper-threaded cores: two processors each, recorded by the lower one.
  input.coreMasks = {{0b1100, 0}, {0b0011, 0}};
  const auto clusters = buildClusters(input);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].cores, std::vector<int32_t>{0});
  EXPECT_EQ(clusters[1].cores, std::vector<int32_t>{2});
}

TEST(ClusterGrouping, ProcessorsAbove31AreOutOfReach) {
  testing::FakeProcessorPlatform platform({{0, 1}, {40, 41}});
  // Processors 40 and 41 cannot be named in a 32-bit mask, so their module leaves no cluster.
  const auto clusters = discoverClusters(platform);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].cores, (std::vector<int32_t>{0, 1}));
}

struct MaskCase {
  const char* name;
  std::vector<std::vector<uint8_t>> modules;
  uint8_t clusterSet;
  // For a set that takes every processor the mask has this many low bits, capped at all 32 bits,
  // so 48 gives 0xFFFFFFFF.
  uint32_t processorCount;
  uint32_t mask;
};

class ClusterMaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ClusterMaskTable, SelectsTheProcessors) {
  const MaskCase& c = GetParam();
  // Clusters are built from the same class lists as the type table, so a mask bit is the
  // processor's number in module order.
  EXPECT_EQ(clusterMask(buildClusters(makeInput(c.modules)), c.clusterSet, c.processorCount), c.mask);
}

INSTANTIATE_TEST_SUITE_P(Sets, ClusterMaskTable,
                         ::testing::Values(
                             // Processors 0-1 are the fast module, 2-5 the slow one.
                             MaskCase{"NotLowestSkipsLowTier", {{2, 2}, {0, 0, 0, 0}}, 3, 6, 0b000011},
                             MaskCase{"NotLowestThreeTiers", {{2}, {1}, {0}}, 3, 3, 0b011},
                             MaskCase{"NotLowestFourModulesTakesAll", {{2}, {1}, {0}, {0}}, 3, 4, 0b1111},
                             MaskCase{"OtherSetIsEveryProcessor", {{2, 2}, {0, 0, 0, 0}}, 7, 6, 0b111111},
                             MaskCase{"OtherSetCapsAt32", {{0}}, 0, 48, 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

struct ChunkCase {
  const char* name;
  int32_t start;
  int32_t count;
  uint32_t clusters;
  // Together with clusters, this sets the number of chunks: three per worker per cluster.
  uint32_t workers;
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
};

class ChunkTable : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTable, SplitsTheRange) {
  const ChunkCase& c = GetParam();
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  // Each index lands in exactly one chunk; chunks are half-open [begin, end) and only the nonempty
  // ones are returned.
  for (const Chunk& chunk : makeChunks(c.start, c.count, c.clusters, c.workers))
    chunks.emplace_back(chunk.begin, chunk.end);
  EXPECT_EQ(chunks, c.chunks);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ChunkTable,
    ::testing::Values(ChunkCase{"CountZero", 0, 0, 1, 2, {}}, ChunkCase{"CountNegative", 0, -4, 1, 2, {}},
                      // 3 x 1 cluster x 2 workers = 6 chunks of 2: only five are needed.
                      ChunkCase{"NineOverSixChunks", 0, 9, 1, 2, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 9}}},
                      ChunkCase{"FewerThanWorkers", 0, 3, 3, 8, {{0, 1}, {1, 2}, {2, 3}}},
                      ChunkCase{"Offset", 10, 5, 1, 1, {{10, 12}, {12, 14}, {14, 15}}},
                      ChunkCase{"One", 0, 1, 2, 4, {{0, 1}}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(ChunkTable, ThousandOverEightWorkersInThreeClusters) {
  // 3 clusters times 8 workers times 3 gives 72 chunks, and 1000 over 72 rounds up to 14 per
  // chunk.
  const auto chunks = makeChunks(0, 1000, 3, 8);
  ASSERT_EQ(chunks.size(), 72u);
  EXPECT_EQ(chunks.front().end - chunks.front().begin, 14u);
  // 71 chunks of 14 reach 994, leaving 6 for the last.
  EXPECT_EQ(chunks.back().end - chunks.back().begin, 6u);
  // 100 over 72 rounds up to chunks of 2, which cover the range in 50 chunks, so the rest stay
  // empty and are left out.
  EXPECT_EQ(makeChunks(0, 100, 3, 8).size(), 50u);
}

}  // namespace
}  // namespace ume::cluster
