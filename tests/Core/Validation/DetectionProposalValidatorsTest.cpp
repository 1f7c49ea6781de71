// AxisAlignedBboxTransform, BboxTransform, BoxWithNmsLimit,
// CollectRpnProposals, DetectionOutput, DistributeFpnProposals and
// GenerateProposals through the registry: a well-formed config per op type
// and its mutations, and positions past the input count read as missing.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// Rois [6, 4] id 1, deltas [6, 8] id 2, batch [6] id 3, image info [2, 2]
// id 4; boxes [6, 8] id 5, counts [2] id 6.
OpConfigBuilder axisAligned() {
  // Inputs and outputs take ids in the order they are added, inputs first, so messages such as
  // "Tensor 5 and 1" below refer to out[0] and in[0].
  OpConfigBuilder b("AxisAlignedBboxTransform");
  // The second dimension is a fixed width of 4, and a width of 5 is rejected with "Expected 4".
  b.input(tensor(F32, {6, 4}));
  // The row count 6 must match in[0]. When it does not, the expected message names Input[0] even
  // though in[1] was changed.
  b.input(tensor(F32, {6, 8}));
  // Batch indices must be I32, with one entry per roi. A uint32 tensor or a length of 5 fails.
  b.input(tensor(I32, {6}));
  // The second dimension is fixed at 2, so a width of 3 is rejected.
  b.input(tensor(F32, {2, 2}));
  // The output's data type is compared with tensor 1 (in[0]) and its shape with tensor 2 (in[1]).
  // An F16 out[0] and a [6, 4] out[0] each fail.
  b.output(tensor(F32, {6, 8}));
  // The length must be 2 unless the output is NULL-typed, as the second passing case shows.
  b.output(tensor(I32, {2}));
  // Weights may be absent here. When present they must be a tensor param of four values: a length
  // of 3, a uint32 tensor or a scalar float param each fail, and the data type failure names
  // weights as Param[0].
  b.param(tensorParam("weights", tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1})));
  return b;
}

