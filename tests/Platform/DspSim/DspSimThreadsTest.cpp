// Concurrent invokes: several transports and threads share the domain,
// finalize, execute and deinit their own graphs and allocate shared memory.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DspSim/support/StubHarness.hpp"
#include "common/interfaces/DspRpc/zdsprpc.h"

namespace ume::dspsim::test {
namespace {

class DspSimThreadsTest : public StubHarness {};

// The shared graph is finalized through the fixture's transport before any thread starts. The
// scripted 16 bytes (four floats) for tensor 2 serve every execute below.
TEST_F(DspSimThreadsTest, ConcurrentInvokesAreSafe) {
  initBackend();
  const std::vector<float> scripted = {4, 3, 2, 1};
  ASSERT_EQ(DspSim_scriptOutput(2, floatBytes(scripted).data(), 16), 0);
  Bytes response = finalizeResponse(0, 0);
  ASSERT_EQ(run(graphRecord(copyGraph("shared")), &response).status, 0u);

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread opens its own transport and writes only its own failures slot, so the threads
    // never share a counter.
    threads.emplace_back([&, t] {
      std::unique_ptr<IDspTransport> own = openTransport();
      const std::string name = "graph" + std::to_string(t);
      auto call = [&](IDspTransport& via, Bytes input, Bytes* inout, Bytes* output) {
        // This sentinel is only kept if the run fails to write a status. A failed transport call
        // maps to 0xFFFF, so it counts as a failure just as a nonzero status does.
        uint32_t status = 0x7FFFFFFF;
        const uint32_t result =
            via.run(input.data(), static_cast<uint32_t>(input.size()), inout ? inout->data() : nullptr,
                    inout ? static_cast<uint32_t>(inout->size()) : 0, output ? output->data() : nullptr,
                    output ? static_cast<uint32_t>(output->size()) : 0, &status, nullptr);
        return result == 0 ? status : 0xFFFFu;
      };
      for (int round = 0; round < kRounds; ++round) {
        // Even rounds use the thread's own transport and odd rounds the fixture's shared one.
        IDspTransport& via = round % 2 == 0 ? *own : *transport;
        Bytes finalizeReply = finalizeResponse(0, 1);
        failures[t] += call(via, graphRecord(copyGraph(name)), &finalizeReply, nullptr) != 0;
        // Both the thread's graph and the shared one must return the scripted floats, since the
        // script is keyed by tensor id, not by graph.
        for (const std::string& graph : {name, std::string("shared")}) {
          Bytes outputs = executeList({TensorSpec{2, 1, 0x232, {1, 4}}}, {});
          Bytes request = executeRequest(graph, 1, 1, 0, 1);
          failures[t] += call(via, executeList({TensorSpec{1, 2, 0x232, {1, 4}}}, {}), &request, &outputs) != 0;
          failures[t] += std::memcmp(outputs.data() + executeSlotOffset(outputs, 0), scripted.data(), 16) != 0;
        }
        Bytes deinitReply = deinitResponse(2, 0, 1);
        failures[t] += call(via, graphNameRequest(10, name, 1), &deinitReply, nullptr) != 0;
        void* block = shbuf_alloc(25, 1, 256);
        // A null block counts as one failure.
        failures[t] += block == nullptr;
        shbuf_free(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace ume::dspsim::test
