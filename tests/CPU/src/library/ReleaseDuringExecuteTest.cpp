// The application frees a context or its backend on one thread while
// another thread runs a graph of it: the free waits for the run, which
// answers its own output, and every later use of the graph is refused.
// The run is held in flight by the graph's own per-node callback, so the
// order is set by the test and not by timing.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "CPU/src/UmeCpuGraphConfig.h"
#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// Holds the run inside its first node's callback, once armed, until the
// free has been issued.
struct RunGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool inFlight = false;
  bool freeIssued = false;
  // Set right before the callback lets the run go on.
  std::atomic<bool> callbackDone{false};

  void waitFor(bool& flag) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return flag; });
  }
  void set(bool& flag) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      flag = true;
    }
    changed.notify_all();
  }
};

Ume_ErrorHandle_t holdRun(const Ume_OpConfig_t*, void* userData) {
  auto* gate = static_cast<RunGate*>(userData);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (!gate->armed) return UME_SUCCESS;
  }
  gate->set(gate->inFlight);
  gate->waitFor(gate->freeIssued);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->armed = false;
  }
  gate->callbackDone = true;
  return UME_SUCCESS;
}

enum class Free { Context, Backend };

struct FreeCase {
  const char* label;
  Free free;
};

class ReleaseDuringExecuteTest : public LoadedLibraryTest, public ::testing::WithParamInterface<FreeCase> {
protected:
  static constexpr uint32_t kElements = 64 * 64 * 8;

  // in (a context tensor) -> Relu -> Relu -> Relu -> out, with the gate's
  // node callback: a run held at its first node still has two to go.
  void build() {
    ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    custom = {UME_CPU_GRAPH_MODE_NODE_CALLBACK, &gate, holdRun};
    UmeGraph_Config_t entry{};
    entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    entry.customConfig = &custom;
    const UmeGraph_Config_t* config[] = {&entry, nullptr};
    ASSERT_EQ(api.graphCreate(context, "relu", config, &graph), UME_SUCCESS);
    input = floatTensor("in", UME_TENSOR_TYPE_APP_WRITE, dims, 4);
    ASSERT_EQ(api.tensorCreateContextTensor(context, &input), UME_SUCCESS);
    output = floatTensor("out", UME_TENSOR_TYPE_APP_READ, dims, 4);
    ASSERT_EQ(api.tensorCreateGraphTensor(graph, &output), UME_SUCCESS);
    Ume_Tensor_t between[2] = {floatTensor("n1", UME_TENSOR_TYPE_NATIVE, dims, 4),
                               floatTensor("n2", UME_TENSOR_TYPE_NATIVE, dims, 4)};
    for (Ume_Tensor_t& tensor : between) ASSERT_EQ(api.tensorCreateGraphTensor(graph, &tensor), UME_SUCCESS);
    const char* names[] = {"relu1", "relu2", "relu3"};
    Ume_Tensor_t* chain[] = {&input, &between[0], &between[1], &output};
    for (int node = 0; node < 3; ++node) {
      Ume_OpConfig_t relu{};
      relu.version = UME_OPCONFIG_VERSION_1;
      relu.v1 = {names[node], UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, chain[node], 1, chain[node + 1]};
      ASSERT_EQ(api.graphAddNode(graph, relu), UME_SUCCESS);
    }
    ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);
    in.resize(kElements);
    for (uint32_t i = 0; i < kElements; ++i) in[i] = static_cast<float>(static_cast<int>(i % 17) - 8);
  }

  // One execute into `out`, poisoned first.
  Ume_ErrorHandle_t execute(std::vector<float>& out) {
    out.assign(kElements, -1.0f);
    Ume_Tensor_t inBinding = input;
    inBinding.v1.clientBuf = {in.data(), kElements * sizeof(float)};
    Ume_Tensor_t outBinding = output;
    outBinding.v1.clientBuf = {out.data(), kElements * sizeof(float)};
    return api.graphExecute(graph, &inBinding, 1, &outBinding, 1, 0, 0);
  }

  // Elements of `out` that are not relu(in).
  int wrongElements(const std::vector<float>& out) const {
    int wrong = 0;
    for (uint32_t i = 0; i < kElements; ++i) wrong += out[i] != (in[i] > 0.0f ? in[i] : 0.0f) ? 1 : 0;
    return wrong;
  }

public:
  // Public for the callback that frees from inside a run.
  Ume_ErrorHandle_t freeIt(Free what) {
    if (what == Free::Context) return api.contextFree(context, 0);
    const Ume_ErrorHandle_t status = api.backendFree(backend);
    if (status == UME_SUCCESS) backend = 0;
    return status;
  }

