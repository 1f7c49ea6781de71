// A graph's contents on the host: connection checks, graph inputs and
// outputs in first-use and creation order, context tensors, op names; and
// the context that owns graphs and context tensors.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraphApi.hpp"
#include "DSP/src/DspGraphContext.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

// Makes a float 32 tensor of shape {1, 4} with the given id and kind; the caller owns it until a
// graph or context takes it.
IDspTensor* tensor(uint32_t id, uint32_t type) {
  const uint32_t dims[] = {1, 4};
  return createDspTensor(type, id, 0, UME_DATATYPE_FLOAT_32, 0, 0, 0, nullptr, 0, dims, 2, 0);
}

IDspOp* op(const std::string& name, std::vector<IDspTensor*> in, std::vector<IDspTensor*> out, uint64_t id) {
  IDspOp* made = createDspOp(name, "Relu", "oru.nexo", in, out, {});
  made->setId(id);
  return made;
}

class DspGraphContextTest : public ::testing::Test {
protected:
  DspContext context{{}};
  // The graph is built over this context, so tensors the context holds are visible to the graph.
  std::unique_ptr<IDspGraphContext> graph{createGraphContext(&context)};

  IDspTensor* add(uint32_t id, uint32_t type) {
    IDspTensor* t = tensor(id, type);
    EXPECT_EQ(graph->addTensor(t), 0u);
    return t;
  }
  // Checks and adds as the graph entry does; true when accepted.
  bool addOp(IDspOp* candidate) {
    if (graph->checkOpConnection(candidate) != 0) {
      // A refused op was not taken by the graph, so it is freed here.
      delete candidate;
      return false;
    }
    return graph->addOpConnections(candidate) == 0;
  }
};

TEST_F(DspGraphContextTest, NativeInputMustBeProducedFirst) {
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  IDspTensor* x = add(1, kDspTensorAppWrite);
  IDspTensor* mid = add(2, kDspTensorNative);
  IDspTensor* y = add(3, kDspTensorAppRead);
  // The native tensor has no producer yet, so its consumer is refused and no op is kept.
  EXPECT_FALSE(addOp(op("consumer", {mid}, {y}, 0)));
  ASSERT_EQ(test::LogCapture::texts().size(), 1u);
  // The message names 2, the id of the unproduced tensor, not the op id 0.
  EXPECT_EQ(test::LogCapture::texts()[0], "UmeDsp <E> Fail to find op connection for op 2\n");
  EXPECT_TRUE(graph->getOps().empty());
  EXPECT_TRUE(addOp(op("producer", {x}, {mid}, 0)));
  // With the producer in place, the same consumer is accepted; the native tensor appears neither
  // among the inputs nor among the outputs.
  EXPECT_TRUE(addOp(op("consumer", {mid}, {y}, 1)));
  EXPECT_EQ(graph->getTensors().size(), 3u);
  EXPECT_EQ(graph->getInputTensors(), (std::vector<IDspTensor*>{x}));
  EXPECT_EQ(graph->getOutputTensors(), (std::vector<IDspTensor*>{y}));
}

TEST_F(DspGraphContextTest, InputsInFirstUseOrderSortedInputsInCreationOrder) {
  IDspTensor* a = add(10, kDspTensorAppWrite);
  IDspTensor* b = add(11, kDspTensorAppWrite);
  IDspTensor* c = add(12, kDspTensorAppWrite);
  IDspTensor* out = add(13, kDspTensorAppRead);
  ASSERT_TRUE(addOp(op("first", {c, a}, {out}, 0)));
  ASSERT_TRUE(addOp(op("second", {b, c}, {out}, 1)));
  EXPECT_EQ(graph->getInputTensors(), (std::vector<IDspTensor*>{c, a, b})) << "each input once, first use first";
  // Sorted inputs follow a, b, c, which is both their creation order and their id order,
  // regardless of first use.
  EXPECT_EQ(graph->getSortedInputs(), (std::vector<IDspTensor*>{a, b, c}));
  EXPECT_EQ(graph->getOutputTensors(), (std::vector<IDspTensor*>{out}));
}