// Each passes entry is expected to validate cleanly, and each fails entry to report exactly the
// message given. mutated applies its lambda to the config that the base function builds.
TEST(AxisAlignedBboxTransformValidatorTest, Cases) {
  expectValidationCases({
      passes("two outputs and weights", axisAligned),
      passes("a NULL-typed second output", mutated(axisAligned, [](OpConfigBuilder& b) {
               // The dims {9} would fail the length-2 check, so passing shows that a NULL-typed
               // output is not shape-checked.
               b.out(1).withType(UME_TENSOR_TYPE_NULL).withDims({9});
               // Dropping weights in the same passing case shows the param is optional for this
               // op.
               b.removeParam("weights");
             })),
      fails("rois width 5", mutated(axisAligned, [](OpConfigBuilder& b) { b.in(0).withDims({6, 5}); }),
            "Input[0] has incorrect dimension at idx 1. Expected 4 but got 5"),
      fails("deltas count reports Input[0]", mutated(axisAligned, [](OpConfigBuilder& b) { b.in(1).withDims({5, 8}); }),
            "Input[0] has incorrect dimension at idx 0. Expected 6 but got 5"),
      fails("batch of data type uint32", mutated(axisAligned, [](OpConfigBuilder& b) { b.in(2).withDataType(U32); }),
            "Input[2] has incorrect Datatype 0x132.\n"),
      fails("batch count", mutated(axisAligned, [](OpConfigBuilder& b) { b.in(2).withDims({5}); }),
            "Input[2] has incorrect dimension at idx 0. Expected 6 but got 5"),
      fails("image info width", mutated(axisAligned, [](OpConfigBuilder& b) { b.in(3).withDims({2, 3}); }),
            "Input[3] has incorrect dimension at idx 1. Expected 2 but got 3"),
      fails("three inputs", mutated(axisAligned, [](OpConfigBuilder& b) { b.removeInput(3); }),
            "Wrong number of Inputs 3.\n"),
      fails("weights [3]",
            mutated(axisAligned,
                    [](OpConfigBuilder& b) {
                      // Only the tensor inside the weights param is replaced, so its name and
                      // place stay the same and the failure is the length 3 against 4.
                      b.paramNamed("weights").tensor = tensor(F32, {3}).withData(std::vector<float>{1, 1, 1});
                    }),
            "Weights param has incorrect dimension at idx 0. Expected 4 but got 3"),
      fails("weights of data type uint32",
            mutated(axisAligned, [](OpConfigBuilder& b) { setWords(b, "weights", {4}, {1, 1, 1, 1}); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("weights as scalar",
            mutated(axisAligned, [](OpConfigBuilder& b) { b.paramNamed("weights") = floatParam("weights", 1); }),
            "Param weights expected to be tensor but is of type 0x0.\n"),
      fails("output data type", mutated(axisAligned, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 5 and 1 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("output shape", mutated(axisAligned, [](OpConfigBuilder& b) { b.out(0).withDims({6, 4}); }),
            "Tensor 5 and 2 have mismatching dimension at index 1. 4 != 8.\n"),
      fails("counts length", mutated(axisAligned, [](OpConfigBuilder& b) { b.out(1).withDims({3}); }),
            "Output[1] has incorrect dimension at idx 0. Expected 2 but got 3"),
  });
}

// Rois [6, 5] id 1, deltas [6, 8] id 2, image info [2, 3] id 3; boxes [6, 8]
// id 4, counts [2] id 5.
OpConfigBuilder bboxTransform() {
  // Unlike AxisAlignedBboxTransform, this op takes rois five wide, image info three wide and an
  // F32 counts output, and it requires weights.
  OpConfigBuilder b("BboxTransform");
  // The width is fixed at 5, and a width of 4 is reported as "incorrect dims 4 at index 1".
  b.input(tensor(F32, {6, 5}));
  b.input(tensor(F32, {6, 8}));
  // The width is fixed at 3, and a width of 2 is rejected.
  b.input(tensor(F32, {2, 3}));
  // The shape is compared with deltas (tensor 2), which is named first, so a [6, 4] output fails
  // at index 1 with 8 != 4.
  b.output(tensor(F32, {6, 8}));
  // The counts output must have length 2.
  b.output(tensor(F32, {2}));
  // Weights are mandatory here. Removing them while keeping the param list non-empty gives a NULL
  // at Param index 0.
  b.param(tensorParam("weights", tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1})));
  return b;
}

// The NULL-typed fourth input in the second case is F32 [1, 1], which would fail the I32 check on
// in[3] if it were not skipped.
TEST(BboxTransformValidatorTest, Cases) {
  expectValidationCases({
      passes("three inputs and weights", bboxTransform),
      passes("a NULL-typed fourth input is skipped",
             mutated(bboxTransform, [](OpConfigBuilder& b) { b.input(tensor(F32, {1, 1}).withType(UME_TENSOR_TYPE_NULL)); })),
      passes("every param", mutated(bboxTransform, [](OpConfigBuilder& b) {
               // An optional in[3] must be I32. Appending an F32 [6] tensor instead fails as
               // Input[3].
               b.input(tensor(I32, {6}));
               // apply_scale must be a bool param. A uint32 param under the same name fails as
               // Param[1].
               b.param(boolParam("apply_scale", true));
               // angle_bounds must be an I32 tensor of length 2. A length of 3 or F32 data fails.
               b.param(tensorParam("angle_bounds", tensor(I32, {2}).withData(std::vector<int32_t>{-90, 90})));
               // angle_clip_threshold is given as a float scalar, and no case here varies it.
               b.param(floatParam("angle_clip_threshold", 1.0f));
             })),
      fails("outputs before params",
            mutated(bboxTransform,
                    [](OpConfigBuilder& b) {
                      // Weights are also removed in this case, yet the error still names Out[1],
                      // so outputs are checked before the mandatory weights param.
                      b.out(1).withDims({3});
                      b.removeParam("weights");
                    }),
            "Out[1] has incorrect dims 3 expected to be 2"),
      fails("angle_bounds is Param[1]",
            mutated(bboxTransform,
                    [](OpConfigBuilder& b) {
                      // angle_bounds is appended as the second param after weights. A length of 3
                      // is reported by name, while the F32 case below reports it as Param[1].
                      b.param(tensorParam("angle_bounds", tensor(I32, {3}).withData(std::vector<int32_t>{0, 0, 0})));
                    }),
            "angleBounds has incorrect dims 3 expected 2.\n"),
      fails("angle_bounds of data type float",
            mutated(bboxTransform,
                    [](OpConfigBuilder& b) {
                      // The length of 2 is right but the values are F32, so only the data type
                      // check fails.
                      b.param(tensorParam("angle_bounds", tensor(F32, {2}).withData(std::vector<float>{0, 0})));
                    }),
            "Param[1] has incorrect Datatype 0x232.\n"),
      fails("rois width", mutated(bboxTransform, [](OpConfigBuilder& b) { b.in(0).withDims({6, 4}); }),
            "In[0] has incorrect dims 4 at index 1.\n"),
      fails("image info width", mutated(bboxTransform, [](OpConfigBuilder& b) { b.in(2).withDims({2, 2}); }),
            "In[2] has incorrect dims 2 at index 1.\n"),
      fails("fourth input of data type float", mutated(bboxTransform, [](OpConfigBuilder& b) { b.input(tensor(F32, {6})); }),
            "Input[3] has incorrect Datatype 0x232.\n"),
      fails("weights [5]",
            mutated(bboxTransform,
                    [](OpConfigBuilder& b) {
                      // The length of 5 fails against the fixed 4.
                      b.paramNamed("weights").tensor = tensor(F32, {5}).withData(std::vector<float>{1, 1, 1, 1, 1});
                    }),
            "Weight has incorrect dims 5 expected 4.\n"),
      fails("no weights", mutated(bboxTransform, [](OpConfigBuilder& b) {
              b.removeParam("weights");
              // Adding apply_scale keeps one param in the list, so validation reaches the weights
              // slot and reports it NULL at index 0.
              b.param(boolParam("apply_scale", true));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("apply_scale of data type uint32",
            mutated(bboxTransform, [](OpConfigBuilder& b) { b.param(uint32Param("apply_scale", 1)); }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("output shape", mutated(bboxTransform, [](OpConfigBuilder& b) { b.out(0).withDims({6, 4}); }),
            "Tensor 2 and 4 have mismatching dimension at index 1. 8 != 4.\n"),
      fails("three outputs", mutated(bboxTransform, [](OpConfigBuilder& b) { b.output(tensor(F32, {1})); }),
            "Wrong number of Outputs 3.\n"),
  });
}

// Scores [6, 3] id 1, boxes [6, 12] id 2, batch [6] id 3; outputs: scores
// [4] id 4, boxes [4, 4] id 5... laid out as the table asks: out[0] scores
// [4, 4] of in[0]'s type, out[1] [4] of in[1]'s type, classes and batch [4].
OpConfigBuilder boxWithNmsLimit() {
  OpConfigBuilder b("BoxWithNmsLimit");
  // in[0] holds four box values per class: its width 12 is 4 × 3 for the three classes of in[1]. A
  // width of 8 against 2 classes passes, and 9 against 2 fails.
  b.input(tensor(F32, {6, 12}));
  // Scores set the roi count 6 and the class count 3. in[0] and in[2] must both have 6 rows, and
  // an optional out[6] must have length 3.
  b.input(tensor(F16, {6, 3}));
  // This holds one batch index per roi, so its length must match the 6 rows of in[0].
  b.input(tensor(I32, {6}));
  // out[0] sets the output roi count 4 with width 4, and the lengths of out[1] and out[3] are
  // checked against that 4.
  b.output(tensor(F32, {4, 4}));
  // out[1] must take the data type of in[1] (tensor 2), so it is F16 here, and an F32 out[1]
  // fails.
  b.output(tensor(F16, {4}));
  // Classes must be I32. U32 is rejected by a fixed type check rather than by comparison with
  // another tensor.
  b.output(tensor(I32, {4}));
  // The length is checked against the 4 rows of out[0], so a length of 5 fails.
  b.output(tensor(I32, {4}));
  // A value of 1 is accepted, and 3 is rejected as Param[0] with an incorrect Value.
  b.param(int32Param("nms_kernel_method", 1));
  b.param(floatParam("nms_score_threshold", 0.1f));
  b.param(floatParam("iou_threshold", 0.5f));
  // All four params are mandatory. Dropping sigma gives a count error, and replacing it with
  // score_threshold gives a NULL at Param index 4.
  b.param(floatParam("sigma", 0.5f));
  return b;
}

// The "every optional operand" case adds in[3] together with out[4] to out[6], since out[4] fails
// whenever in[3] is missing or NULL-typed.
TEST(BoxWithNmsLimitValidatorTest, Cases) {
  expectValidationCases({
      passes("four outputs", boxWithNmsLimit),
      passes("every optional operand", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
               // in[3] of length 2 is the batch count that out[4] is checked against.
               b.input(tensor(I32, {2}));
               // The length must match the 2 of in[3], so a length of 3 fails.
               b.output(tensor(I32, {2}));
               // The length of out[5] equals the row count 4 of out[0], and no case here varies
               // it.
               b.output(tensor(I32, {4}));
               // The length must be the class count 3 from in[1]. The message for a wrong length
               // names Output[4].
               b.output(tensor(I32, {3}));
               // score_threshold and pre_nms_limit are the optional params, appended after the
               // four mandatory ones.
               b.param(floatParam("score_threshold", 0.2f));
               b.param(int32Param("pre_nms_limit", 100));
             })),
      passes("in[0][1] 8 against in[1][1] 2", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
               b.in(0).withDims({6, 8});
               b.in(1).withDims({6, 2});
             })),
      fails("in[0][1] 9 against in[1][1] 2 prints 2 and 2",
            mutated(boxWithNmsLimit,
                    [](OpConfigBuilder& b) {
                      // 9 is not 4 × 2, so the class counts of the two inputs disagree.
                      b.in(0).withDims({6, 9});
                      b.in(1).withDims({6, 2});
                    }),
            "Input[0] and Input[1] have mismatching num_classes 2 != 2.\n"),
      // Without in[3] there is no batch count to hold out[4] against.
      fails("out[4] without in[3]", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.output(tensor(I32, {2})); }),
            "Received NULL for mandatory Output at index 4.\n"),
      fails("out[4] with a NULL-typed in[3]", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
              // A NULL-typed in[3] counts as absent, so out[4] is still reported as a missing
              // mandatory output.
              b.input(tensor(I32, {2}).withType(UME_TENSOR_TYPE_NULL));
              b.output(tensor(I32, {2}));
            }),
            "Received NULL for mandatory Output at index 4.\n"),
      fails("out[4] batch", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
              b.input(tensor(I32, {2}));
              // in[3] gives a batch of 2, and the out[4] length of 3 disagrees with it.
              b.output(tensor(I32, {3}));
            }),
            "Input[3] and Output[4] have mismatching batch 2 != 3.\n"),
      fails("out[6] reports Output[4]", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
              b.input(tensor(I32, {2}));
              b.output(tensor(I32, {2}));
              b.output(tensor(I32, {4}));
              // A length of 5 is checked against the class count 3 of in[1].
              b.output(tensor(I32, {5}));
            }),
            "Input[1] and Output[4] have mismatching num_classes 3 != 5.\n"),
      fails("outputs before params", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
              // Both an output shape and the param count are wrong, but only the output error is
              // reported, so outputs are validated before params.
              b.out(0).withDims({4, 5});
              b.removeParam("sigma");
            }),
            "Output[0] has incorrect dimension at index 1 5 != 4."),
      fails("roi counts", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.in(1).withDims({5, 3}); }),
            "Input[0] and Input[1] have mismatching num_rois 6 != 5.\n"),
      fails("batch count", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.in(2).withDims({5}); }),
            "Input[0] and Input[2] have mismatching num_rois 6 != 5.\n"),
      fails("scores out count", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.out(1).withDims({3}); }),
            "Output[0] and Output[1] have mismatching num_output_rois 4 != 3.\n"),
      fails("scores out data type", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.out(1).withDataType(F32); }),
            "Tensor 5 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("classes of data type uint32", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.out(2).withDataType(U32); }),
            "Output[2] has incorrect Datatype 0x132.\n"),
      fails("batch out count", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.out(3).withDims({5}); }),
            "Output[0] and Output[3] have mismatching num_output_rois 4 != 5.\n"),
      fails("nms_kernel_method 3",
            mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.paramNamed("nms_kernel_method").scalarBits = 3; }),
            "Param[0] has incorrect Value 3.\n"),
      fails("no sigma", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) {
              b.removeParam("sigma");
              b.param(floatParam("score_threshold", 0.2f));
            }),
            "Received NULL for mandatory Param at index 4.\n"),
      fails("three params", mutated(boxWithNmsLimit, [](OpConfigBuilder& b) { b.removeParam("sigma"); }),
            "Wrong number of Parameters 3.\n"),
  });
}

