// The graph object against a transport the test scripts: finalize when
// profiling fails after the exchange, a
// skeleton message that fills its whole field, and the binary requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraphApi.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ErrorReportRecord.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/ExecuteLists.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "DSP/src/StubLoader.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeCommon.h"

namespace ume::dsp {
namespace {

using RunFn = std::function<uint32_t(const uint8_t* input, uint32_t inputSize, uint8_t* inOut, uint32_t inOutSize,
                                     uint32_t* status)>;

// Transport whose answer the test scripts. Each run counts the call, reports 5 microseconds when
// asked and hands the buffers to the scripted function, ignoring the two unnamed arguments.
class ScriptedTransport : public RecordTransport {
public:
  explicit ScriptedTransport(RunFn fn) : m_fn(std::move(fn)) {}
  uint32_t run(const void* input, uint32_t inputSize, void* inOut, uint32_t inOutSize, void*, uint32_t,
               uint32_t* status, uint64_t* micros) override {
    ++calls;
    if (micros != nullptr) *micros = 5;
    return m_fn(static_cast<const uint8_t*>(input), inputSize, static_cast<uint8_t*>(inOut), inOutSize, status);
  }
  int calls = 0;

private:
  RunFn m_fn;
};

// Exposes the execute buffers a finalized graph holds.
class InspectedGraph : public DspGraphApi {
public:
  using DspGraphApi::DspGraphApi;
  // Read-only views of the input list, output list and execute request that finalizing builds and
  // deinit releases.
  const RpcBuffer& inputList() const { return m_inputBuffer; }
  const RpcBuffer& outputList() const { return m_outputBuffer; }
  const RpcBuffer& request() const { return m_executeRequest; }
};

// Makes a float 32 raw tensor with the given kind, id and shape; the caller owns it until the
// graph takes it.
IDspTensor* makeTensor(uint32_t type, uint32_t id, std::vector<uint32_t> dims) {
  return createDspTensor(type, id, 0, UME_DATATYPE_FLOAT_32, 0, 0, 0, nullptr, 0, dims.data(),
                         static_cast<uint32_t>(dims.size()), UME_TENSORMEMTYPE_RAW);
}

class DspGraphApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts from the loaded stub library, initialized RPC memory, acquired error state
    // and a context with an id.
    ASSERT_EQ(loadRemoteFuncs(UME_DSP_LIBRARY_DIR "/libUmeDspV22Stub.so"), kStubLoaded);
    ASSERT_EQ(stubFunctions()->memory.rpcMemoryInit(), 2u);
    ASSERT_EQ(acquireErrorState(), 0u);
    m_context.assignContextId();
  }
  void TearDown() override {
    // The graph goes before the transport and memory are torn down, so its buffers are released
    // while RPC memory still exists. The outstanding-buffer check then expects none left.
    m_graph.reset();
    installRecordTransport(nullptr);
    releaseErrorState();
    stubFunctions()->memory.rpcMemoryDeinit();
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
  }
  // in (4 x f32) -> Relu -> out (4 x f32).
  InspectedGraph& build() {
    m_graph = std::make_unique<InspectedGraph>(createGraphContext(&m_context), "g");
    IDspTensor* in = makeTensor(kDspTensorAppWrite, 11, {4});
    IDspTensor* out = makeTensor(kDspTensorAppRead, 12, {4});
    EXPECT_EQ(m_graph->addTensor(in), 0u);
    EXPECT_EQ(m_graph->addTensor(out), 0u);
    // One Relu op joins input 11 to output 12, giving the graph exactly one input and one output.
    EXPECT_EQ(m_graph->addOp(createDspOp("relu", "Relu", "oru.nexo", {in}, {out}, {})), 0u);
    return *m_graph;
  }
  ScriptedTransport& transport(RunFn fn) {
    auto made = std::make_shared<ScriptedTransport>(std::move(fn));
    // Installing replaces the earlier transport, so later calls in the test go to the newest
    // script.
    installRecordTransport(made);
    return *made;
  }

  DspContext m_context{{}};
  std::unique_ptr<InspectedGraph> m_graph;
};

// Scripted answer of a skeleton that succeeds: status 0 and a transport result of success.
uint32_t answerOk(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t* status) {
  *status = 0;
  return kTransportOk;
}