TEST_F(DspGraphContextTest, ContextTensorsAreKnownNotOwnedAndSortFirst) {
  IDspTensor* shared = tensor(50, kDspTensorAppWrite);
  ASSERT_EQ(context.addContextTensor(shared), 0u);
  IDspTensor* own = add(51, kDspTensorAppWrite);
  IDspTensor* out = add(52, kDspTensorAppRead);
  IDspTensor* stranger = tensor(53, kDspTensorAppWrite);  // in neither graph nor context
  // The op is accepted although stranger is known to neither graph nor context; it is simply left
  // out of the inputs.
  ASSERT_TRUE(addOp(op("op", {own, shared, stranger}, {out}, 0)));
  EXPECT_EQ(graph->getInputTensors(), (std::vector<IDspTensor*>{own, shared}));
  // The context tensor, 50, comes before the graph's own 51 among the sorted inputs.
  EXPECT_EQ(graph->getSortedInputs(), (std::vector<IDspTensor*>{shared, own}));
  EXPECT_EQ(graph->getTensors().count(stranger), 0u);
  // Lookup by id finds both the graph's own tensors and the context's, and returns null for an
  // unknown id.
  EXPECT_EQ(graph->getTensor(50), shared);
  EXPECT_EQ(graph->getTensor(51), own);
  EXPECT_EQ(graph->getTensor(99), nullptr);
  graph.reset();  // frees the graph's own tensors only
  EXPECT_EQ(context.getContextTensor(50), shared);
  delete stranger;
}

TEST_F(DspGraphContextTest, DuplicateIdsAndOpNames) {
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  IDspTensor* x = add(7, kDspTensorAppWrite);
  std::unique_ptr<IDspTensor> again(tensor(7, kDspTensorNative));
  // A repeated id is refused with 0xFFFFFFFF and the first tensor stays under it. The refused
  // tensor remains the unique_ptr's.
  EXPECT_EQ(graph->addTensor(again.get()), 0xFFFFFFFFu);
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> Tensor with id 7 already exist in graph context\n");
  EXPECT_EQ(graph->getTensor(7), x);
  IDspTensor* y = add(8, kDspTensorAppRead);
  ASSERT_TRUE(addOp(op("same", {x}, {y}, 0)));
  // Op names may repeat, since the name map is keyed by op id.
  ASSERT_TRUE(addOp(op("same", {x}, {y}, 1)));
  EXPECT_EQ(graph->getOpNames(), (OpNameMap{{0, "same"}, {1, "same"}}));
  // x feeds both ops but is listed as an input once.
  EXPECT_EQ(graph->getInputTensors().size(), 1u);
}

TEST(DspContextTest, IdsGrowAcrossFreedContexts) {
  auto first = std::make_shared<DspContext>(std::vector<ContextConfigEntry>{});
  first->assignContextId();
  // Registering yields a handle through which lookup returns the same shared context until it is
  // unregistered.
  const uint64_t handle = registerDspContext(first);
  EXPECT_EQ(lookupDspContext(handle), first);
  const uint32_t firstId = first->getContextId();
  unregisterDspContext(handle);
  EXPECT_EQ(lookupDspContext(handle), nullptr);
  first.reset();
  DspContext second({});
  second.assignContextId();
  // Ids keep growing: a context made after the first was freed gets the next id, not a reused one.
  EXPECT_EQ(second.getContextId(), firstId + 1);
}

// An empty graph of no context, known by its name.
class NamedGraph : public DspGraphApi {
public:
  explicit NamedGraph(std::string name) : DspGraphApi(createGraphContext(nullptr), std::move(name)) {}
};