// One level: rois [10, 5] id 1 and probabilities [10] id 2 at positions 0
// and 5 with NULL-typed levels between; levels 2 to 2.
OpConfigBuilder collectRpn() {
  // Roi inputs take positions 0 to 4 and probability inputs start at 5, so probability in[5 + i]
  // pairs with roi in[i]. For example, in[5] is checked against the 10 rows of in[0].
  OpConfigBuilder b("CollectRpnProposals");
  b.input(tensor(F32, {10, 5}));
  // Levels 3 to 6 are unused, so their roi slots hold NULL-typed placeholders that push the
  // probabilities to position 5.
  for (int i = 0; i < 4; ++i) b.input(tensor(F32, {1, 5}).withType(UME_TENSOR_TYPE_NULL));
  b.input(tensor(F32, {10}));
  // The output rows are the total roi rows, here 10, which is below the default cap of 2000.
  b.output(tensor(F32, {10, 5}));
  // Levels must lie in 2 to 6, with 1 and 7 rejected, and the max may not be below the min.
  b.param(uint32Param("rpn_min_level", 2));
  b.param(uint32Param("rpn_max_level", 2));
  return b;
}

// Default levels 2 to 6: four more levels of 700 rois each.
OpConfigBuilder collectRpnDefaults() {
  // With no level params, the defaults 2 to 6 give five levels: rois at in[0] to in[4] and
  // probabilities at in[5] to in[9].
  OpConfigBuilder b("CollectRpnProposals");
  // Each roi input is [700, 5] and must have width 5 and share the data type of in[0]. An F16
  // in[2] is compared with tensor 1.
  for (int i = 0; i < 5; ++i) b.input(tensor(F32, {700, 5}));
  // Each probability length must equal its roi count of 700, so 600 fails.
  for (int i = 0; i < 5; ++i) b.input(tensor(F32, {700}));
  // The 5 × 700 = 3500 rois are capped at 2000, so out[0] has 2000 rows and 3500 rows are
  // rejected.
  b.output(tensor(F32, {2000, 5}));
  return b;
}

