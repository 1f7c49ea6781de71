// The shape and layout node classes: what configure makes of the
// parameters, and the configs it refuses before anything reads past a
// parameter tensor or a dimension list (the core's accept-all support check
// stands in for validation).
#include "CPU/nodes/LayoutNodes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// The outputs {2, 2}, {2, 3}, {2, 3} are the pieces that the start positions 0, 2 and 5 cut from
// the axis of length 8: 2 - 0, 5 - 2 and 8 - 5.
TEST(LayoutNodes, SplitSizesFromTheStartPositions) {
  GraphHarness harness;
  const auto result = NodeConfig(harness)
                          .input({2, 8})
                          .output({2, 2})
                          .output({2, 3})
                          .output({2, 3})
                          .scalar("axis", UME_DATATYPE_UINT_32, 1)
                          .tensor("split_index", {3}, {0, 2, 5})
                          .create<UmeNode_TfSplit>("Split");
  ASSERT_EQ(result.status, UME_SUCCESS);
  // num_splits is the count of start positions in split_index, three here; the last piece runs to
  // the end of the axis.
  EXPECT_EQ(paramsOf<UmeNode_TfSplit>(result).num_splits, 3);
}

TEST(LayoutNodes, ParameterBlocks) {
  GraphHarness harness;
  // No shape parameter is given, so configure takes the target shape from the output tensor's
  // dimensions {6, 4}: two dimensions, 6 then 4.
  auto reshape = NodeConfig(harness).input({2, 3, 4}).output({6, 4}).create<UmeNode_TfReshape>("Reshape");
  ASSERT_EQ(reshape.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfReshape>(reshape).num_dimensions, 2);
  EXPECT_EQ(paramsOf<UmeNode_TfReshape>(reshape).shape[0], 6);
  EXPECT_EQ(paramsOf<UmeNode_TfReshape>(reshape).shape[1], 4);

  // The config has no axis parameter, and configure settles on 3: the last dimension of the rank-4
  // tensors, and the one where 2 + 2 makes 4.
  auto concat = NodeConfig(harness)
                    .input({1, 1, 1, 2})
                    .input({1, 1, 1, 2})
                    .output({1, 1, 1, 4})
                    .create<UmeNode_TfConcat>("Concat");
  ASSERT_EQ(concat.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfConcat>(concat).axis, 3);

  // Only start is given, so end comes out as the input's rank, 4. The output then holds dimensions
  // 1 to 3 of {2, 3, 4, 5}, which is three values.
  auto shape = NodeConfig(harness)
                   .input({2, 3, 4, 5})
                   .output({3}, UME_DATATYPE_UINT_32)
                   .scalar("start", UME_DATATYPE_UINT_32, 1)
                   .create<UmeNode_TfShape>("Shape");
  ASSERT_EQ(shape.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfShape>(shape).start, 1);
  EXPECT_EQ(paramsOf<UmeNode_TfShape>(shape).end, 4);
  // An end far past the rank gives the same parameters as leaving it out, so the output is still
  // three values.
  auto shapeTo1000 = NodeConfig(harness)
                         .input({2, 3, 4, 5})
                         .output({3}, UME_DATATYPE_UINT_32)
                         .scalar("start", UME_DATATYPE_UINT_32, 1)
                         .scalar("end", UME_DATATYPE_UINT_32, 1000)
                         .create<UmeNode_TfShape>("Shape");
  ASSERT_EQ(shapeTo1000.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfShape>(shapeTo1000).end, 4);  // 1000 stands for the rank

  // Unpacking axis 1 of {2, 3, 4} gives num = 3, the length of that axis; each output drops the
  // axis, leaving {2, 4}.
  auto unpack = NodeConfig(harness)
                    .input({2, 3, 4})
                    .output({2, 4})
                    .output({2, 4})
                    .output({2, 4})
                    .scalar("axis", UME_DATATYPE_UINT_32, 1)
                    .create<UmeNode_TfUnPack>("UnPack");
  ASSERT_EQ(unpack.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfUnPack>(unpack).num, 3);

  // values_count counts the inputs; three {2} tensors stacked on a new axis 0 make {3, 2}.
  auto pack = NodeConfig(harness)
                  .input({2})
                  .input({2})
                  .input({2})
                  .output({3, 2})
                  .scalar("axis", UME_DATATYPE_UINT_32, 0)
                  .create<UmeNode_TfPack>("Pack");
  ASSERT_EQ(pack.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfPack>(pack).values_count, 3);

  // pad_amount is one before and after pair per dimension: 2 + 1 + 1 = 4 and 3 + 1 + 1 = 5. The
  // scheme scalar is kept as given.
  auto pad = NodeConfig(harness)
                 .input({2, 3})
                 .output({4, 5})
                 .tensor("pad_amount", {2, 2}, {1, 1, 1, 1})
                 .scalar("scheme", UME_DATATYPE_UINT_32, 2)
                 .create<UmeNode_TfPad>("Pad");
  ASSERT_EQ(pad.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfPad>(pad).scheme, 2);
}

