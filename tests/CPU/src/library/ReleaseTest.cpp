// Freeing a backend frees everything made under it: graphs, their tensors,
// nodes (with the tensors nodes make for themselves), contexts and the
// backend, whatever the graph holds.
#include <dirent.h>

#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// Threads of this process. Every graph owns a thread pool, so a graph that
// is never destroyed keeps its threads.
int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return count;
}

// The thread count once it has dropped to `expected` (a joined thread may
// take a moment to leave the list), or the last count seen.
int threadCountSettlingAt(int expected) {
  int count = threadCount();
  for (int i = 0; i < 100 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadCount();
  }
  return count;
}

class ReleaseTest : public LoadedLibraryTest, public ::testing::WithParamInterface<const char*> {};

// A resize node keeps a size tensor of its own; with it writing a NATIVE
// tensor (read by a Relu), the graph holds the node by that tensor's id
// until the graph is destroyed. Nothing of it may outlive backendFree.
TEST_P(ReleaseTest, BackendFreeFreesAGraphWhoseNodeMadeATensor) {
  // ThreadSanitizer starts a thread of its own at the process's first
  // thread creation: let that happen before the count is taken.
  std::thread([] {}).join();
  const int before = threadCount();
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
  ASSERT_EQ(api.graphCreate(context, "resize", nullptr, &graph), UME_SUCCESS);
  ASSERT_GT(threadCount(), before) << "the graph's thread pool is what this test watches";

  uint32_t small[] = {1, 2, 2, 1};
  uint32_t large[] = {1, 4, 4, 1};
  Ume_Tensor_t input = floatTensor("in", UME_TENSOR_TYPE_APP_WRITE, small, 4);
  Ume_Tensor_t resized = floatTensor("resized", UME_TENSOR_TYPE_NATIVE, large, 4);
  Ume_Tensor_t output = floatTensor("out", UME_TENSOR_TYPE_APP_READ, large, 4);
  for (Ume_Tensor_t* t : {&input, &resized, &output}) ASSERT_EQ(api.tensorCreateGraphTensor(graph, t), UME_SUCCESS);
  Ume_OpConfig_t resize{};
  resize.version = UME_OPCONFIG_VERSION_1;
  resize.v1 = {"resize", "oru.nexo", GetParam(), 0, nullptr, 1, &input, 1, &resized};
  Ume_OpConfig_t relu{};
  relu.version = UME_OPCONFIG_VERSION_1;
  relu.v1 = {"relu", "oru.nexo", "Relu", 0, nullptr, 1, &resized, 1, &output};
  ASSERT_EQ(api.graphAddNode(graph, resize), UME_SUCCESS);
  ASSERT_EQ(api.graphAddNode(graph, relu), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);

  ASSERT_EQ(api.backendFree(backend), UME_SUCCESS);
  EXPECT_EQ(threadCountSettlingAt(before), before) << "the graph was never destroyed";
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable objects (see above)";
#endif
}

INSTANTIATE_TEST_SUITE_P(ResizeNodes, ReleaseTest, ::testing::Values("ResizeNearestNeighbor", "ResizeBilinear"));

}  // namespace
}  // namespace ume::test