TEST(DspContextTest, GraphsAndTensorsByKeyFirstOneKept) {
  test::LogCapture log;
  DspContext context({{1, 2, 3}});
  auto* first = new NamedGraph("g");
  ASSERT_EQ(context.addGraph(first), 0u);
  std::unique_ptr<NamedGraph> second(new NamedGraph("g"));
  // A second graph of the same name is refused and the first is kept.
  EXPECT_EQ(context.addGraph(second.get()), 0xFFFFFFFFu);
  EXPECT_EQ(context.getGraphByName("g"), first);
  EXPECT_EQ(context.getGraphCount(), 1u);
  std::unique_ptr<IDspGraphContext> graph(createGraphContext(&context));
  // A graph created over this context reports context data 1 and the context's id.
  EXPECT_EQ(graph->getContextData(), 1u);
  EXPECT_EQ(graph->getContextId(), context.getContextId());
  context.removeGraph("g");
  context.removeGraph("unknown");
  EXPECT_EQ(context.getGraphCount(), 0u);

  ASSERT_EQ(context.addContextTensor(tensor(4, kDspTensorStatic)), 0u);
  std::unique_ptr<IDspTensor> duplicate(tensor(4, kDspTensorNative));
  // A duplicate context tensor id is refused and the first, static, tensor is kept.
  EXPECT_EQ(context.addContextTensor(duplicate.get()), 0xFFFFFFFFu);
  EXPECT_EQ(context.getContextTensorCount(), 1u);
  EXPECT_EQ(context.getContextTensor(4)->getType(), uint32_t{kDspTensorStatic});

  // An empty config update is refused, and the original single entry keeps its values.
  EXPECT_EQ(context.updateCustomConfig({}), 0xFFFFFFFFu);
  ASSERT_EQ(context.getCustomConfig().size(), 1u);
  EXPECT_EQ(context.getCustomConfig()[0].secondValue, 3u);
  EXPECT_EQ(context.getLoadConfigValue(), 2u);
}

// A graph whose finalize state and deinit status the test sets; it counts
// its deinits.
class ScriptedGraph : public NamedGraph {
public:
  // Reports the finalize state it was given; each deinitHeld call bumps the caller's counter and
  // returns the scripted status.
  ScriptedGraph(std::string name, bool finalized, uint32_t status, int* deinits)
      : NamedGraph(std::move(name)), m_finalized(finalized), m_status(status), m_deinits(deinits) {}
  bool isFinalized() const override { return m_finalized; }
  uint32_t deinitHeld(ProfileEventSink*) override {
    ++*m_deinits;
    return m_status;
  }

private:
  bool m_finalized;
  uint32_t m_status;
  int* m_deinits;
};

TEST(DspContextTest, TeardownWalksFinalizedGraphsInNameOrderUntilAFailure) {
  struct Case {
    const char* label;
    uint32_t failingStatus;
    uint32_t expected;
    const char* message;
  } cases[] = {
      {"all released", 0, 0, "UmeDsp <I> Successfully teardown context"},
      {"connection lost", kGraphConnectionLost, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, "UmeDsp <E> CONN Reset\n"},
      {"other failure", 3, UME_COMMON_ERROR_MEM_ALLOC, "UmeDsp <E> Fail to deinit graph b in context"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    int a = 0, b = 0, c2 = 0, unfinalized = 0;
    DspContext context({});
    context.assignContextId();
    // Graphs are added as c, a, b, aa but torn down in name order a, aa, b, c, with the
    // unfinalized aa skipped.
    ASSERT_EQ(context.addGraph(new ScriptedGraph("c", true, 0, &c2)), 0u);
    ASSERT_EQ(context.addGraph(new ScriptedGraph("a", true, 0, &a)), 0u);
    ASSERT_EQ(context.addGraph(new ScriptedGraph("b", true, c.failingStatus, &b)), 0u);
    ASSERT_EQ(context.addGraph(new ScriptedGraph("aa", false, 9, &unfinalized)), 0u);
    TeardownHold hold;
    ASSERT_EQ(context.holdForTeardown(hold), DspContext::HoldResult::Held) << c.label;
    // A failure at b stops the walk before c. Connection loss maps to
    // UME_COMMON_ERROR_SYSTEM_COMMUNICATION and any other status to UME_COMMON_ERROR_MEM_ALLOC.
    EXPECT_EQ(context.deinitGraphs(hold, 0), c.expected) << c.label;
    EXPECT_EQ(a, 1) << c.label;
    EXPECT_EQ(b, 1) << c.label;
    EXPECT_EQ(unfinalized, 0) << c.label << ": an unfinalized graph holds nothing remote";
    EXPECT_EQ(c2, c.failingStatus == 0 ? 1 : 0) << c.label << ": the first failure stops the walk";
    const auto texts = test::LogCapture::texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      // rfind at position 0 is a prefix test, so each expected message need only begin a logged
      // line.
      return t.rfind(c.message, 0) == 0;
    })) << c.label;
  }
}

}  // namespace
}  // namespace ume::dsp