TEST(CollectRpnProposalsValidatorTest, Cases) {
  expectValidationCases({
      passes("one level", collectRpn),
      passes("default levels cap at 2000", collectRpnDefaults),
      passes("post_nms_top 3000 keeps 3500",
             mutated(collectRpnDefaults,
                     [](OpConfigBuilder& b) {
                       // Raising post_nms_top to 3000 lifts the cap, so the 3500 rois fill 3000
                       // rows.
                       b.param(uint32Param("post_nms_top", 3000));
                       b.out(0).withDims({3000, 5});
                     })),
      passes("a probability input whose roi input is NULL is checked for rank and type only",
             mutated(collectRpn,
                     [](OpConfigBuilder& b) {
                       // A max level of 3 makes levels 2 and 3 active, which means two roi slots.
                       b.paramNamed("rpn_max_level").scalarBits = 3;
                       // in[2] becomes a native [4, 5] roi input while in[1] stays NULL, and its 4
                       // rows add to the 10 rows of in[0].
                       b.in(2).withType(UME_TENSOR_TYPE_NATIVE).withDims({4, 5});
                       // in[6] pairs with the NULL in[1], so its length of 99 is not compared with
                       // any roi count.
                       b.input(tensor(F32, {99}));
                       // in[7], the probability slot for in[2], is NULL-typed and is still
                       // accepted.
                       b.input(tensor(F32, {1}).withType(UME_TENSOR_TYPE_NULL));
                       // 14 is the 10 rows of in[0] plus the 4 rows of in[2].
                       b.out(0).withDims({14, 5});
                     })),
      // in[5] is mandatory even when the count stops before it.
      fails("two inputs", [] {
              OpConfigBuilder b("CollectRpnProposals");
              b.input(tensor(F32, {10, 5}));
              b.input(tensor(F32, {10, 5}).withType(UME_TENSOR_TYPE_NULL));
              b.output(tensor(F32, {10, 5}));
              // Only rpn_max_level is given, and with the default min of 2 a single level is
              // active.
              b.param(uint32Param("rpn_max_level", 2));
              return b;
            },
            "Received NULL for mandatory Input at index 1.\n"),
      fails("four inputs", [] {
              OpConfigBuilder b("CollectRpnProposals");
              b.input(tensor(F32, {10, 5}));
              b.input(tensor(F32, {3, 5}));
              b.input(tensor(F32, {1, 5}).withType(UME_TENSOR_TYPE_NULL));
              b.input(tensor(F32, {1, 5}).withType(UME_TENSOR_TYPE_NULL));
              b.output(tensor(F32, {13, 5}));
              // Levels 2 to 3 with in[0] and in[1] give 10 + 3 = 13 output rows, so the failure
              // comes only from the short input list.
              b.param(uint32Param("rpn_max_level", 3));
              return b;
            },
            "Received NULL for mandatory Input at index 2.\n"),
      fails("max below min", mutated(collectRpn, [](OpConfigBuilder& b) {
              // 4 and 3 each lie in the level range, so only the order check fails.
              b.paramNamed("rpn_min_level").scalarBits = 4;
              b.paramNamed("rpn_max_level").scalarBits = 3;
            }),
            "Invalid rpn_max_level. Expected rpn_max_level 3 >= rpn_min_level 4.\n"),
      fails("level 7", mutated(collectRpn, [](OpConfigBuilder& b) { b.paramNamed("rpn_max_level").scalarBits = 7; }),
            "Param[1] has incorrect Value 7.\n"),
      fails("level 1", mutated(collectRpn, [](OpConfigBuilder& b) { b.paramNamed("rpn_min_level").scalarBits = 1; }),
            "Param[0] has incorrect Value 1.\n"),
      fails("params before inputs", mutated(collectRpn, [](OpConfigBuilder& b) {
              // The extra param makes the count check fail before the bad width of in[0] is
              // examined.
              b.param(uint32Param("other", 1));
              b.in(0).withDims({10, 4});
            }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("default levels with one level", mutated(collectRpn, [](OpConfigBuilder& b) {
              // With both level params removed, the defaults 2 to 6 apply and the single non-NULL
              // roi input no longer covers them.
              b.removeParam("rpn_min_level");
              b.removeParam("rpn_max_level");
            }),
            "Invalid number of RoI inputs 0. Expected rpn_max_level 6 - rpn_min_level 2.\n"),
      fails("probability count", mutated(collectRpnDefaults, [](OpConfigBuilder& b) { b.in(9).withType(UME_TENSOR_TYPE_NULL); }),
            "Invalid number of RoI probability inputs 3. Expected rpn_max_level 6 - rpn_min_level 2.\n"),
      fails("roi width", mutated(collectRpnDefaults, [](OpConfigBuilder& b) { b.in(3).withDims({700, 4}); }),
            "Incorrect input[3] dimension at index 1. Expected 5 but got 4.\n"),
      fails("roi data type", mutated(collectRpnDefaults, [](OpConfigBuilder& b) { b.in(2).withDataType(F16); }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("probability length", mutated(collectRpnDefaults, [](OpConfigBuilder& b) { b.in(7).withDims({600}); }),
            "Incorrect input[7] dimension at index 0. Expected 700 but got 600.\n"),
      fails("in[5] length", mutated(collectRpn, [](OpConfigBuilder& b) { b.in(5).withDims({9}); }),
            "Incorrect input[5] dimension at index 0. Expected 10 but got 9.\n"),
      fails("output rows", mutated(collectRpnDefaults, [](OpConfigBuilder& b) { b.out(0).withDims({3500, 5}); }),
            "Incorrect output[0] dimension at index 0. Expected 2000 but got 3500.\n"),
      fails("output width", mutated(collectRpn, [](OpConfigBuilder& b) { b.out(0).withDims({10, 4}); }),
            "Incorrect output[0] dimension at index 1. Expected 5 but got 4.\n"),
  });
}

// Scores [2, 10, 3] id 1, deltas [2, 10, 4] id 2, anchors [20, 4] id 3;
// outputs [2, 5] id 4, [2, 5, 4] id 5, [2, 5] id 6, [2] id 7.
OpConfigBuilder detectionOutput() {
  // in[0] is [batch, boxes, classes], here batch 2, 10 boxes and 3 classes.
  OpConfigBuilder b("DetectionOutput");
  b.input(tensor(F32, {2, 10, 3}));
  // Deltas share batch 2 and must end in 4. With shared locations their second dimension is the
  // box count 10; without shared locations it is 10 × 3 = 30.
  b.input(tensor(F32, {2, 10, 4}));
  // Anchors must end in 4. Their count of 20 equals batch 2 × 10 boxes, and it stays 20 when the
  // deltas grow to 30.
  b.input(tensor(F32, {20, 4}));
  // out[0] takes the data type and batch of in[0]. Its second dimension, 5, is the detection count
  // that out[1] and out[2] must repeat.
  b.output(tensor(F32, {2, 5}));
  // Boxes must be F32 under a fixed type check, with batch 2, 5 detections and width 4.
  b.output(tensor(F32, {2, 5, 4}));
  // Classes must be I32 with shape [batch, 5].
  b.output(tensor(I32, {2, 5}));
  // Counts must be U32 with one entry per batch item. I32 is rejected.
  b.output(tensor(U32, {2}));
  // The final dimension must be 4, so a [3] tensor fails.
  b.param(tensorParam("delta_scaling_factors", tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1})));
  b.param(floatParam("confidence_threshold", 0.1f));
  // The three params here are mandatory. Removing iou_threshold leaves a count of 2 and fails.
  b.param(floatParam("iou_threshold", 0.5f));
  return b;
}

TEST(DetectionOutputValidatorTest, Cases) {
  expectValidationCases({
      passes("shared locations", detectionOutput),
      passes("share_location false asks boxes x classes",
             mutated(detectionOutput,
                     [](OpConfigBuilder& b) {
                       // share_location false requires 10 boxes × 3 classes = 30 delta rows per
                       // batch item, so leaving them at 10 fails.
                       b.param(boolParam("share_location", false));
                       b.in(1).withDims({2, 30, 4});
                     })),
      passes("every optional param", mutated(detectionOutput, [](OpConfigBuilder& b) {
               // nms_type accepts 1 and rejects 2. Appended after the three mandatory params, it
               // is reported as Param[3].
               b.param(uint32Param("nms_type", 1));
               b.param(uint32Param("background_class_idx", 0));
               b.param(boolParam("use_bg_in_nms", false));
               b.param(boolParam("output_background", false));
               b.param(boolParam("share_location", true));
               b.param(floatParam("nms_eta", 1.0f));
               // This gives ten params in all: the three mandatory ones plus seven optional ones.
               b.param(int32Param("detection_limit", 5));
             })),
      fails("share_location false with shared boxes",
            mutated(detectionOutput, [](OpConfigBuilder& b) { b.param(boolParam("share_location", false)); }),
            "Num boxes 10 was not expected value 30.\n"),
      fails("nms_type 2", mutated(detectionOutput, [](OpConfigBuilder& b) { b.param(uint32Param("nms_type", 2)); }),
            "Param[3] has incorrect Value 2.\n"),
      fails("two params", mutated(detectionOutput, [](OpConfigBuilder& b) { b.removeParam("iou_threshold"); }),
            "Wrong number of Parameters 2.\n"),
      fails("delta_scaling_factors [3]",
            mutated(detectionOutput,
                    [](OpConfigBuilder& b) {
                      b.paramNamed("delta_scaling_factors").tensor = tensor(F32, {3}).withData(std::vector<float>{1, 1, 1});
                    }),
            "Delta scaling factors final dimension was 3 but expected 4.\n"),
      fails("delta batch", mutated(detectionOutput, [](OpConfigBuilder& b) { b.in(1).withDims({1, 10, 4}); }),
            "Batch is not the same between in[0] and in[1]. 2 != 1.\n"),
      fails("delta width", mutated(detectionOutput, [](OpConfigBuilder& b) { b.in(1).withDims({2, 10, 5}); }),
            "in[1] final dimension was 5 but expected 4.\n"),
      fails("anchor count", mutated(detectionOutput, [](OpConfigBuilder& b) { b.in(2).withDims({10, 4}); }),
            "Num anchors is not the same between in[1] and in[2]. 20 != 10.\n"),
      fails("anchor width", mutated(detectionOutput, [](OpConfigBuilder& b) { b.in(2).withDims({20, 5}); }),
            "in[2] final dimension was 5 but expected 4.\n"),
      fails("out[0] data type", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("out[0] batch", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(0).withDims({3, 5}); }),
            "Batch is not the same between in[0] and out[0]. 2 != 3.\n"),
      fails("boxes of data type float16", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(1).withDataType(F16); }),
            "Output[1] has incorrect Datatype 0x216.\n"),
      fails("boxes batch", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(1).withDims({1, 5, 4}); }),
            "Batch is not the same between in[0] and out[1]. 2 != 1.\n"),
      fails("boxes detections", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(1).withDims({2, 6, 4}); }),
            "Max num detections is not the same between out[0] and out[1]. 5 != 6.\n"),
      fails("boxes width", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(1).withDims({2, 5, 2}); }),
            "out[1] final dimension was 2 but expected 4.\n"),
      fails("classes of data type uint32", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(2).withDataType(U32); }),
            "Output[2] has incorrect Datatype 0x132.\n"),
      fails("classes batch", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(2).withDims({1, 5}); }),
            "Batch is not the same between in[0] and out[2]. 2 != 1.\n"),
      fails("classes detections", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(2).withDims({2, 4}); }),
            "Max num detections is not the same between out[0] and out[2]. 5 != 4.\n"),
      fails("counts of data type int32", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(3).withDataType(I32); }),
            "Output[3] has incorrect Datatype 0x32.\n"),
      fails("counts batch", mutated(detectionOutput, [](OpConfigBuilder& b) { b.out(3).withDims({3}); }),
            "Batch is not the same between in[0] and out[3]. 2 != 3.\n"),
      fails("three outputs", mutated(detectionOutput, [](OpConfigBuilder& b) { b.removeOutput(3); }),
            "Wrong number of Outputs 3.\n"),
  });
}

