// Conv1d, Conv2d, Conv3d, DepthWiseConv1d and DepthWiseConv2d through the
// registry: a well-formed config per op type, the output-shape arithmetic of
// each variant, and a mutation per rule.
#include <gtest/gtest.h>

#include "Core/Validation/src/Operations/ConvolutionValidators.hpp"
#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Inputs ids 1-3, output id 4. Width: padded 12, span 3, (12 - 3) / 2 + 1 = 5.
OpConfigBuilder conv1d() {
  // The builder's mutators use 0-based positions (in(0), in(1), out(0)) while messages that name
  // tensor ids count from 1. Data dims read as [batch, width, channels] and filter dims as
  // [length, channel_in / group, channel_out], with bias length matched to the filter's last
  // dimension.
  OpConfigBuilder b("Conv1d");
  b.input(tensor(F32, {1, 10, 4}));
  // Filter length 3 with dilation 1 spans 3. The middle 2 is channel_in 4 divided by group 2, and
  // the 6 output channels divide evenly by 2.
  b.input(tensor(F32, {3, 2, 6}));
  b.input(tensor(F32, {6}));
  b.output(tensor(F32, {1, 5, 6}));
  // For Conv1d, stride is a uint32 scalar; the tensor form is refused in the cases below. It is
  // the first param, so the messages about it report Param[0].
  b.param(uint32Param("stride", 2));
  // pad_amount has shape {2}, holding the padding before and after the width, so the padded width
  // is 10 + 1 + 1 = 12.
  b.param(tensorParam("pad_amount", words({2}, {1, 1})));
  // The group splits channel_in 4 into two groups of 2, which is why the filter's middle dimension
  // is 2 and not 4.
  b.param(uint32Param("group", 2));
  b.param(uint32Param("dilation", 1));
  return b;
}