// Each case builds its config on whatever harness it is handed, so the loop can give each case a
// fresh graph.
struct Refusal {
  const char* label;
  std::function<util::Return<std::shared_ptr<IUmeNode>>(GraphHarness&)> create;
};

TEST(LayoutNodes, RefusedBeforeAnythingIsReadOutOfBounds) {
  const Refusal refusals[] = {
      {"split start positions not increasing",
       [](GraphHarness& h) {
         // Start positions 5 then 2 go backwards, which would make the first piece's size
         // negative.
         return NodeConfig(h)
             .input({8})
             .output({5})
             .output({3})
             .scalar("axis", UME_DATATYPE_UINT_32, 0)
             .tensor("split_index", {2}, {5, 2})
             .create<UmeNode_TfSplit>("Split");
       }},
      {"split start at the end of the axis",
       [](GraphHarness& h) {
         // A start of 8 on an axis of length 8 is past the last element, and it is refused even
         // though the output {0} would match.
         return NodeConfig(h)
             .input({8})
             .output({8})
             .output({0})
             .scalar("axis", UME_DATATYPE_UINT_32, 0)
             .tensor("split_index", {1}, {8})
             .create<UmeNode_TfSplit>("Split");
       }},
      {"split axis at the rank",
       [](GraphHarness& h) {
         // Axis 1 on a rank-1 input is out of range; the valid axes are 0 to rank - 1.
         return NodeConfig(h)
             .input({8})
             .output({8})
             .scalar("axis", UME_DATATYPE_UINT_32, 1)
             .tensor("split_index", {1}, {0})
             .create<UmeNode_TfSplit>("Split");
       }},
      {"unpack axis at the rank",
       [](GraphHarness& h) {
         // Axis 2 on a rank-2 input is one past the last axis.
         return NodeConfig(h)
             .input({2, 3})
             .output({2})
             .scalar("axis", UME_DATATYPE_UINT_32, 2)
             .create<UmeNode_TfUnPack>("UnPack");
       }},
      {"reshape to nine dimensions",
       [](GraphHarness& h) {
         // The element count still matches (2), so only the number of output dimensions is what
         // configure refuses.
         return NodeConfig(h).input({2}).output({1, 1, 1, 1, 1, 1, 1, 1, 2}).create<UmeNode_TfReshape>("Reshape");
       }},
      {"pad_amount with fewer than two words a dimension",
       [](GraphHarness& h) {
         // A [1, 2] pad_amount holds one pair for a rank-2 input, so reading a pair for the second
         // dimension would run past the tensor.
         return NodeConfig(h)
             .input({2, 2})
             .output({4, 4})
             .scalar("scheme", UME_DATATYPE_UINT_32, 0)
             .tensor("pad_amount", {1, 2}, {1, 1})
             .create<UmeNode_TfPad>("Pad");
       }},
      {"ranges rows of two words",
       [](GraphHarness& h) {
         // The row count matches the rank of 2, yet rows of two words are refused.
         return NodeConfig(h)
             .input({4, 4})
             .output({2, 2})
             .tensor("ranges", {2, 2}, {0, 2, 0, 2})
             .create<UmeNode_TfStridedSlice>("StridedSlice");
       }},
      {"expand dims with two parameters",
       [](GraphHarness& h) {
         // A repeated parameter name is refused even when both copies carry the same value.
         return NodeConfig(h)
             .input({2})
             .output({1, 2})
             .scalar("axis", UME_DATATYPE_UINT_32, 0)
             .scalar("axis", UME_DATATYPE_UINT_32, 0)
             .create<UmeNode_TfExpandDims>("ExpandDims");
       }},
      {"unknown parameter name",
       [](GraphHarness& h) {
         // A parameter name that Transpose does not know is refused rather than ignored.
         return NodeConfig(h)
             .input({2})
             .output({2})
             .tensor("permutation", {1}, {0})
             .create<UmeNode_TfTranspose>("Transpose");
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    // A fresh harness per case keeps tensors from an earlier case out of the next graph.
    GraphHarness harness;
    const auto result = r.create(harness);
    EXPECT_EQ(result.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
    // A refusal returns no node along with the status.
    EXPECT_FALSE(result.value);
  }
}

// The value scalar becomes a value tensor in the output's type. Float -2.0 goes to uint8 as 0, and
// to int8 as 0xFE. The integer 0x1234 keeps its low byte 0x34. An int16 output gets no value
// tensor, and its node then fails prepare.
TEST(LayoutNodes, ConstantOfShapeValueTensorFollowsTheOutputType) {
  struct Case {
    const char* label;
    Ume_DataType_t outputType;
    Ume_DataType_t valueType;
    // This is the raw 32-bit parameter word; float values are passed as their bit pattern.
    uint32_t valueBits;
    // Whether configure added the value tensor as a second input.
    bool made;
    // The first byte of that value tensor's data, checked only when made is true.
    uint8_t firstByte;
  };
  const Case cases[] = {
      {"uint8 from float -2.0: truncated to uint32, 0", UME_DATATYPE_UINT_8, UME_DATATYPE_FLOAT_32, floatBits(-2.0f),
       true, 0},
      {"int8 from float -2.0: low byte of -2", UME_DATATYPE_INT_8, UME_DATATYPE_FLOAT_32, floatBits(-2.0f), true, 0xFE},
      {"uint8 from an integer: the low byte", UME_DATATYPE_UINT_8, UME_DATATYPE_UINT_32, 0x1234, true, 0x34},
      {"int16 output: no value tensor", UME_DATATYPE_INT_16, UME_DATATYPE_UINT_32, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    const auto result = NodeConfig(harness)
                            .input({1}, UME_DATATYPE_UINT_32)
                            .output({3}, c.outputType)
                            .scalar("value", c.valueType, c.valueBits)
                            .create<UmeNode_TfConstantOfShape>("ConstantOfShape");
    ASSERT_EQ(result.status, UME_SUCCESS);
    auto& node = static_cast<UmeNode_TfConstantOfShape&>(*result.value);
    const auto& inputs = node.getAdapter()->getInputs();
    // The value tensor is appended after the shape input, so it is input 1 when present.
    ASSERT_EQ(inputs.size(), c.made ? 2u : 1u);
    if (c.made) {
      EXPECT_EQ(*static_cast<const uint8_t*>(inputs[1].tensor->getData()), c.firstByte);
    }
    // Without a value tensor the kernel refuses the node at finalize.
    EXPECT_EQ(node.prepare() == UME_SUCCESS, c.made);
  }
}

}  // namespace
}  // namespace ume::cpu::test
