// NativeMemoryManager: planning, best-fit hand-out, on-demand blocks,
// kernel scratch requests and reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// A node copy naming only tensor ids, as planning reads it.
struct PlannedNode {
  // The config's tensor pointers aim at this object's own vectors, so the config is only valid
  // while this PlannedNode lives where it was built; a copy of the struct would still point at the
  // original's vectors.
  NodeOpConfig config;
  std::vector<Ume_Tensor_t> inputs, outputs;
  // Both vectors are filled completely before data() is taken, since a later push_back could
  // reallocate them and leave the config pointing at freed storage.
  PlannedNode(const std::vector<uint32_t>& in, const std::vector<uint32_t>& out) {
    for (uint32_t id : in) inputs.push_back(idRecord(id));
    for (uint32_t id : out) outputs.push_back(idRecord(id));
    config.name = "node";
    config.numOfInputs = static_cast<uint32_t>(inputs.size());
    config.inputTensors = inputs.data();
    config.numOfOutputs = static_cast<uint32_t>(outputs.size());
    config.outputTensors = outputs.data();
  }
};

// Worked plan: t1 is 100 bytes, t2 50, t3 100, with reader counts 1, 1 and 0. Node a writes t1 and
// one 100-byte block is planned. Node b still reads t1 while writing t2, so a second block is
// needed, and the test expects it to be 100 too. Node c reads t2 and writes t3; t1's one reader
// has run, so t3 reuses a block and the count stays at two.
TEST(NativeMemoryManagerTest, WorkedPlanPairsSmallestLiveWithLargestBlock) {
  GraphHarness h;
  const uint32_t t1 = h.addTensor({"t1", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {100}});
  const uint32_t t2 = h.addTensor({"t2", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {50}});
  const uint32_t t3 = h.addTensor({"t3", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {100}});
  NativeMemoryManager manager({{t1, 1}, {t2, 1}, {t3, 0}});
  PlannedNode a({}, {t1}), b({t1}, {t2}), c({t2}, {t3});
  ASSERT_EQ(manager.planTensorMemory(a.config, h.graphHandle), UME_SUCCESS);
  EXPECT_EQ(manager.blockSizes(), (std::vector<uint64_t>{100}));
  ASSERT_EQ(manager.planTensorMemory(b.config, h.graphHandle), UME_SUCCESS);
  EXPECT_EQ(manager.blockSizes(), (std::vector<uint64_t>{100, 100}));
  ASSERT_EQ(manager.planTensorMemory(c.config, h.graphHandle), UME_SUCCESS);
  EXPECT_EQ(manager.blockSizes(), (std::vector<uint64_t>{100, 100}));
  EXPECT_EQ(manager.blockCount(), 2u);
  // The planned sizes become real blocks here, but the free count below shows they are not handed
  // out until reset lists them as free.
  ASSERT_TRUE(manager.allocateTensorBlocks());
  ASSERT_EQ(manager.blocks().size(), 2u);
  EXPECT_EQ(manager.freeBlockCount(), 0u);  // free only after a reset
  manager.reset();
  EXPECT_EQ(manager.freeBlockCount(), 2u);
  manager.deallocateAll();
}

// The manager is built from a pointer to the graph's count map. Raising t1's count after
// keepOwnCounts must not reach it: planning still ends t1 after b, so t3 reuses its block and two
// blocks suffice rather than three.
TEST(NativeMemoryManagerTest, CountsKeptBeforeTheGraphChangesThemStayAsTheyWere) {
  GraphHarness h;
  const uint32_t t1 = h.addTensor({"t1", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {100}});
  const uint32_t t2 = h.addTensor({"t2", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {50}});
  const uint32_t t3 = h.addTensor({"t3", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {100}});
  std::unordered_map<uint32_t, uint32_t> graphCounts{{t1, 1}, {t2, 1}, {t3, 0}};
  NativeMemoryManager manager(&graphCounts);
  // Called before the map changes; the later edit to graphCounts tests that the manager no longer
  // reads it.
  manager.keepOwnCounts();
  graphCounts[t1] = 2;  // a node added later reads t1 again
  PlannedNode a({}, {t1}), b({t1}, {t2}), c({t2}, {t3});
  ASSERT_EQ(manager.planTensorMemory(a.config, h.graphHandle), UME_SUCCESS);
  ASSERT_EQ(manager.planTensorMemory(b.config, h.graphHandle), UME_SUCCESS);
  ASSERT_EQ(manager.planTensorMemory(c.config, h.graphHandle), UME_SUCCESS);
  // t1 ended at its one counted reader, so t3 takes its block.
  EXPECT_EQ(manager.blockCount(), 2u);
  EXPECT_EQ(manager.blockSizes(), (std::vector<uint64_t>{100, 100}));
}