// Each case starts from a fresh conv1d() builder and applies one mutation. Every fails case pins
// the exact first message, text and trailing newline included, so any rewording of a validator
// message breaks these expectations.
TEST(Conv1dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("well formed", conv1d),
      passes("no bias, group or dilation",
             mutated(conv1d,
                     [](OpConfigBuilder& b) {
                       // The bias is optional: dropping input 2 leaves a valid two-input config.
                       b.removeInput(2);
                       // group and dilation are optional too. removeParam returns the builder, so
                       // the two removals can be chained.
                       b.removeParam("group").removeParam("dilation");
                       // With no group param, the filter's channel-in must be the whole channel_in
                       // 4 rather than 4 / 2. The width stays (12 - 3) / 2 + 1 = 5.
                       b.in(1).withDims({3, 4, 6});
                     })),
      passes("dilation 2 widens the span to 5: (12 - 5) / 2 + 1 = 4",
             mutated(conv1d,
                     [](OpConfigBuilder& b) {
                       // scalarBits writes the raw value of a scalar param. A length-3 filter at
                       // dilation 2 spans (3 - 1) * 2 + 1 = 5.
                       b.paramNamed("dilation").scalarBits = 2;
                       // The output width follows the span: (12 - 5) / 2 + 1 = 3 + 1 = 4.
                       b.out(0).withDims({1, 4, 6});
                     })),
      fails("width off by one", mutated(conv1d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 6, 6}); }),
            "Incorrect output dimension at index 1. Expected 5 but got 6.\n"),
      fails("input rank 4", mutated(conv1d, [](OpConfigBuilder& b) { b.in(0).withDims({1, 10, 4, 1}); }),
            "Input[0] has incorrect Rank 4.\n"),
      fails("bias length", mutated(conv1d, [](OpConfigBuilder& b) { b.in(2).withDims({5}); }),
            "Channel out is different between in[2] and in[1]. 5 != 6.\n"),
      fails("stride 0", mutated(conv1d, [](OpConfigBuilder& b) { b.paramNamed("stride").scalarBits = 0; }),
            "Param[0] has incorrect Value 0.\n"),
      fails("stride as tensor",
            mutated(conv1d,
                    [](OpConfigBuilder& b) {
                      // Stride is removed and re-added, so it now sits last in the param list. The
                      // message still names stride, showing that params are matched by name and
                      // then type-checked.
                      b.removeParam("stride");
                      b.param(tensorParam("stride", words({1}, {2})));
                    }),
            "Param stride expected to be scalar but is of type 0x1.\n"),
      fails("stride of data type int32",
            mutated(conv1d, [](OpConfigBuilder& b) { b.paramNamed("stride").scalarType = I32; }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("pad_amount of three values",
            mutated(conv1d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3}, {1, 1, 1}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 2 but got 3.\n"),
      fails("pad_amount shorter than its shape",
            mutated(conv1d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2}, {1}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("group 0", mutated(conv1d, [](OpConfigBuilder& b) { b.paramNamed("group").scalarBits = 0; }),
            "Param[2] has incorrect Value 0.\n"),
      fails("dilation 0 after absent group",
            mutated(conv1d,
                    [](OpConfigBuilder& b) {
                      // Once group is gone, dilation is the third param present. Its zero value is
                      // therefore reported as Param[2], the same index the group-0 case reports,
                      // because the index counts params as supplied.
                      b.removeParam("group");
                      // The filter is widened to channel-in 4 so the channel check passes without
                      // a group, leaving dilation 0 as the only rule broken.
                      b.in(1).withDims({3, 4, 6});
                      b.paramNamed("dilation").scalarBits = 0;
                    }),
            "Param[2] has incorrect Value 0.\n"),
      fails("filter channel-in not channel_in / groups (message names index 2)",
            mutated(conv1d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 4, 6}); }),
            "Filters in[1] dimension 4 at index 2 not equal to channel_in 4 / groups 2.\n"),
      fails("filter longer than the padded width",
            mutated(conv1d, [](OpConfigBuilder& b) { b.in(1).withDims({13, 2, 6}); }),
            "Invalid filter length at output index 1, filter is larger than padded output.\n"),
      fails("batch 0 reads as an invalid filter length",
            mutated(conv1d,
                    [](OpConfigBuilder& b) {
                      // A zero batch gets no message of its own. It is caught by the filter-length
                      // check at output index 0, so a maintainer changing that check also changes
                      // how an empty batch is reported.
                      b.in(0).withDims({0, 10, 4});
                      // The output batch is set to match at 0, so the batch comparison is not the
                      // check that fires.
                      b.out(0).withDims({0, 5, 6});
                    }),
            "Invalid filter length at output index 0, filter is larger than padded output.\n"),
  });
  // clang-format on
}

// Inputs ids 1-3, output id 4. Height and width: padded 7, span 3, stride 1: 5.
OpConfigBuilder conv2d() {
  // Layout is [batch, height, width, channels] for data and [height, width, channel_in / group,
  // channel_out] for the filter: 8 / 2 = 4 and 16 out channels.
  OpConfigBuilder b("Conv2d");
  b.input(tensor(F32, {1, 5, 5, 8}));
  b.input(tensor(F32, {3, 3, 4, 16}));
  b.input(tensor(F32, {16}));
  b.output(tensor(F32, {1, 5, 5, 16}));
  // For the 2-D and 3-D variants, stride is a tensor with one word per spatial dimension. A scalar
  // stride is refused below.
  b.param(tensorParam("stride", words({2}, {1, 1})));
  // The pad_amount shape {2, 2} holds one row per spatial dimension, each row being [before,
  // after]. Padding of 1 on each side turns 5 into 7, and (7 - 3) / 1 + 1 = 5 keeps the spatial
  // size.
  b.param(tensorParam("pad_amount", words({2, 2}, {1, 1, 1, 1})));
  // Group 2 needs channel_in 8 and channel_out 16 both divisible by 2. The cases below break each
  // of these rules in turn.
  b.param(uint32Param("group", 2));
  return b;
}

