// The window parameter readers the convolution and pool classes and the
// XNNPACK choice share: which names each takes, where each value lands, and
// what they refuse. The one tensor-parameter reader underneath is covered
// through them.
#include "CPU/nodes/WindowParams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/src/TensorParam.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// Each test builds its parameters on this fixture's graph, so tensor ids are valid only within one
// test.
class WindowParamsTest : public ::testing::Test {
protected:
  // A tensor parameter over a new STATIC uint32 graph tensor of `values`.
  Ume_Param_t tensorParam(const char* name, std::vector<uint32_t> values) {
    // Moving a vector keeps its heap buffer, so stored.data() stays valid even when later pushes
    // reallocate m_values.
    m_values.push_back(std::move(values));
    std::vector<uint32_t>& stored = m_values.back();
    // Names run p1, p2 and on, so every tensor this fixture adds has its own name.
    TensorSpec spec{"p" + std::to_string(m_values.size()),
                    UME_TENSOR_TYPE_STATIC,
                    UME_DATATYPE_UINT_32,
                    {static_cast<uint32_t>(stored.size())}};
    spec.data = stored.data();
    spec.dataSize = static_cast<uint32_t>(stored.size() * sizeof(uint32_t));
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = name;
    param.tensorParam = idRecord(harness.addTensor(spec));
    return param;
  }

  // Needs no graph tensor, so it can be static; readers that want a tensor must refuse it.
  static Ume_Param_t scalarParam(const char* name, uint32_t value) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = name;
    param.scalarParam.dataType = UME_DATATYPE_UINT_32;
    param.scalarParam.uint32Value = value;
    return param;
  }

  // Before the harness: the graph's STATIC tensors point into these until it is gone.
  std::vector<std::vector<uint32_t>> m_values;
  GraphHarness harness;
};

TEST_F(WindowParamsTest, TensorParamWordsAreReadInBufferOrderOrNotAtAll) {
  const Ume_Param_t param = tensorParam("stride", {7, 9, 11});
  uint32_t values[3] = {1, 1, 1};
  // Three words from a three-word tensor are copied in buffer order, overwriting the 1s.
  EXPECT_TRUE(readTensorParamWords(harness.graphHandle, param, values, 3));
  EXPECT_EQ(values[0], 7u);
  EXPECT_EQ(values[1], 9u);
  EXPECT_EQ(values[2], 11u);

  struct Case {
    const char* label;
    Ume_Param_t param;
    size_t count;
  };
  Ume_Param_t unknown = param;
  // An id none of this fixture's tensors has.
  unknown.tensorParam = idRecord(0xFFFFFFF0u);
  const Case refused[] = {
      {"more words than the tensor holds", param, 4},
      {"a scalar parameter", scalarParam("stride", 3), 1},
      {"a tensor the graph does not know", unknown, 1},
  };
  for (const Case& c : refused) {
    uint32_t untouched[4] = {5, 5, 5, 5};
    EXPECT_FALSE(readTensorParamWords(harness.graphHandle, c.param, untouched, c.count)) << c.label;
    // Refusal writes nothing, not even the first word.
    EXPECT_EQ(untouched[0], 5u) << c.label;
  }
}

TEST_F(WindowParamsTest, ConvolutionParametersLandInTheirFields) {
  ConvWindow window;
  // Every optional flag is set, so each name below is accepted for the 2-D form.
  const uint32_t all = kAcceptsDilation | kAcceptsOutputPadding | kAcceptsGroup;
  ASSERT_EQ(readConvWindowParam(harness.graphHandle, tensorParam("stride", {2, 3}), 2, all, window), UME_SUCCESS);
  ASSERT_EQ(readConvWindowParam(harness.graphHandle, tensorParam("dilation", {4, 5}), 2, all, window), UME_SUCCESS);
  ASSERT_EQ(readConvWindowParam(harness.graphHandle, tensorParam("output_padding", {1, 0}), 2, all, window),
            UME_SUCCESS);
  // Pad words are the kernels' signed values: 0xFFFFFFFF is -1.
  ASSERT_EQ(readConvWindowParam(harness.graphHandle, tensorParam("pad_amount", {1, 2, 0xFFFFFFFFu, 4}), 2, all, window),
            UME_SUCCESS);
  // group is the one conv parameter read as a scalar; a tensor group is refused in the next test.
  ASSERT_EQ(readConvWindowParam(harness.graphHandle, scalarParam("group", 6), 2, all, window), UME_SUCCESS);
  EXPECT_EQ(window.stride[0], 2u);
  EXPECT_EQ(window.stride[1], 3u);
  EXPECT_EQ(window.stride[2], 1u);  // an axis the 2-D form does not have keeps its default
  EXPECT_EQ(window.dilation[0], 4u);
  EXPECT_EQ(window.dilation[1], 5u);
  EXPECT_EQ(window.outputPadding[0], 1u);
  // pad_amount takes two words per axis, four for 2-D, stored as signed values in the same order.
  EXPECT_EQ(window.pads[0], 1);
  EXPECT_EQ(window.pads[1], 2);
  EXPECT_EQ(window.pads[2], -1);
  EXPECT_EQ(window.pads[3], 4);
  EXPECT_EQ(window.group, 6u);
  // Any nonzero pad over the given axes makes anyPad true; a default window has none over 3 axes.
  EXPECT_TRUE(window.anyPad(2));
  EXPECT_FALSE(ConvWindow{}.anyPad(3));
}