protected:
  void TearDown() override {
    if (backend != 0) {
      EXPECT_EQ(api.backendFree(backend), UME_SUCCESS);
    }
  }

  RunGate gate;
  UmeCpuGraph_CustomConfig_t custom{};
  uint32_t dims[4] = {1, 64, 64, 8};
  Ume_Tensor_t input{};
  Ume_Tensor_t output{};
  std::vector<float> in;
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
};

// Each round builds the graph anew and holds one run while freeing.
TEST_P(ReleaseDuringExecuteTest, FreeWaitsForTheRunInFlight) {
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    gate.inFlight = false;
    gate.freeIssued = false;
    gate.callbackDone = false;
    ASSERT_NO_FATAL_FAILURE(build());
    std::vector<float> out;
    ASSERT_EQ(execute(out), UME_SUCCESS);
    ASSERT_EQ(wrongElements(out), 0);

    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.armed = true;
    }
    Ume_ErrorHandle_t executed = 0xFFFF;
    std::vector<float> heldOut;
    std::thread run([&] { executed = execute(heldOut); });
    gate.waitFor(gate.inFlight);

    Ume_ErrorHandle_t freed = 0xFFFF;
    bool runWasDone = false;
    std::thread release([&] {
      gate.set(gate.freeIssued);
      freed = freeIt(GetParam().free);
      runWasDone = gate.callbackDone;
    });
    run.join();
    release.join();

    EXPECT_EQ(executed, UME_SUCCESS);
    EXPECT_EQ(wrongElements(heldOut), 0);
    EXPECT_EQ(freed, UME_SUCCESS);
    EXPECT_TRUE(runWasDone) << "the free returned while the run was still inside its node";
    if (backend != 0) {
      ASSERT_EQ(freeIt(Free::Backend), UME_SUCCESS);
    }
  }
}

TEST_P(ReleaseDuringExecuteTest, EveryUseAfterTheFreeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(build());
  ASSERT_EQ(freeIt(GetParam().free), UME_SUCCESS);

  std::vector<float> out;
  EXPECT_EQ(execute(out), UME_GRAPH_ERROR_INVALID_HANDLE);
  EXPECT_EQ(wrongElements(out), static_cast<int>(kElements)) << "nothing is written";
  EXPECT_EQ(api.graphFinalize(graph, 0, 0), UME_GRAPH_ERROR_INVALID_HANDLE);
  Ume_Tensor_t late = floatTensor("late", UME_TENSOR_TYPE_APP_READ, dims, 4);
  EXPECT_EQ(api.tensorCreateGraphTensor(graph, &late), UME_TENSOR_ERROR_INVALID_HANDLE);
  Ume_OpConfig_t relu{};
  relu.version = UME_OPCONFIG_VERSION_1;
  relu.v1 = {"again", UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, &input, 1, &output};
  EXPECT_EQ(api.graphAddNode(graph, relu), UME_GRAPH_ERROR_INVALID_HANDLE);
}

// A free from inside a run of the context's own graph could only wait for
// itself: it is refused, and the run completes.
TEST_P(ReleaseDuringExecuteTest, FreeFromInsideTheRunIsRefused) {
  ASSERT_NO_FATAL_FAILURE(build());
  struct Inside {
    ReleaseDuringExecuteTest* test;
    bool armed = true;
    Ume_ErrorHandle_t freed = 0xFFFF;
  } inside{this};
  UmeCpuGraph_CustomConfig_t freeing{UME_CPU_GRAPH_MODE_NODE_CALLBACK, &inside,
                                     [](const Ume_OpConfig_t*, void* userData) -> Ume_ErrorHandle_t {
                                       auto* state = static_cast<Inside*>(userData);
                                       if (state->armed)
                                         state->freed = state->test->freeIt(state->test->GetParam().free);
                                       return UME_SUCCESS;
                                     }};
  UmeGraph_Config_t entry{};
  entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  entry.customConfig = &freeing;
  const UmeGraph_Config_t* config[] = {&entry, nullptr};
  ASSERT_EQ(api.graphSetConfig(graph, config), UME_SUCCESS);

  std::vector<float> out;
  EXPECT_EQ(execute(out), UME_SUCCESS);
  EXPECT_EQ(wrongElements(out), 0);
  EXPECT_EQ(inside.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  // Nothing was released: the graph still runs, and the free succeeds now.
  inside.armed = false;
  EXPECT_EQ(execute(out), UME_SUCCESS);
  EXPECT_EQ(wrongElements(out), 0);
  EXPECT_EQ(freeIt(GetParam().free), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Frees, ReleaseDuringExecuteTest,
                         ::testing::Values(FreeCase{"ContextFree", Free::Context},
                                           FreeCase{"BackendFree", Free::Backend}),
                         [](const ::testing::TestParamInfo<FreeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test