// Unlike Conv3d, the output data type is not checked here; the F16 output case passes. Dilation is
// optional and, when present, becomes the fourth param (Param[3]).
TEST(Conv2dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("grouped, same padding", conv2d),
      passes("output data type is not compared", mutated(conv2d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); })),
      passes("stride 2: (7 - 3) / 2 + 1 = 3",
             mutated(conv2d,
                     [](OpConfigBuilder& b) {
                       // setWords replaces both the shape and the words of the named tensor param.
                       // With stride 2, both spatial sizes become (7 - 3) / 2 + 1 = 2 + 1 = 3.
                       setWords(b, "stride", {2}, {2, 2});
                       b.out(0).withDims({1, 3, 3, 16});
                     })),
      passes("dilation 2 on a 3 x 3 filter spans 5: 7 - 5 + 1 = 3",
             mutated(conv2d,
                     [](OpConfigBuilder& b) {
                       // Dilation is appended after group. At 2, a 3 x 3 filter spans (3 - 1) * 2
                       // + 1 = 5 in each direction.
                       b.param(tensorParam("dilation", words({2}, {2, 2})));
                       b.out(0).withDims({1, 3, 3, 16});
                     })),
      passes("asymmetric padding: top 0, bottom 2, left 0, right 0 gives 5 x 3",
             mutated(conv2d,
                     [](OpConfigBuilder& b) {
                       // Rows are [height before, height after] then [width before, width after].
                       // Height becomes 5 + 0 + 2 = 7, giving 7 - 3 + 1 = 5. Width stays 5, giving
                       // 5 - 3 + 1 = 3.
                       setWords(b, "pad_amount", {2, 2}, {0, 2, 0, 0});
                       b.out(0).withDims({1, 5, 3, 16});
                     })),
      fails("output height", mutated(conv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 5, 16}); }),
            "Incorrect output dimension at index 1. Expected 5 but got 4.\n"),
      fails("output channels", mutated(conv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 5, 8}); }),
            "Incorrect output dimension at index 3. Expected 16 but got 8.\n"),
      fails("output batch", mutated(conv2d, [](OpConfigBuilder& b) { b.out(0).withDims({2, 5, 5, 16}); }),
            "Incorrect output dimension at index 0. Expected 1 but got 2.\n"),
      fails("one input", mutated(conv2d, [](OpConfigBuilder& b) { b.removeInput(2).removeInput(1); }),
            "Wrong number of Inputs 1.\n"),
      fails("filter rank 3", mutated(conv2d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 3, 4}); }),
            "Input[1] has incorrect Rank 3.\n"),
      fails("bias rank 2", mutated(conv2d, [](OpConfigBuilder& b) { b.in(2).withDims({1, 16}); }),
            "Input[2] has incorrect Rank 2.\n"),
      fails("bias length", mutated(conv2d, [](OpConfigBuilder& b) { b.in(2).withDims({8}); }),
            "Channel out is different between in[2] and in[1]. 8 != 16.\n"),
      fails("five params", mutated(conv2d, [](OpConfigBuilder& b) {
              // These make five params against a largest accepted set of four (stride, pad_amount,
              // group, dilation). The count check fires before any name or value is looked at.
              b.param(tensorParam("dilation", words({2}, {1, 1})));
              b.param(uint32Param("extra", 1));
            }),
            "Wrong number of Parameters 5.\n"),
      fails("stride missing", mutated(conv2d, [](OpConfigBuilder& b) {
              // The count stays at three, but no param is named stride, so the mandatory slot at
              // index 0 comes back NULL. An unknown name does not stand in for a missing one.
              b.removeParam("stride");
              b.param(uint32Param("other", 1));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("stride as scalar",
            mutated(conv2d,
                    [](OpConfigBuilder& b) {
                      // A scalar with the right name is still refused, because Conv2d expects
                      // stride as a tensor.
                      b.removeParam("stride");
                      b.param(uint32Param("stride", 1));
                    }),
            "Param stride expected to be tensor but is of type 0x0.\n"),
      fails("stride of tensor type NULL",
            mutated(conv2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withType(UME_TENSOR_TYPE_NULL); }),
            "Param 0 is null but is mandatory.\n"),
      fails("stride of data type int32",
            mutated(conv2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("stride rank 2", mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {1, 2}, {1, 1}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("stride of three values",
            mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {3}, {1, 1, 1}); }),
            "Stride expected dimension 2 but was 3.\n"),
      fails("stride 0 in width", mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {1, 0}); }),
            "Param[0] has incorrect Value 0.\n"),
      fails("pad_amount rank 1", mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {4}, {1, 1, 1, 1}); }),
            "Param[1] has incorrect Rank 1.\n"),
      fails("pad_amount [3, 2]",
            mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 2}, {1, 1, 1, 1, 1, 1}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 2 but got 3.\n"),
      fails("pad_amount [2, 1]", mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 1}, {1, 1}); }),
            "Incorrect Pad Amount dimension at index 1. Expected 2 but got 1.\n"),
      fails("group 0", mutated(conv2d, [](OpConfigBuilder& b) { b.paramNamed("group").scalarBits = 0; }),
            "Param[2] has incorrect Value 0.\n"),
      fails("group of data type int32", mutated(conv2d, [](OpConfigBuilder& b) { b.paramNamed("group").scalarType = I32; }),
            "Param[2] has incorrect Datatype 0x32.\n"),
      fails("dilation of one value",
            mutated(conv2d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({1}, {2}))); }),
            "Dilation expected dimension 2 but was 1.\n"),
      fails("dilation 0", mutated(conv2d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({2}, {0, 1}))); }),
            "Param[3] has incorrect Value 0.\n"),
      fails("dilation as scalar",
            mutated(conv2d, [](OpConfigBuilder& b) { b.param(uint32Param("dilation", 1)); }),
            "Param dilation expected to be tensor but is of type 0x0.\n"),
      fails("four params without group: found 3, expected 4",
            mutated(conv2d,
                    [](OpConfigBuilder& b) {
                      // This supplies four params, but only three names (stride, pad_amount,
                      // dilation) are recognised, so the validator reports found 3 expected 4
                      // instead of ignoring "unknown".
                      b.removeParam("group");
                      // Without group the filter needs the full channel-in 8. This removes that as
                      // a cause, so the param-name mismatch is the only error.
                      b.in(1).withDims({3, 3, 8, 16});
                      b.param(tensorParam("dilation", words({2}, {1, 1})));
                      b.param(uint32Param("unknown", 1));
                    }),
            "Found incorrect number of found Parameters. Found 3 expected 4.\n"),
      fails("channel in 8 and group 3", mutated(conv2d, [](OpConfigBuilder& b) { b.paramNamed("group").scalarBits = 3; }),
            "Channel in 8 is not divisible by groups 3.\n"),
      fails("filter channel-in not channel_in / groups",
            mutated(conv2d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 3, 8, 16}); }),
            "Filters in[1] dimension 8 at index 2 not equal to channel_in 8 / groups 2.\n"),
      fails("channel out not divisible by groups",
            mutated(conv2d,
                    [](OpConfigBuilder& b) {
                      // The filter channel-in 4 still equals 8 / 2, and the bias is resized to 15
                      // so the bias-length check agrees. That leaves 15 % 2 as the one rule
                      // broken.
                      b.in(1).withDims({3, 3, 4, 15});
                      b.in(2).withDims({15});
                    }),
            "Channel out 15 is not divisible by groups 2.\n"),
      fails("filter taller than the padded height",
            mutated(conv2d, [](OpConfigBuilder& b) { b.in(1).withDims({9, 3, 4, 16}); }),
            "Invalid filter length at output index 1, filter is larger than padded output.\n"),
      fails("output rank 3", mutated(conv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 80}); }),
            "Output[0] has incorrect Rank 3.\n"),
      // In 32 bits 0xFFFFFFFC + 7 wrapped to a padded height of 3 and the
      // 1-high output was accepted.
      fails("padded height past the largest dimension",
            mutated(conv2d,
                    [](OpConfigBuilder& b) {
                      // The output is set to the 1-high size the wrapped arithmetic would give.
                      // This case therefore passes only if the padded height is computed without
                      // wrapping and compared against the largest signed 32-bit value.
                      setWords(b, "pad_amount", {2, 2}, {0xFFFFFFFCu, 0, 0, 0});
                      // Only height padding is huge; width stays 5 with no padding, so the error
                      // names dimension 1 alone.
                      b.out(0).withDims({1, 1, 5, 16});
                    }),
            "Param pad_amount makes dimension 1 of out[0] larger than 2147483647.\n"),
      // 0x80000000 x 2 + 1 wrapped to a span of 1 and a 7-high output.
      fails("dilated span past the largest dimension",
            mutated(conv2d,
                    [](OpConfigBuilder& b) {
                      // Only the height dilation is huge; width keeps dilation 1. The output
                      // height 7 is again what a wrapped span would accept.
                      b.param(tensorParam("dilation", words({2}, {0x80000000u, 1})));
                      b.out(0).withDims({1, 7, 5, 16});
                    }),
            "Param dilation makes dimension 1 of out[0] larger than 2147483647.\n"),
  });
  // clang-format on
}

