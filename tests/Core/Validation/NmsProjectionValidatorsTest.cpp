// MultiClassNms, NonMaxSuppression and ImageProjectionTransform through the
// registry: a well-formed config per op type and its mutations.
#include <gtest/gtest.h>

#include <limits>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// Boxes [2, 100, 4] id 1, scores [2, 100, 5] id 2; outputs ids 3 to 6.
OpConfigBuilder multiClassNms() {
  // Cases pass this function itself rather than a finished builder, so each case can start from a
  // fresh config. The baseline has two inputs and four outputs, which meets the pairing rule that
  // the "(M - 3) ... (m-1)" message states: outputs minus 3 equals inputs minus 1, here 4 - 3 = 2
  // - 1 = 1.
  OpConfigBuilder b("MultiClassNms");
  b.input(tensor(F32, {2, 100, 4}));
  // The scores use a different data type from the boxes, and the first passing case accepts this.
  // Only out[1] must share the scores' type, which is why the expected mismatch names tensors 2
  // and 4.
  b.input(tensor(F16, {2, 100, 5}));
  // The batch 2 and width 4 must match in[0]. The middle dimension 10 is the max box count that
  // out[1] and any extra output are compared against.
  b.output(tensor(F32, {2, 10, 4}));
  b.output(tensor(F16, {2, 10}));
  // The class output must have the same type that the "classes of data type uint32" case expects,
  // and dimensions equal to out[1] index by index ("Tensor 4 and 5 ... index 1").
  b.output(tensor(I32, {2, 10}));
  // Holds one count per batch entry. Its data type is checked separately from the other outputs.
  b.output(tensor(U32, {2}));
  // This is the only mandatory param, reported at index 0. The "all three params" case shows that
  // score_threshold and soft_nms_sigma may be added alongside it.
  b.param(floatParam("iou_threshold", 0.5f));
  return b;
}

// One extra input [2, 100, 7] of int32 (id 7) and its output (id 8).
OpConfigBuilder multiClassNmsWithFeatures() {
  // Adding one input and one output keeps the pairing rule: 5 - 3 = 3 - 1 = 2. The extra output
  // must share the extra input's data type (tensors 7 and 8), and its middle dimension must equal
  // out[0]'s 10.
  OpConfigBuilder b = multiClassNms();
  b.input(tensor(I32, {2, 100, 7}));
  // The last dimension 7 copies the extra input's width. Only the middle dimension is compared
  // with out[0], as the "extra output box count" case shows.
  b.output(tensor(I32, {2, 10, 7}));
  return b;
}

