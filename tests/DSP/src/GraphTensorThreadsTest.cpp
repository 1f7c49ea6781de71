// Graph tensors and graph handles from several threads at once: the graph's
// name registry, tensor maps and the graph-handle registry each hold their
// own lock.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraphApi.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/TensorEntries.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

// Four threads with 25 tensors each give the 100 distinct tensor ids the first test expects.
constexpr int kThreads = 4;
constexpr int kTensorsEach = 25;

// A context registered in the context registry, holding one graph named "g"; the destructor drops
// the context's graph handles before the context itself, the reverse of how they were set up.
struct RegisteredGraph {
  RegisteredGraph() {
    context = std::make_shared<DspContext>(std::vector<ContextConfigEntry>{});
    context->assignContextId();
    contextHandle = registerDspContext(context);
    // The graph is made with a graph context built on the context's raw pointer, while the shared
    // pointer in this struct keeps the context alive.
    graph = createDspGraph("g", createGraphContext(context.get()));
    context->addGraph(graph);
  }
  ~RegisteredGraph() {
    unregisterContextGraphs(contextHandle);
    unregisterDspContext(contextHandle);
  }
  std::shared_ptr<DspContext> context;
  uint64_t contextHandle = 0;
  IDspGraph* graph = nullptr;
};

TEST(GraphTensorThreadsTest, TensorsOfOneGraphFromSeveralThreads) {
  RegisteredGraph shared;
  // Registered once before the threads start, so every later registration of the same graph from a
  // thread can be compared against this handle.
  const uint64_t handle = registerGraphHandle(shared.contextHandle, shared.context, shared.graph);
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTensorsEach; ++i) {
        // Names such as "t2_17" differ across threads and rounds, so no two creations collide in
        // the graph's name registry.
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        uint32_t dims[] = {4};
        Ume_Tensor_t tensor{};
        tensor.version = UME_TENSOR_VERSION_1;
        tensor.v1.name = name.c_str();
        tensor.v1.type = UME_TENSOR_TYPE_NATIVE;
        tensor.v1.dataType = UME_DATATYPE_FLOAT_32;
        tensor.v1.rank = 1;
        tensor.v1.dimensions = dims;
        tensor.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
        tensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
        // A second thread's registration of the same graph gets its handle.
        EXPECT_EQ(registerGraphHandle(shared.contextHandle, shared.context, shared.graph), handle);
        // The call writes the new tensor's id back into tensor.v1.id, which the next line reads;
        // each thread appends only to its own vector, so ids needs no lock.
        EXPECT_EQ(api::tensorCreateGraphTensor(handle, &tensor), UME_SUCCESS);
        ids[t].push_back(tensor.v1.id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A set of all ids: 100 distinct entries show that no two concurrent creations got the same id,
  // and the lookup shows that each id is reachable through the graph.
  std::set<uint32_t> distinct;
  for (const auto& list : ids) {
    for (uint32_t id : list) {
      distinct.insert(id);
      EXPECT_NE(shared.graph->getTensor(id), nullptr) << id;
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads * kTensorsEach});
}

TEST(GraphTensorThreadsTest, HandlesOfSeveralContextsComeAndGo) {
  // The count is taken first, so the check at the end tests only that this test leaves no handle
  // behind, whatever was registered before.
  const size_t before = registeredGraphHandleCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 20; ++round) {
        // Each round builds and registers a fresh context; it is unregistered again when the
        // object goes out of scope at the end of the round.
        RegisteredGraph own;
        const uint64_t handle = registerGraphHandle(own.contextHandle, own.context, own.graph);
        const GraphRef found = lookupGraphHandle(handle);
        EXPECT_EQ(found.graph, own.graph);
        // Unregistering the context's graphs must also take out the handle registered just above,
        // which the empty lookup on the next line confirms.
        unregisterContextGraphs(own.contextHandle);
        EXPECT_FALSE(lookupGraphHandle(handle)) << "gone with its context";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(registeredGraphHandleCount(), before);
}

}  // namespace
}  // namespace ume::dsp