// Inputs ids 1-3, output id 4. Each spatial size: (4 - 2) / 1 + 1 = 3.
OpConfigBuilder conv3d() {
  // Layout is [batch, depth, height, width, channels], with a filter of [depth, height, width,
  // channel_in, channel_out]. With no padding each spatial size is (4 - 2) / 1 + 1 = 3.
  OpConfigBuilder b("Conv3d");
  b.input(tensor(F32, {1, 4, 4, 4, 2}));
  b.input(tensor(F32, {2, 2, 2, 2, 4}));
  // A one-element bias is accepted alongside a full bias of length 4. The bias-length check only
  // refuses other lengths, such as 3.
  b.input(tensor(F32, {1}));
  b.output(tensor(F32, {1, 3, 3, 3, 4}));
  // Stride holds three words, one each for depth, height and width.
  b.param(tensorParam("stride", words({3}, {1, 1, 1})));
  // pad_amount has shape {3, 2}: one [before, after] row per spatial dimension, all zero here.
  b.param(tensorParam("pad_amount", words({3, 2}, {0, 0, 0, 0, 0, 0})));
  // With only two params, groups count as 1, as the channel-in message "channel_in 2 / groups 1"
  // shows.
  return b;
}

// Conv3d compares the output data type with input id 1, so an F16 output fails here even though
// Conv2d lets it pass.
TEST(Conv3dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("one-element bias", conv3d),
      passes("full bias", mutated(conv3d, [](OpConfigBuilder& b) { b.in(2).withDims({4}); })),
      passes("stride (2, 1, 1) with depth padding (1, 1): (6 - 2) / 2 + 1 = 3",
             mutated(conv3d,
                     [](OpConfigBuilder& b) {
                       // Depth padding (1, 1) makes the depth 4 + 2 = 6, and stride 2 gives (6 -
                       // 2) / 2 + 1 = 3. The other sizes and the output stay as built.
                       setWords(b, "stride", {3}, {2, 1, 1});
                       setWords(b, "pad_amount", {3, 2}, {1, 1, 0, 0, 0, 0});
                     })),
      passes("dilation (1, 1, 3): width span 4 gives 1",
             mutated(conv3d,
                     [](OpConfigBuilder& b) {
                       // A width dilation of 3 on a length-2 filter spans (2 - 1) * 3 + 1 = 4, so
                       // the width becomes 4 - 4 + 1 = 1.
                       b.param(tensorParam("dilation", words({3}, {1, 1, 3})));
                       b.out(0).withDims({1, 3, 3, 1, 4});
                     })),
      fails("output depth", mutated(conv3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 3, 3, 4}); }),
            "Incorrect output dimension at index 1. Expected 3 but got 2.\n"),
      fails("output data type", mutated(conv3d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("bias of three", mutated(conv3d, [](OpConfigBuilder& b) { b.in(2).withDims({3}); }),
            "Channel out is different between in[2] and in[1]. 3 != 4.\n"),
      fails("stride of two values", mutated(conv3d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {1, 1}); }),
            "Stride expected dimension 3 but was 2.\n"),
      fails("pad_amount [2, 2]",
            mutated(conv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 0, 0, 0}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 3 but got 2.\n"),
      fails("pad_amount [3, 3]",
            mutated(conv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}); }),
            "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"),
      fails("dilation of two values",
            mutated(conv3d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({2}, {1, 1}))); }),
            "Dilation expected dimension 3 but was 2.\n"),
      fails("filter channel-in (message names index 3)",
            mutated(conv3d, [](OpConfigBuilder& b) { b.in(1).withDims({2, 2, 2, 1, 4}); }),
            "Filters in[1] dimension 1 at index 3 not equal to channel_in 2 / groups 1.\n"),
      fails("filter deeper than the padded depth",
            mutated(conv3d, [](OpConfigBuilder& b) { b.in(1).withDims({5, 2, 2, 2, 4}); }),
            "Invalid filter length at output index 1, filter is larger than padded output.\n"),
      fails("channel out 0 reads as an invalid filter length",
            mutated(conv3d,
                    [](OpConfigBuilder& b) {
                      // Zero output channels are caught by the filter-length check at output index
                      // 4, the channels position. The one-element bias stays acceptable, so no
                      // bias message appears first.
                      b.in(1).withDims({2, 2, 2, 2, 0});
                      b.out(0).withDims({1, 3, 3, 3, 0});
                    }),
            "Invalid filter length at output index 4, filter is larger than padded output.\n"),
  });
  // clang-format on
}