// Each failing case changes one thing from a baseline, so the exact expected text, spelling
// included, pins down which check rejects it. Cases with two changes show which check runs first.
TEST(MultiClassNmsValidatorTest, Cases) {
  expectValidationCases({
      passes("four outputs", multiClassNms),
      passes("an extra input and its output", multiClassNmsWithFeatures),
      passes("an extra input of rank 1 is not asked for numBoxes",
             mutated(multiClassNms,
                     [](OpConfigBuilder& b) {
                       // The rank-1 extra input keeps the pairing rule, with 3 inputs and 5
                       // outputs. It passes even though it has no box dimension to compare with
                       // in[0]'s 100.
                       b.input(tensor(F32, {2}));
                       b.output(tensor(F32, {2}));
                     })),
      passes("all three params",
             mutated(multiClassNms,
                     [](OpConfigBuilder& b) {
                       b.param(floatParam("score_threshold", 0.1f));
                       // With a sigma of 0 the config passes, so this param is accepted at zero.
                       b.param(floatParam("soft_nms_sigma", 0.0f));
                     })),
      fails("an extra input without its output",
            mutated(multiClassNms, [](OpConfigBuilder& b) { b.input(tensor(I32, {2, 100, 7})); }),
            "(M - 3) outputs value 1 not equal to (m-1) inputs of value 2.\n"),
      fails("scores batch 3", mutated(multiClassNms, [](OpConfigBuilder& b) { b.in(1).withDims({3, 100, 5}); }),
            "Mismatch in batch dimension. In[0] batch was 2 but got 3.\n"),
      fails("scores box count", mutated(multiClassNms, [](OpConfigBuilder& b) { b.in(1).withDims({2, 99, 5}); }),
            "Mismatch in num boxes dimension. In[0] num boxes was 100 but got 99.\n"),
      fails("three outputs before any output is read",
            mutated(multiClassNms,
                    [](OpConfigBuilder& b) {
                      // Dropping out[3] leaves three outputs, and out[0] is also given rank 1. The
                      // count message is the one expected, so the output count is checked before
                      // out[0]'s shape is read.
                      b.removeOutput(3);
                      b.out(0).withDims({1});
                    }),
            "Wrong number of Outputs 3.\n"),
      fails("one input", mutated(multiClassNms, [](OpConfigBuilder& b) { b.removeInput(1); }),
            "Wrong number of Inputs 1.\n"),
      fails("boxes of width 5", mutated(multiClassNms, [](OpConfigBuilder& b) { b.in(0).withDims({2, 100, 5}); }),
            "Last dimension of in[0] was 5 but exepected 4.\n"),
      fails("boxes of rank 2", mutated(multiClassNms, [](OpConfigBuilder& b) { b.in(0).withDims({2, 100}); }),
            "Input[0] has incorrect Rank 2.\n"),
      fails("NULL-typed scores",
            mutated(multiClassNms, [](OpConfigBuilder& b) { b.in(1).withType(UME_TENSOR_TYPE_NULL); }),
            "Input[1] of ID 2 was NULL but is mandatory.\n"),
      fails("extra input of rank 0", mutated(multiClassNmsWithFeatures, [](OpConfigBuilder& b) { b.in(2).withDims({}); }),
            "Input[2] has incorrect Rank 0.\n"),
      fails("no iou_threshold", mutated(multiClassNms, [](OpConfigBuilder& b) {
              // Swapping in score_threshold keeps one param, so the count still fits. The failure
              // is the mandatory iou_threshold missing at index 0. By contrast, a param with an
              // unknown name such as "sigma" is left out of the found count (found 1, expected 2).
              b.removeParam("iou_threshold");
              b.param(floatParam("score_threshold", 0.1f));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("iou_threshold of data type uint32",
            mutated(multiClassNms, [](OpConfigBuilder& b) { b.paramNamed("iou_threshold").scalarType = U32; }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("a param of another name", mutated(multiClassNms, [](OpConfigBuilder& b) { b.param(floatParam("sigma", 1)); }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("out[0] batch", mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(0).withDims({1, 10, 4}); }),
            "Mismatch in batch dimension. In[0] batch was 2 but got 1.\n"),
      fails("out[0] width", mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(0).withDims({2, 10, 5}); }),
            "Last dimension of out[0] was 5 but exepected 4.\n"),
      fails("scores out of the scores' data type",
            mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(1).withDataType(F32); }),
            "Tensor 2 and 4 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("scores out box count", mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(1).withDims({2, 11}); }),
            "Max num boxes does not match between out[0] and out[1]. 10 != 11.\n"),
      fails("classes of data type uint32", mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(2).withDataType(U32); }),
            "Output[2] has incorrect Datatype 0x132.\n"),
      fails("classes shape", mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(2).withDims({2, 9}); }),
            "Tensor 4 and 5 have mismatching dimension at index 1. 10 != 9.\n"),
      fails("counts of data type int32", mutated(multiClassNms, [](OpConfigBuilder& b) { b.out(3).withDataType(I32); }),
            "Output[3] has incorrect Datatype 0x32.\n"),
      fails("extra output of another data type",
            mutated(multiClassNmsWithFeatures, [](OpConfigBuilder& b) { b.out(4).withDataType(F32); }),
            "Tensor 7 and 8 have mismatching datatypes. 0x32 != 0x232.\n"),
      fails("extra output box count",
            mutated(multiClassNmsWithFeatures, [](OpConfigBuilder& b) { b.out(4).withDims({2, 12, 7}); }),
            "Max num boxes does not match between out[0] and out[4]. 10 != 12.\n"),
  });
}