TEST_F(WindowParamsTest, ConvolutionParametersAClassDoesNotTakeAreRefused) {
  struct Case {
    const char* label;
    Ume_Param_t param;
    uint32_t accepts;
  };
  // Each case breaks one rule: a name missing from the accepts mask, the wrong parameter kind, too
  // few words for the axes, or a name the conv reader does not know.
  const Case cases[] = {
      {"dilation where not accepted", tensorParam("dilation", {1, 1}), kAcceptsGroup},
      {"output_padding where not accepted", tensorParam("output_padding", {1, 1}), kAcceptsDilation},
      {"group where not accepted", scalarParam("group", 1), kAcceptsDilation},
      {"group given as a tensor", tensorParam("group", {1}), kAcceptsGroup},
      {"stride given as a scalar", scalarParam("stride", 1), kAcceptsGroup},
      {"stride shorter than the axes", tensorParam("stride", {1}), 0},
      {"an unknown name", tensorParam("filter_size", {1, 1}), kAcceptsDilation | kAcceptsGroup},
  };
  for (const Case& c : cases) {
    ConvWindow window;
    EXPECT_EQ(readConvWindowParam(harness.graphHandle, c.param, 2, c.accepts, window), UME_GRAPH_ERROR_INVALID_ARGUMENT)
        << c.label;
  }
}

TEST_F(WindowParamsTest, PoolParametersLandInTheirFieldsAndOthersAreRefused) {
  PoolWindow window;
  // The axis count sets how many words are read: filter_size fills three axes here, stride only
  // two.
  ASSERT_EQ(readPoolWindowParam(harness.graphHandle, tensorParam("filter_size", {3, 4, 5}), 3, window), UME_SUCCESS);
  ASSERT_EQ(readPoolWindowParam(harness.graphHandle, tensorParam("stride", {1, 2}), 2, window), UME_SUCCESS);
  ASSERT_EQ(readPoolWindowParam(harness.graphHandle, tensorParam("pad_amount", {1, 2, 3, 4}), 2, window), UME_SUCCESS);
  EXPECT_EQ((std::vector<uint32_t>{window.filter[0], window.filter[1], window.filter[2]}),
            (std::vector<uint32_t>{3, 4, 5}));
  // Unlike ConvWindow, where an unread stride axis stays 1, an unread pool axis stays 0, and the
  // last two pads stay 0.
  EXPECT_EQ((std::vector<uint32_t>{window.stride[0], window.stride[1], window.stride[2]}),
            (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ((std::vector<uint32_t>(window.pads, window.pads + 6)), (std::vector<uint32_t>{1, 2, 3, 4, 0, 0}));

  // Which names the pool reader takes, without reading a value; a null name gives false.
  EXPECT_TRUE(isPoolWindowParam("filter_size"));
  EXPECT_TRUE(isPoolWindowParam("pad_amount"));
  EXPECT_FALSE(isPoolWindowParam("rounding_mode"));
  EXPECT_FALSE(isPoolWindowParam(nullptr));
  // dilation is not a pool name, stride must be a tensor, and three pad words fall short of the
  // four that 2 axes need.
  const Ume_Param_t refused[] = {tensorParam("dilation", {1, 1}), scalarParam("stride", 1),
                                 tensorParam("pad_amount", {1, 2, 3})};
  for (const Ume_Param_t& param : refused) {
    EXPECT_EQ(readPoolWindowParam(harness.graphHandle, param, 2, window), UME_GRAPH_ERROR_INVALID_ARGUMENT)
        << param.name;
  }
}

}  // namespace
}  // namespace ume::cpu::test