// Inputs ids 1-3, output id 4. Width: (8 - 3) / 1 + 1 = 6.
OpConfigBuilder depthWiseConv1d() {
  // Data is [batch, width, channels] and the filter is [length, 1, channel_out]. Its middle
  // dimension must be exactly 1, and 6 must be a multiple of the 3 input channels.
  OpConfigBuilder b("DepthWiseConv1d");
  b.input(tensor(F32, {1, 8, 3}));
  b.input(tensor(F32, {3, 1, 6}));
  b.input(tensor(F32, {6}));
  b.output(tensor(F32, {1, 6, 6}));
  // As in Conv1d, stride here is a uint32 scalar.
  b.param(uint32Param("stride", 1));
  // Zero padding keeps the width at 8, so the output width is 8 - 3 + 1 = 6.
  b.param(tensorParam("pad_amount", words({2}, {0, 0})));
  return b;
}

// Depthwise takes no group. Its params are stride, pad_amount and an optional dilation, at most
// three. Here the data-type message names the output id 4 before input id 1, and its channel
// messages spell "Channel_out".
TEST(DepthWiseConv1dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("well formed", depthWiseConv1d),
      passes("stride 2 and dilation 2: span 5, (8 - 5) / 2 + 1 = 2",
             mutated(depthWiseConv1d,
                     [](OpConfigBuilder& b) {
                       // Stride 2 with dilation 2 on a length-3 filter gives a span of 5, and (8 -
                       // 5) / 2 + 1 = 1 + 1 = 2.
                       b.paramNamed("stride").scalarBits = 2;
                       // For DepthWiseConv1d, dilation is a uint32 scalar appended as the third
                       // param, Param[2].
                       b.param(uint32Param("dilation", 2));
                       b.out(0).withDims({1, 2, 6});
                     })),
      fails("width", mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 6}); }),
            "Incorrect output dimension at index 1. Expected 6 but got 5.\n"),
      fails("filter unit dimension", mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 2, 6}); }),
            "Incorrect input[1] dimension at index 1. Expected 1 but got 2.\n"),
      fails("channel out not a multiple", mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 1, 7}); }),
            "Channel_out is not a multiple of channel_in. 7 % 3 != 0.\n"),
      fails("zero input channels are refused, not divided by",
            mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.in(0).withDims({1, 8, 0}); }),
            "Channel_out is not a multiple of channel_in. 6 % 0 != 0.\n"),
      fails("bias length", mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.in(2).withDims({5}); }),
            "Channel_out is different between in[2] and in[1]. 5 != 6.\n"),
      fails("group is not a param of depthwise",
            mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.param(uint32Param("group", 1)); }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("four params", mutated(depthWiseConv1d, [](OpConfigBuilder& b) {
              // Four params exceed the limit of three, so the count message comes first. A lone
              // "group" keeps the count at three and is caught only by name matching, which
              // reports found 2 expected 3.
              b.param(uint32Param("dilation", 1));
              b.param(uint32Param("group", 1));
            }),
            "Wrong number of Parameters 4.\n"),
      fails("dilation 0", mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.param(uint32Param("dilation", 0)); }),
            "Param[2] has incorrect Value 0.\n"),
      fails("output data type, output named first",
            mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 4 and 1 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("filter longer than the padded width",
            mutated(depthWiseConv1d, [](OpConfigBuilder& b) { b.in(1).withDims({9, 1, 6}); }),
            "Invalid filter length at output index 1, filter is larger than padded output.\n"),
  });
  // clang-format on
}