// Boxes [1, 50, 4] id 1, scores [1, 3, 50] id 2, selected [30, 3] id 3.
OpConfigBuilder nonMaxSuppression() {
  // The rows in selected equal batch × classes × max_boxes_selected: 1 × 3 × 10 = 30. The width 3
  // is compared as a separate index.
  OpConfigBuilder b("NonMaxSuppression");
  b.input(tensor(F32, {1, 50, 4}));
  // Scores are laid out as [batch, classes, boxes], so index 0 must match the boxes' batch 1 and
  // index 2 must match their 50 boxes.
  b.input(tensor(F32, {1, 3, 50}));
  b.output(tensor(I32, {30, 3}));
  // The value must lie within [0, 1]. Both ends are inclusive, since 1.0 passes and 1.5 fails.
  b.param(floatParam("iou_threshold", 0.5f));
  // This param must be uint32 and sits at Param[1]. It is optional: when it is absent, the
  // expected row count is 0.
  b.param(uint32Param("max_boxes_selected", 10));
  return b;
}

// A second output is optional. If present, it must be a uint32 tensor of shape [1], unless its
// type is NULL, in which case it is not checked at all.
TEST(NonMaxSuppressionValidatorTest, Cases) {
  expectValidationCases({
      passes("max_boxes_selected 10 gives 30 rows", nonMaxSuppression),
      passes("max_boxes_selected 80 is lowered to 50",
             mutated(nonMaxSuppression,
                     [](OpConfigBuilder& b) {
                       // The raw value is set past the 50 boxes in in[0]. The validator caps it at
                       // 50, so the expected rows are 1 × 3 × 50 = 150.
                       b.paramNamed("max_boxes_selected").scalarBits = 80;
                       b.out(0).withDims({150, 3});
                     })),
      passes("without max_boxes_selected no rows",
             mutated(nonMaxSuppression,
                     [](OpConfigBuilder& b) {
                       // Without the param the row factor is 0, so the selected output must have 0
                       // rows: [0, 3].
                       b.removeParam("max_boxes_selected");
                       b.out(0).withDims({0, 3});
                     })),
      passes("iou_threshold 1", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.paramNamed("iou_threshold") = floatParam("iou_threshold", 1.0f); })),
      passes("a count output [1]", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.output(tensor(U32, {1})); })),
      passes("a NULL-typed second output is not checked",
             mutated(nonMaxSuppression,
                     [](OpConfigBuilder& b) { b.output(tensor(F32, {7, 7}).withType(UME_TENSOR_TYPE_NULL)); })),
      fails("iou_threshold 1.5",
            mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.paramNamed("iou_threshold") = floatParam("iou_threshold", 1.5f); }),
            "iou_threshold param was set to 1.500000 but is expected to be in range [0, 1].\n"),
      fails("iou_threshold NaN",
            mutated(nonMaxSuppression,
                    [](OpConfigBuilder& b) {
                      // NaN makes every ordered comparison false. The expected failure, printed as
                      // "nan", shows that the range check rejects NaN instead of letting it
                      // through.
                      b.paramNamed("iou_threshold") =
                          floatParam("iou_threshold", std::numeric_limits<float>::quiet_NaN());
                    }),
            "iou_threshold param was set to nan but is expected to be in range [0, 1].\n"),
      fails("count output [2]", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.output(tensor(U32, {2})); }),
            "Incorrect output[1] dimension at index 0. Expected 1 but got 2.\n"),
      fails("count output of data type int32",
            mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.output(tensor(I32, {1})); }),
            "Output[1] has incorrect Datatype 0x32.\n"),
      fails("box width", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.in(0).withDims({1, 50, 5}); }),
            "Incorrect Input[0] dimension at idx 2. Expected 4 but got 5.\n"),
      fails("scores batch", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.in(1).withDims({2, 3, 50}); }),
            "Incorrect Input[1] dimension at idx 0. Expected 1 but got 2.\n"),
      fails("scores box count", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.in(1).withDims({1, 3, 49}); }),
            "Incorrect Input[1] dimension at idx 2. Expected 50 but got 49.\n"),
      fails("three inputs", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.input(tensor(F32, {1})); }),
            "Wrong number of Inputs 3.\n"),
      fails("max_boxes_selected of data type int32",
            mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.paramNamed("max_boxes_selected").scalarType = I32; }),
            "Param[1] has incorrect Datatype 0x32.\n"),
      fails("score_threshold as tensor",
            mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.param(tensorParam("score_threshold", words({1}, {0}))); }),
            "Param score_threshold expected to be scalar but is of type 0x1.\n"),
      fails("selected rows", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.out(0).withDims({10, 3}); }),
            "Incorrect output[0] dimension at idx 0. Expected 30 but got 10.\n"),
      fails("selected width", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.out(0).withDims({30, 2}); }),
            "Incorrect output[0] dimension at idx 1. Expected 3 but got 2.\n"),
      fails("selected of data type float", mutated(nonMaxSuppression, [](OpConfigBuilder& b) { b.out(0).withDataType(F32); }),
            "Output[0] has incorrect Datatype 0x232.\n"),
  });
}