// Id 987654 names no tensor the harness registered, so planning fails with the finalize error and
// logs both the id and the node name that PlannedNode sets.
TEST(NativeMemoryManagerTest, MissingTensorFailsPlanning) {
  GraphHarness h;
  NativeMemoryManager manager(std::unordered_map<uint32_t, uint32_t>{});
  PlannedNode node({}, {987654});
  EXPECT_EQ(manager.planTensorMemory(node.config, h.graphHandle), UME_GRAPH_ERROR_FINALIZE_FAILED);
  EXPECT_TRUE(h.log.contains("Tensor not registered with ID: 987654, configured for Node: node"));
}

// With an empty count map and no kernel requirements, allocation succeeds with zero blocks. After
// reset no block is free, and acquireBlock gives null without recording an on-demand block.
TEST(NativeMemoryManagerTest, NoNativeTensorsPlanNoBlocks) {
  NativeMemoryManager manager(std::unordered_map<uint32_t, uint32_t>{});
  EXPECT_TRUE(manager.allocateTensorBlocks());
  EXPECT_TRUE(manager.blocks().empty());
  manager.reset();
  EXPECT_FALSE(manager.hasFreeBlocks());
  EXPECT_EQ(manager.acquireBlock(16), nullptr);  // nothing is allocated either
  EXPECT_EQ(manager.onDemandBlockCount(), 0u);
}

// A manager whose pool holds blocks of the given sizes.
class PoolTest : public ::testing::Test {
protected:
  // Requirements are added first so the manager knows the sizes; then each size gets its own heap
  // buffer, wrapped in a MemoryBlock and pushed straight onto the free list. The fixture, not the
  // manager, owns these buffers.
  void makePool(const std::vector<uint64_t>& sizes) {
    for (uint64_t size : sizes) manager.addKernelRequirement("k" + std::to_string(size), size);
    pool.clear();
    for (uint64_t size : sizes) {
      void* data = allocator.allocate(size);
      auto block = std::make_shared<MemoryBlock>(size, data);
      pool.push_back(block);
      manager.pushFreeBlock(block);
    }
  }
  // Only the fixture's buffers are freed here; the manager never ran an allocation in these tests,
  // so deallocateAll is not called.
  void TearDown() override {
    for (auto& block : pool) allocator.deallocate(block->data);
  }
  NativeMemoryManager manager;
  MallocDataAllocator allocator;
  std::vector<std::shared_ptr<MemoryBlock>> pool;
};

// Free blocks 100, 64, 64, 32. A request of 64 takes an exact 64, leaving 3. A request of 50 takes
// the other 64, the smallest that holds it, leaving 100 and 32. A request of 99 then has only 100
// to choose, as 32 is too small.
TEST_F(PoolTest, BestFitTakesExactThenSmallestLarger) {
  makePool({100, 64, 64, 32});
  struct Step {
    uint64_t request;
    uint64_t granted;
    size_t freeAfter;
  };
  const Step steps[] = {{64, 64, 3}, {50, 64, 2}};
  for (const Step& s : steps) {
    std::shared_ptr<MemoryBlock> block = manager.acquireBlock(s.request);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, s.granted);
    EXPECT_EQ(manager.freeBlockCount(), s.freeAfter);
  }
  // 100 and 32 are left.
  auto b100 = manager.acquireBlock(99);
  ASSERT_NE(b100, nullptr);
  EXPECT_EQ(b100->size, 100u);
}