// Inputs ids 1-3, output id 4. Height and width: (8 - 3) / 1 + 1 = 6.
OpConfigBuilder depthWiseConv2d() {
  // The filter's index 2 must be 1. The 4 output channels are 2 x 2 input channels, and bias
  // length 4 matches the filter's last dimension.
  OpConfigBuilder b("DepthWiseConv2d");
  b.input(tensor(F32, {1, 6, 6, 2}));
  b.input(tensor(F32, {3, 3, 1, 4}));
  b.input(tensor(F32, {4}));
  b.output(tensor(F32, {1, 6, 6, 4}));
  b.param(tensorParam("stride", words({2}, {1, 1})));
  // Padding 1 on each side gives 8, and (8 - 3) / 1 + 1 = 6 for both height and width.
  b.param(tensorParam("pad_amount", words({2, 2}, {1, 1, 1, 1})));
  // Dilation is supplied up front as the third param, so its zero-value and short-buffer cases
  // report index 2 rather than 3.
  b.param(tensorParam("dilation", words({2}, {1, 1})));
  return b;
}

// An F16 output fails here with input id 1 named first, the reverse of the DepthWiseConv1d message
// order.
TEST(DepthWiseConv2dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("well formed", depthWiseConv2d),
      passes("stride (2, 1): height (8 - 3) / 2 + 1 = 3",
             mutated(depthWiseConv2d,
                     [](OpConfigBuilder& b) {
                       // Height uses stride 2: (8 - 3) / 2 = 2 by integer division, plus 1 gives
                       // 3. Width keeps stride 1 and stays 6.
                       setWords(b, "stride", {2}, {2, 1});
                       b.out(0).withDims({1, 3, 6, 4});
                     })),
      fails("width", mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 6, 5, 4}); }),
            "Incorrect output dimension at index 2. Expected 6 but got 5.\n"),
      fails("filter unit dimension", mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 3, 2, 4}); }),
            "Filter dimensions are not 1 at index 2. Got 2.\n"),
      fails("channel out not a multiple",
            mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 3, 1, 5}); }),
            "Channel out is not a multiple of channel in. 5 % 2 != 0.\n"),
      fails("zero input channels are refused, not divided by",
            mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.in(0).withDims({1, 6, 6, 0}); }),
            "Channel out is not a multiple of channel in. 4 % 0 != 0.\n"),
      fails("bias length", mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.in(2).withDims({2}); }),
            "Channel out is different between in[2] and in[1]. 2 != 4.\n"),
      fails("stride of one value", mutated(depthWiseConv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {1}, {1}); }),
            "Stride expected dimension 2 but was 1.\n"),
      fails("dilation 0", mutated(depthWiseConv2d, [](OpConfigBuilder& b) { setWords(b, "dilation", {2}, {1, 0}); }),
            "Param[2] has incorrect Value 0.\n"),
      fails("output data type", mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("filter wider than the padded width",
            mutated(depthWiseConv2d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 9, 1, 4}); }),
            "Invalid filter length at output index 2, filter is larger than padded output.\n"),
  });
  // clang-format on
}