// Image [1, 8, 8, 3] id 1, transform [1, 8] id 2, output id 3.
OpConfigBuilder imageProjection() {
  // The image is rank 4 and the transform is a rank-2 float32 tensor. The output must equal the
  // image dimension by dimension ("Tensor 1 and 3 ... index 2"), but its data type may differ,
  // here uint8 quantised in and float16 out.
  OpConfigBuilder b("ImageProjectionTransform");
  b.input(tensor(UQ8, {1, 8, 8, 3}));
  b.input(tensor(F32, {1, 8}));
  b.output(tensor(F16, {1, 8, 8, 3}));
  return b;
}

// interpolation_mode is optional. It must be uint32 and only 0 or 1 pass. A param with any other
// name is not counted, which gives "Found 0 expected 1".
TEST(ImageProjectionTransformValidatorTest, Cases) {
  expectValidationCases({
      passes("any data types of image and output", imageProjection),
      passes("interpolation_mode 1",
             mutated(imageProjection, [](OpConfigBuilder& b) { b.param(uint32Param("interpolation_mode", 1)); })),
      fails("interpolation_mode 2",
            mutated(imageProjection, [](OpConfigBuilder& b) { b.param(uint32Param("interpolation_mode", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("interpolation_mode of data type int32",
            mutated(imageProjection, [](OpConfigBuilder& b) { b.param(scalarParam("interpolation_mode", I32, 0)); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("a param of another name", mutated(imageProjection, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 0)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("transform of data type float16", mutated(imageProjection, [](OpConfigBuilder& b) { b.in(1).withDataType(F16); }),
            "Input[1] has incorrect Datatype 0x216.\n"),
      fails("transform of rank 1", mutated(imageProjection, [](OpConfigBuilder& b) { b.in(1).withDims({8}); }),
            "Input[1] has incorrect Rank 1.\n"),
      fails("image of rank 3", mutated(imageProjection, [](OpConfigBuilder& b) { b.in(0).withDims({8, 8, 3}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("output shape", mutated(imageProjection, [](OpConfigBuilder& b) { b.out(0).withDims({1, 8, 9, 3}); }),
            "Tensor 1 and 3 have mismatching dimension at index 2. 8 != 9.\n"),
      fails("NULL-typed output", mutated(imageProjection, [](OpConfigBuilder& b) { b.out(0).withType(UME_TENSOR_TYPE_NULL); }),
            "Output[0] of ID 3 was NULL but is mandatory.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