// 200 exceeds every free block, so a fresh 200-byte block is made outside the pool: the free count
// stays 4 and the on-demand count rises to 1.
TEST_F(PoolTest, TooLargeRequestGetsOnDemandBlockFreedOnReturn) {
  makePool({100, 64, 64, 32});
  std::shared_ptr<MemoryBlock> big = manager.acquireBlock(200);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, 200u);
  EXPECT_EQ(manager.freeBlockCount(), 4u);
  EXPECT_EQ(manager.onDemandBlockCount(), 1u);
  manager.returnBlock(big->data, big->size);
  EXPECT_EQ(manager.freeBlockCount(), 4u);  // freed, not pooled
  // The entry goes with the memory: a later block at the same address must
  // not be taken for the freed one.
  EXPECT_EQ(manager.onDemandBlockCount(), 0u);
  // A second on-demand block may land at the freed address; it must be counted once and dropped
  // again on return.
  std::shared_ptr<MemoryBlock> again = manager.acquireBlock(200);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(manager.onDemandBlockCount(), 1u);
  manager.returnBlock(again->data, again->size);
  EXPECT_EQ(manager.onDemandBlockCount(), 0u);
}

// Three requests from two kernels are expected to give two blocks, each as large as the largest
// request, 2000 bytes.
TEST(NativeMemoryManagerTest, KernelRequirementsGiveBlocksOfLargestRequest) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("conv", 1000);
  manager.addKernelRequirement("conv", 500);
  manager.addKernelRequirement("fc", 2000);
  EXPECT_EQ(manager.blockCount(), 2u);
  EXPECT_EQ(manager.kernelBlockSize(), 2000u);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  ASSERT_EQ(manager.blocks().size(), 2u);
  for (const auto& block : manager.blocks()) EXPECT_EQ(block->size, 2000u);
  manager.deallocateAll();
  EXPECT_TRUE(manager.blocks().empty());
}

// Zero-byte requests still get distinct addresses, so returnBlock, which finds a block by address,
// can tell the three apart.
TEST(NativeMemoryManagerTest, EveryPoolBlockHasItsOwnAddressEvenWhenEmpty) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("k", 0);
  manager.addKernelRequirement("k", 0);
  manager.addKernelRequirement("k", 0);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  ASSERT_EQ(manager.blocks().size(), 3u);
  std::vector<void*> addresses;
  for (const auto& block : manager.blocks()) addresses.push_back(block->data);
  std::sort(addresses.begin(), addresses.end());
  // On a sorted list, std::unique returns end only when no two neighbours are equal, so all
  // addresses differ.
  EXPECT_EQ(std::unique(addresses.begin(), addresses.end()), addresses.end());
  // Each comes back as itself.
  manager.reset();
  std::vector<std::shared_ptr<MemoryBlock>> held;
  // Each zero-byte request is served from the pool. Returning all three restores three free blocks
  // and creates no on-demand entry.
  for (int i = 0; i < 3; ++i) held.push_back(manager.acquireBlock(0));
  for (const auto& block : held) manager.returnBlock(block->data, 0);
  EXPECT_EQ(manager.freeBlockCount(), 3u);
  EXPECT_EQ(manager.onDemandBlockCount(), 0u);
  manager.deallocateAll();
}

// The block is returned with size 0 although it holds 256 bytes. The pool keeps the block's own
// size, so a full 256-byte request gets the same address back without an on-demand block.
TEST(NativeMemoryManagerTest, ReturnedPoolBlockKeepsItsRealSize) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("k", 256);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  manager.reset();
  std::shared_ptr<MemoryBlock> block = manager.acquireBlock(0);
  ASSERT_NE(block, nullptr);
  // Returned with a smaller size than it has, as a kernel reporting its
  // byte count would; it must still serve a full-size request.
  manager.returnBlock(block->data, 0);
  std::shared_ptr<MemoryBlock> again = manager.acquireBlock(256);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->data, block->data);
  EXPECT_EQ(manager.onDemandBlockCount(), 0u);
  manager.deallocateAll();
}