// Window buffers shorter than their shapes are refused by the param data
// step; the sanitizer build shows nothing past the buffer is read.
TEST(ConvolutionValidatorTest, ShortWindowBuffersAreRefused) {
  // clang-format off
  expectValidationCases({
      fails("Conv2d stride of one word for two",
            mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {1}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("Conv2d stride whose dataSize claims one word",
            mutated(conv2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withDataSize(4); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("Conv2d pad_amount of three words for four",
            mutated(conv2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {1, 1, 1}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("Conv2d dilation of 7 bytes for 8",
            mutated(conv2d,
                    [](OpConfigBuilder& b) {
                      // Shape {2} of U32 needs 8 bytes but only 7 are given. The shortfall is in
                      // bytes, not whole words, and is still refused.
                      TensorSpec dilation = tensor(U32, {2}).withBytes({1, 0, 0, 0, 1, 0, 0});
                      // Appended after group, dilation is the fourth param, so the refusal names
                      // index 3.
                      b.param(tensorParam("dilation", dilation));
                    }),
            "Received NULL for mandatory Param at index 3.\n"),
      fails("Conv3d pad_amount of five words for six",
            mutated(conv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 2}, {0, 0, 0, 0, 0}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("Conv1d pad_amount with an empty buffer",
            mutated(conv1d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2}, {}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("DepthWiseConv2d dilation of one word for two",
            mutated(depthWiseConv2d, [](OpConfigBuilder& b) { setWords(b, "dilation", {2}, {1}); }),
            "Received NULL for mandatory Param at index 2.\n"),
  });
  // clang-format on
}

// Data outside a client buffer never reaches a validator through the
// registry (its common checks refuse it first); called directly, the
// validator refuses it at the param data step.
TEST(ConvolutionValidatorTest, StrideOutsideClientBufferCalledDirectly) {
  // The capture is created before the call so that the validator's logged error can be read back
  // with firstError afterwards.
  ValidationLogCapture capture;
  OpConfigBuilder b = conv2d();
  // Only the stride param's memory type changes; shape and words stay valid, so the memory type
  // alone causes the refusal.
  b.paramNamed("stride").tensor.withMemType(UME_TENSORMEMTYPE_MEMHANDLE);
  // Calling validateConv2d directly skips the registry's common checks, leaving the validator's
  // own param data step as the one to refuse.
  EXPECT_EQ(core::validateConv2d(b.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  // The message matches the short-buffer cases: stride data that cannot be read is reported as a
  // NULL mandatory param at index 0.
  EXPECT_EQ(capture.firstError(), "Received NULL for mandatory Param at index 0.\n");
}

}  // namespace
}  // namespace ume::test