// Rois [3, 5] id 1 distributed over the default levels 2 to 5: restore
// indices [3] id 2 and four level outputs ids 3 to 6.
OpConfigBuilder distributeFpn() {
  // The default levels 2 to 5 call for four level outputs after the restore indices, five outputs
  // in total. Removing one of them fails the count.
  OpConfigBuilder b("DistributeFpnProposals");
  // The width is fixed at 5, so a width of 4 fails.
  b.input(tensor(F32, {3, 5}));
  // Restore indices are I32 with one entry per roi, here 3. F32 or a length of 4 fails. When data
  // is attached, each value must lie in [0, 31] for this config.
  b.output(tensor(I32, {3}));
  // Each level output must have width 5 and share the data type of out[1]. An F16 out[2] is
  // compared with tensor 3.
  for (int i = 0; i < 4; ++i) b.output(tensor(F32, {1, 5}));
  return b;
}

// The bound with levels 2 to 5 and 3 rois: (5 * 2 + 1) * 3 - 1 = 32.
std::function<void(OpConfigBuilder&)> restoreIndices(std::vector<uint32_t> values) {
  // The lambda captures values by copy, so each mutation keeps its own list after restoreIndices
  // returns and writes it as the data of out[0].
  return [values](OpConfigBuilder& b) { b.out(0).withData(values); };
}