TEST_F(DspGraphApiTest, ProfilingFailureAfterTheExchangeStillFillsTheExecuteBuffers) {
  InspectedGraph& graph = build();
  std::shared_ptr<DspProfile> profile;
  ASSERT_EQ(createDspProfile(1, &profile), 0u);
  ProfileEventSink sink;
  sink.profile = std::make_shared<DspProfileWrapper>();
  sink.profile->profile = profile;
  // The profile goes while the graph is on its way: recording the remote
  // time then fails, after the skeleton prepared the graph.
  transport([&sink](const uint8_t* input, uint32_t size, uint8_t* inOut, uint32_t inOutSize, uint32_t* status) {
    // Dropping the wrapper's profile inside the exchange makes only the later recording of the
    // remote time fail.
    sink.profile.reset();
    return answerOk(input, size, inOut, inOutSize, status);
  });
  // The result is the profiling error, yet the graph counts as finalized and all three execute
  // buffers are filled.
  EXPECT_EQ(graph.finalizeInit(&sink), uint32_t{kGraphProfilingFailed});
  EXPECT_TRUE(graph.isFinalized()) << "the skeleton holds the graph";
  ASSERT_TRUE(graph.inputList() && graph.outputList() && graph.request());
  const auto inputs = dspskel::decodeExecuteList(dspskel::ByteView(graph.inputList().data(), graph.inputList().size()));
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].id, 11u);
  const auto outputs =
      dspskel::decodeExecuteList(dspskel::ByteView(graph.outputList().data(), graph.outputList().size()));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].id, 12u);
  dspskel::GraphNameRequest names;
  // Checking the request fills names with the graph name and context id and returns its capacity.
  const uint32_t capacity =
      dspskel::checkExecuteRequest(dspskel::ByteView(graph.request().data(), graph.request().size()), &names);
  EXPECT_EQ(capacity, 4u) << "one op and three";
  EXPECT_EQ(names.name, "g");
  EXPECT_EQ(names.contextId, m_context.getContextId());
  removeDspProfile(profile.get());

  std::unique_ptr<IDspOp> late(createDspOp("late", "Relu", "oru.nexo", {}, {}, {}));
  // After finalizing, addOp refuses with kGraphFinalized and does not take the op, so the
  // unique_ptr still frees it.
  EXPECT_EQ(graph.addOp(late.get()), uint32_t{kGraphFinalized}) << "the op stays the caller's";
  EXPECT_EQ(graph.deinit(nullptr), 0u);
  EXPECT_FALSE(graph.isFinalized());
  EXPECT_FALSE(graph.inputList()) << "deinit releases the buffers";
}

TEST_F(DspGraphApiTest, SkeletonMessageIsCutToItsField) {
  InspectedGraph& graph = build();
  sharedThreadErrorState()->registerThread();
  transport([](const uint8_t*, uint32_t, uint8_t* inOut, uint32_t inOutSize, uint32_t* status) {
    // Finalize hands the transport an in-out buffer of exactly the finalize response size.
    EXPECT_EQ(inOutSize, kFinalizeResponseBytes);
    uint8_t* report = inOut + kResponseErrorReportOffset;
    const uint32_t present = 1;
    std::memcpy(report + kErrorReportPresentOffset, &present, 4);
    // No NUL in the whole field, and bytes after it that are not text.
    std::memset(report + kErrorReportTextOffset, 'm', kErrorReportTextBytes);
    std::memset(inOut + kResponseErrorReportOffset + kErrorReportRecordBytes, 'z', 8);
    *status = 3;
    return kTransportOk;
  });
  // The nonzero skeleton status 3 turns finalize into kGraphRemoteFailed and leaves the graph
  // unfinalized.
  EXPECT_EQ(graph.finalizeInit(nullptr), uint32_t{kGraphRemoteFailed});
  EXPECT_FALSE(graph.isFinalized());
  char message[kErrorMessageBytes];
  // Prefilling with 'q' makes a missing terminator or an uncopied byte visible.
  std::memset(message, 'q', sizeof message);
  ASSERT_EQ(sharedThreadErrorState()->takeMessage(message), 0u);
  EXPECT_EQ(std::strlen(message), kErrorReportTextBytes - 1) << "cut inside the field and terminated";
  EXPECT_EQ(std::string(message).find('z'), std::string::npos);
}

TEST_F(DspGraphApiTest, BinaryRequestsNeedAFinalizedGraphAndASuccessfulReply) {
  InspectedGraph& graph = build();
  ScriptedTransport& remote = transport(&answerOk);
  // Before finalizing there is no binary, so its size is 0.
  EXPECT_EQ(graph.getBinarySize(), 0u);
  std::vector<uint8_t> binary(32, 0xEE);
  EXPECT_EQ(graph.getBinary(binary.data(), 32), uint32_t{kGraphNotFinalized});
  // A zero-size request gives kGraphInternalFailure even on an unfinalized graph, so the size is
  // checked before the finalize state. Neither refusal reaches the transport.
  EXPECT_EQ(graph.getBinary(binary.data(), 0), uint32_t{kGraphInternalFailure});
  EXPECT_EQ(remote.calls, 0) << "nothing asked of the skeleton";
  ASSERT_EQ(graph.finalizeInit(nullptr), 0u);
  // The single transport call comes from the first finalize; the second is refused locally.
  EXPECT_EQ(graph.finalizeInit(nullptr), uint32_t{kGraphFinalized}) << "finalized once";
  EXPECT_EQ(remote.calls, 1);

  transport([](const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t* status) {
    *status = 1;
    return kTransportOk;
  });
  EXPECT_EQ(graph.getBinary(binary.data(), 32), uint32_t{kGraphRemoteFailed});
  EXPECT_EQ(binary, std::vector<uint8_t>(32, 0xEE)) << "a failed reply does not reach the caller's buffer";
  // A crashed transport maps to kGraphConnectionLost for both the binary request and deinit.
  transport([](const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*) { return kTransportCrashed; });
  EXPECT_EQ(graph.getBinary(binary.data(), 32), uint32_t{kGraphConnectionLost});
  EXPECT_EQ(graph.deinit(nullptr), uint32_t{kGraphConnectionLost});
  EXPECT_FALSE(graph.inputList()) << "a failed deinit still releases the buffers";
  // Once deinit has run, even after a failure, a further deinit reports kGraphNotInitialized.
  EXPECT_EQ(graph.deinit(nullptr), uint32_t{kGraphNotInitialized});
}

}  // namespace
}  // namespace ume::dsp
