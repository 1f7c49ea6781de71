// A context's binary built on one thread while other threads add graphs and
// context tensors to the context and a graph create fails and takes its
// graph back out, on the simulated signal processor. The build describes
// the context as it was when it began: it answers the size of that
// context, neither crashing nor misreading, and a build made after covers
// what was added. The threads are ordered by the simulator's pause; a
// watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraphApi.hpp"
#include "DSP/src/DspGraphContext.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/Serializer.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeError.h"
#include "support/Meeting.hpp"
#include "support/Watchdog.hpp"

namespace ume::dsp {
namespace {

using test::ReluGraph;
using ::ume::test::Meeting;
using ::ume::test::Watchdog;

const std::vector<uint8_t> kScripted = {9, 8, 7, 6};

struct PauseCase {
  const char* label;
  // The request the build is held at: the first of its tag.
  FlatDataTag tag;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.label; }

class ContextBinaryWhileGraphsChangeThreadsSimTest : public ::testing::TestWithParam<PauseCase> {
protected:
  void SetUp() override { ASSERT_EQ(t.backendCreate(0, nullptr, &m_backend), UME_SUCCESS); }
  void TearDown() override {
    EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u);
  }

  // A context with the finalized relu graphs "a" and "b".
  void build(Ume_ContextHandle_t& context, ReluGraph& a, ReluGraph& b) {
    ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(a.build(t, context, "a"));
    ASSERT_NO_FATAL_FAILURE(b.build(t, context, "b"));
    ASSERT_EQ(t.graphFinalize(a.handle, 0, 0), UME_SUCCESS);
    ASSERT_EQ(t.graphFinalize(b.handle, 0, 0), UME_SUCCESS);
  }

  test::SimEnvironmentGuard m_sim{DSPSIM_EXECUTE_SCRIPTED};
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  Ume_BackendHandle_t m_backend = 0;
};

TEST_P(ContextBinaryWhileGraphsChangeThreadsSimTest, BuildsTheContextAsItWasWhenItBegan) {
  // A twin of the context as the build begins it: the size to answer.
  Ume_ContextHandle_t twin = 0;
  ReluGraph twinA, twinB;
  ASSERT_NO_FATAL_FAILURE(build(twin, twinA, twinB));
  Ume_ContextBinarySize_t expected = 0;
  ASSERT_EQ(t.contextGetBinarySize(twin, &expected), UME_SUCCESS);
  ASSERT_GT(expected, 0u);

  Ume_ContextHandle_t context = 0;
  ReluGraph a, b;
  ASSERT_NO_FATAL_FAILURE(build(context, a, b));
  const std::shared_ptr<DspContext> dspContext = lookupDspContext(context);
  ASSERT_TRUE(dspContext);

  ReluGraph late;
  test::ApiTensor shared{UME_TENSOR_TYPE_APP_READWRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  shared.v1().name = "shared";
  shared.scaleOffset(0.5f, 0);
  std::atomic<Ume_ErrorHandle_t> measured{0xFFFF};
  Ume_ContextBinarySize_t size = 0;
  {
    const Watchdog watchdog(std::string("a context binary built while graphs change, held at ") + GetParam().label);
    DspSim_armPause(DSPSIM_MATCH_TAG, static_cast<uint32_t>(GetParam().tag));
    std::thread builder([&] { measured = t.contextGetBinarySize(context, &size); });
    ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
    // While the build is held on graph "a": a graph whose name sorts after
    // the walked ones, finalized; a context tensor; a graph create that
    // fails. The removal may have to wait for the build to end.
    ASSERT_NO_FATAL_FAILURE(late.build(t, context, "z"));
    EXPECT_EQ(t.graphFinalize(late.handle, 0, 0), UME_SUCCESS);
    EXPECT_EQ(t.tensorCreateContextTensor(context, &shared.get()), UME_SUCCESS);
    Meeting added(2);
    std::thread failing([&] {
      std::unique_ptr<IDspGraph> made(createDspGraph("y", createGraphContext(dspContext.get())));
      const bool joined = made && dspContext->addGraph(made.get()) == 0;
      if (joined) made.release();
      added.arriveAndWait();
      if (joined) dspContext->removeGraph("y");
    });
    added.arriveAndWait();
    DspSim_releasePause();
    builder.join();
    failing.join();
  }
  EXPECT_EQ(measured.load(), UME_SUCCESS);
  EXPECT_EQ(size, expected) << "the build covers the graphs it began with";
  EXPECT_EQ(dspContext->getGraphByName("y"), nullptr) << "the failed create's graph went";
  EXPECT_EQ(dspContext->getGraphCount(), 3u);

  // That binary no longer describes the context; a new one covers "z" and
  // the context tensor.
  std::vector<uint8_t> binary(expected);
  Ume_ContextBinarySize_t written = 0;
  EXPECT_EQ(t.contextGetBinary(context, binary.data(), binary.size(), &written),
            static_cast<Ume_ErrorHandle_t>(kSerializerNothingToGive));
  Ume_ContextBinarySize_t fresh = 0;
  ASSERT_EQ(t.contextGetBinarySize(context, &fresh), UME_SUCCESS);
  ASSERT_GT(fresh, expected);
  binary.assign(fresh, 0);
  ASSERT_EQ(t.contextGetBinary(context, binary.data(), binary.size(), &written), UME_SUCCESS);
  EXPECT_EQ(written, fresh);
  Serializer read;
  ASSERT_EQ(read.deSerialize(binary.data(), written), 0u);
  const UmeSystemContext_BinaryInfo_t* info = nullptr;
  ASSERT_EQ(read.getContextBinaryInfo(&info), 0u);
  const UmeSystemContext_BinaryInfoV1_t& v1 = info->contextBinaryInfoV1;
  std::set<std::string> names;
  for (uint32_t i = 0; i < v1.numGraphs; ++i) names.insert(v1.graphs[i].graphInfoV1.graphName);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "z"}));
  EXPECT_EQ(v1.numContextTensors, 1u);

  // Every graph still runs.
  for (ReluGraph* graph : {&a, &b, &late}) {
    EXPECT_EQ(graph->execute(t, kScripted), UME_SUCCESS);
    EXPECT_EQ(graph->lastOutput, kScripted);
  }
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(twin, 0), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(HeldAt, ContextBinaryWhileGraphsChangeThreadsSimTest,
                         ::testing::Values(PauseCase{"MeasuringPass", FlatDataTag::GraphBinarySizeRequest},
                                           PauseCase{"WritingPass", FlatDataTag::GraphBinaryRequest}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::dsp