// In the "holding two words" case, two values are given for three elements, and the message
// reports out[0] as NULL rather than naming the length.
TEST(DistributeFpnProposalsValidatorTest, Cases) {
  expectValidationCases({
      passes("five outputs by default", distributeFpn),
      passes("restore indices up to L - 1", mutated(distributeFpn, restoreIndices({0, 31, 7}))),
      passes("levels 3 to 4", mutated(distributeFpn, [](OpConfigBuilder& b) {
               // Levels 3 to 4 need two level outputs, so two of the four default ones are dropped
               // below.
               b.param(uint32Param("roi_min_level", 3));
               b.param(uint32Param("roi_max_level", 4));
               // The canonical scale and level params are accepted alongside the level range.
               b.param(uint32Param("roi_canonical_scale", 224));
               b.param(uint32Param("roi_canonical_level", 4));
               // Index 4 is removed before index 3 so that, if removal shifts later outputs down,
               // the second call still removes the original out[3].
               b.removeOutput(4);
               b.removeOutput(3);
             })),
      fails("a restore index equal to L", mutated(distributeFpn, restoreIndices({0, 32, 7})),
            "Output[0] value 32 at index 1 is out of range. Expected to be in range [0, 31].\n"),
      fails("restore indices holding two words", mutated(distributeFpn, restoreIndices({0, 1})),
            "Received NULL for mandatory Output at index 0.\n"),
      fails("restore indices of data type float", mutated(distributeFpn, [](OpConfigBuilder& b) { b.out(0).withDataType(F32); }),
            "Output[0] has incorrect Datatype 0x232.\n"),
      fails("restore index count", mutated(distributeFpn, [](OpConfigBuilder& b) { b.out(0).withDims({4}); }),
            "Incorrect output[0] dimension at index 0. Expected 3 but got 4.\n"),
      fails("four outputs by default", mutated(distributeFpn, [](OpConfigBuilder& b) { b.removeOutput(4); }),
            "Wrong number of Outputs 4.\n"),
      fails("a NULL-typed level output", mutated(distributeFpn, [](OpConfigBuilder& b) { b.out(4).withType(UME_TENSOR_TYPE_NULL); }),
            "Invalid number of RoI FPN outputs 2. Expected rpn_max_level 5 - rpn_min_level 2.\n"),
      fails("max below min", mutated(distributeFpn, [](OpConfigBuilder& b) {
              // 4 and 3 each lie in the accepted range, so only the order check fails.
              b.param(uint32Param("roi_min_level", 4));
              b.param(uint32Param("roi_max_level", 3));
            }),
            "Invalid rpn_max_level. Expected roi_max_level 3 >= roi_min_level 4.\n"),
      fails("level 6", mutated(distributeFpn, [](OpConfigBuilder& b) { b.param(uint32Param("roi_max_level", 6)); }),
            "Param[0] has incorrect Value 6.\n"),
      fails("rois width", mutated(distributeFpn, [](OpConfigBuilder& b) { b.in(0).withDims({3, 4}); }),
            "Incorrect input[0] dimension at index 1. Expected 5 but got 4.\n"),
      fails("level width", mutated(distributeFpn, [](OpConfigBuilder& b) { b.out(3).withDims({1, 4}); }),
            "Incorrect Output[3] dimension at index 1. Expected 5 but got 4.\n"),
      fails("level data type", mutated(distributeFpn, [](OpConfigBuilder& b) { b.out(2).withDataType(F16); }),
            "Tensor 3 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
}

// Scores [1, 4, 4, 3] id 1, deltas [1, 4, 4, 12] id 2, anchors [3, 4] id 3,
// image info [1, 2] id 4; outputs [7] id 5, [7, 4] id 6, [7] id 7.
OpConfigBuilder generateProposals() {
  // Scores are [batch 1, height 4, width 4, anchors 3].
  OpConfigBuilder b("GenerateProposals");
  b.input(tensor(F32, {1, 4, 4, 3}));
  // Deltas repeat the batch, height and width, and their last dimension must be 4 × 3 anchors =
  // 12.
  b.input(tensor(F32, {1, 4, 4, 12}));
  // The anchor count 3 must match the last dimension of in[0]. Rows are 4 wide, and the data type
  // follows in[0].
  b.input(tensor(F32, {3, 4}));
  // Image info holds one row of width 2 per batch item. Its data type is compared with in[2]
  // (tensor 3), and the message names in[3] first.
  b.input(tensor(F32, {1, 2}));
  // out[0] takes the data type of in[0], and its length 7 is the box count that out[1] and out[2]
  // must repeat.
  b.output(tensor(F32, {7}));
  // The boxes width is fixed at 4, so a width of 5 fails.
  b.output(tensor(F32, {7, 4}));
  // The batch output must be I32. U32 fails under a fixed type check.
  b.output(tensor(I32, {7}));
  // img_size_ratio must be a rank-1 tensor. It and iou_threshold are the mandatory params.
  b.param(tensorParam("img_size_ratio", tensor(F32, {2}).withData(std::vector<float>{1, 1})));
  b.param(floatParam("iou_threshold", 0.7f));
  return b;
}

TEST(GenerateProposalsValidatorTest, Cases) {
  expectValidationCases({
      passes("two params", generateProposals),
      passes("all six params", mutated(generateProposals, [](OpConfigBuilder& b) {
               // Four optional params are appended after the two mandatory ones, six in all.
               b.param(floatParam("min_size", 16));
               b.param(uint32Param("pre_nms_limit", 6000));
               b.param(uint32Param("post_nms_limit", 300));
               b.param(boolParam("bbox_xform_clip", true));
             })),
      fails("deltas depth", mutated(generateProposals, [](OpConfigBuilder& b) { b.in(1).withDims({1, 4, 4, 3}); }),
            "Incorrect in[1] dimension at index 3. Expected 12 but got 3.\n"),
      fails("deltas height", mutated(generateProposals, [](OpConfigBuilder& b) { b.in(1).withDims({1, 5, 4, 12}); }),
            "Incorrect in[1] dimension at index 1. Expected 4 but got 5.\n"),
      fails("anchor count", mutated(generateProposals, [](OpConfigBuilder& b) { b.in(2).withDims({4, 4}); }),
            "Num anchors does not match between in[0] and in[2]. 3 != 4.\n"),
      fails("anchors data type", mutated(generateProposals, [](OpConfigBuilder& b) { b.in(2).withDataType(F16); }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("image info data type names in[3] first",
            mutated(generateProposals, [](OpConfigBuilder& b) { b.in(3).withDataType(F16); }),
            "Tensor 4 and 3 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("image info batch", mutated(generateProposals, [](OpConfigBuilder& b) { b.in(3).withDims({2, 2}); }),
            "Batch does not match between in[0] and in[3]. 1 != 2.\n"),
      fails("image info width", mutated(generateProposals, [](OpConfigBuilder& b) { b.in(3).withDims({1, 3}); }),
            "Incorrect in[3] dimension at index 1. Expected 2 but got 3.\n"),
      fails("no iou_threshold", mutated(generateProposals, [](OpConfigBuilder& b) {
              b.removeParam("iou_threshold");
              // Adding min_size keeps two params, so validation reaches the iou_threshold slot and
              // reports it NULL at index 2.
              b.param(floatParam("min_size", 1));
            }),
            "Received NULL for mandatory Param at index 2.\n"),
      fails("img_size_ratio of rank 2",
            mutated(generateProposals,
                    [](OpConfigBuilder& b) {
                      // The same two values are reshaped to [1, 2], so only the rank changes.
                      b.paramNamed("img_size_ratio").tensor = tensor(F32, {1, 2}).withData(std::vector<float>{1, 1});
                    }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("boxes count", mutated(generateProposals, [](OpConfigBuilder& b) { b.out(1).withDims({6, 4}); }),
            "Num boxes does not match between out[0] and out[1]. 7 != 6.\n"),
      fails("boxes width", mutated(generateProposals, [](OpConfigBuilder& b) { b.out(1).withDims({7, 5}); }),
            "Incorrect out[1] dimension at index 1. Expected 4 but got 5.\n"),
      fails("batch out of data type uint32", mutated(generateProposals, [](OpConfigBuilder& b) { b.out(2).withDataType(U32); }),
            "Output[2] has incorrect Datatype 0x132.\n"),
      fails("batch out count", mutated(generateProposals, [](OpConfigBuilder& b) { b.out(2).withDims({8}); }),
            "Num boxes does not match between out[0] and out[2]. 7 != 8.\n"),
      fails("scores out data type", mutated(generateProposals, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 5 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