// The handle form of returnBlock follows the address form: a pool block goes back to the free
// list, and an on-demand block is freed. A handle from another manager changes the free count
// neither at once nor after reset.
TEST(NativeMemoryManagerTest, BlockGivenBackByHandleIsPooledOrFreedAsByAddress) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("k", 64);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  manager.reset();
  std::shared_ptr<MemoryBlock> pooled = manager.acquireBlock(64);
  std::shared_ptr<MemoryBlock> onDemand = manager.acquireBlock(16);  // nothing free: not even on demand
  EXPECT_EQ(onDemand, nullptr);
  manager.returnBlock(pooled);
  EXPECT_EQ(manager.freeBlockCount(), 1u);
  onDemand = manager.acquireBlock(128);  // larger than every free block
  ASSERT_NE(onDemand, nullptr);
  EXPECT_EQ(manager.onDemandBlockCount(), 1u);
  manager.returnBlock(onDemand);
  EXPECT_EQ(manager.onDemandBlockCount(), 0u);  // freed, not pooled
  EXPECT_EQ(manager.freeBlockCount(), 1u);
  // The pooled block comes back at its own address, which shows the handle return listed it as
  // free again.
  std::shared_ptr<MemoryBlock> again = manager.acquireBlock(64);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->data, pooled->data);
  // A block of another manager is known by its address only, as before.
  NativeMemoryManager other;
  other.addKernelRequirement("k", 32);
  ASSERT_TRUE(other.allocateKernelBlocks());
  other.reset();
  std::shared_ptr<MemoryBlock> foreign = other.acquireBlock(32);
  ASSERT_NE(foreign, nullptr);
  manager.returnBlock(foreign);
  EXPECT_EQ(manager.freeBlockCount(), 1u);
  manager.reset();  // forgets it again
  EXPECT_EQ(manager.freeBlockCount(), 1u);
  // other owns the foreign block's memory, so other frees it, not manager.
  other.deallocateAll();
  manager.deallocateAll();
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when AddressSanitizer is on.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature; the outer defined check keeps
// __has_feature away from compilers that lack it.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Blocks share one allocation: a kernel writing one byte past its block
// must still be caught, as with a block of its own.
TEST(NativeMemoryManagerDeathTest, AWritePastAPoolBlockIsCaught) {
  // Without AddressSanitizer a one-byte overrun is not trapped, so the death expectation could not
  // hold.
  if (!kAddressSanitizer) GTEST_SKIP() << "needs AddressSanitizer";
  NativeMemoryManager manager;
  // A whole number of cache lines: no alignment gap follows the block.
  manager.addKernelRequirement("k", 128);
  manager.addKernelRequirement("k", 128);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  ASSERT_EQ(manager.blocks().size(), 2u);
  // Through volatile, neither write can be dropped by the optimizer.
  auto* first = static_cast<volatile unsigned char*>(manager.blocks()[0]->data);
  first[127] = 1;  // its own last byte
  // Byte 128 is the first byte past the 128-byte block. Under AddressSanitizer this write must end
  // the death test's child process; the empty pattern accepts any message.
  EXPECT_DEATH(first[128] = 1, "");
  manager.deallocateAll();
}

// Half the uint64 range cannot be allocated, so allocation reports false and keeps no block, and
// reset then finds nothing to list as free.
TEST(NativeMemoryManagerTest, FailedBlockAllocationFailsAndPoolsNothing) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("huge", std::numeric_limits<uint64_t>::max() / 2);
  EXPECT_FALSE(manager.allocateKernelBlocks());
  EXPECT_TRUE(manager.blocks().empty());
  manager.reset();
  EXPECT_FALSE(manager.hasFreeBlocks());
}

// reset lists held blocks as free again. A second reset in a row leaves the count at 2, not 4, so
// no block is listed twice.
TEST(NativeMemoryManagerTest, ResetMakesEveryPoolBlockFreeAgain) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("k", 64);
  manager.addKernelRequirement("k", 64);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  manager.reset();
  auto a = manager.acquireBlock(64);
  auto b = manager.acquireBlock(64);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(manager.hasFreeBlocks());
  manager.reset();  // held blocks are free again
  EXPECT_EQ(manager.freeBlockCount(), 2u);
  manager.reset();
  EXPECT_EQ(manager.freeBlockCount(), 2u);
  manager.deallocateAll();
}

// A second allocateKernelBlocks reports false, yet the first block stays and another is added, two
// in all; deallocateAll releases both.
TEST(NativeMemoryManagerTest, SecondAllocationAppendsAndFails) {
  NativeMemoryManager manager;
  manager.addKernelRequirement("k", 8);
  ASSERT_TRUE(manager.allocateKernelBlocks());
  EXPECT_FALSE(manager.allocateKernelBlocks());
  EXPECT_EQ(manager.blocks().size(), 2u);
  manager.deallocateAll();
}

}  // namespace
}  // namespace ume::cpu::test
