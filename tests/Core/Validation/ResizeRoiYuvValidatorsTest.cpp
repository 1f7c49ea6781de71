// ResizeBilinear, ResizeNearestNeighbor, Resize, RoiAlign, RoiPooling,
// Nv12ToRgb and Nv21ToRgb through the registry: a well-formed config per op
// type and its mutations.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// in[0] [1, 4, 4, 3] id 1, out[0] [1, 8, 6, 3] id 2: sizes are free.
OpConfigBuilder resizeFamily(const char* opType) {
  // The config has no params, because these op types take only optional flags. Output height and
  // width are not derived from the input, so 4x4 to 8x6 passes.
  OpConfigBuilder b(opType);
  b.input(tensor(F32, {1, 4, 4, 3}));
  b.output(tensor(F32, {1, 8, 6, 3}));
  return b;
}

void expectResizeFamilyCases(const char* opType) {
  // base captures opType by value, so each case rebuilds a fresh config for the op type under
  // test.
  auto base = [opType] { return resizeFamily(opType); };
  // Both op types run this one table, so they must give identical messages for every case.
  expectValidationCases({
      passes("any height and width", base),
      passes("align_corners alone", mutated(base, [](OpConfigBuilder& b) { b.param(boolParam("align_corners", true)); })),
      passes("both flags false", mutated(base, [](OpConfigBuilder& b) {
               // Either flag alone, or both set false, is accepted; only the pair set true
               // together is refused.
               b.param(boolParam("align_corners", false));
               b.param(boolParam("half_pixel_centers", false));
             })),
      fails("both flags true", mutated(base, [](OpConfigBuilder& b) {
              // Both flags true is refused through the value of Param[1].
              b.param(boolParam("align_corners", true));
              b.param(boolParam("half_pixel_centers", true));
            }),
            "Param[1] has incorrect Value 1.\n"),
      fails("half_pixel_centers of data type uint32",
            mutated(base, [](OpConfigBuilder& b) { b.param(uint32Param("half_pixel_centers", 1)); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("a param of another name", mutated(base, [](OpConfigBuilder& b) { b.param(boolParam("antialias", true)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("input rank 3", mutated(base, [](OpConfigBuilder& b) { b.in(0).withDims({4, 4, 3}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("batch", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({2, 8, 6, 3}); }),
            "Incorrect batch output dimension at index 0. Expected 1 but got 2"),
      fails("channels", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({1, 8, 6, 4}); }),
            "Incorrect output channel dimension at index 3. Expected 3 but got 4"),
      fails("output data type", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x408.\n"),
  });
}

TEST(ResizeBilinearValidatorTest, Cases) { expectResizeFamilyCases("ResizeBilinear"); }
TEST(ResizeNearestNeighborValidatorTest, Cases) { expectResizeFamilyCases("ResizeNearestNeighbor"); }

// General resize of [1, 4, 4, 3] id 1 into [1, 2, 2, 3] id 2.
OpConfigBuilder resize() { return resizeFamily("Resize"); }

TEST(ResizeValidatorTest, Cases) {
  // Resize takes only optional params. nearest_mode and cubic_coeff are accepted without
  // interpolation_mode, but refused when interpolation_mode names another method.
  expectValidationCases({
      passes("no params", resize),
      passes("nearest_mode without interpolation_mode",
             mutated(resize, [](OpConfigBuilder& b) { b.param(uint32Param("nearest_mode", 3)); })),
      passes("cubic_coeff with interpolation_mode 2",
             mutated(resize,
                     [](OpConfigBuilder& b) {
                       // interpolation_mode 2 is the value under which cubic_coeff is accepted; 0
                       // refuses cubic_coeff and 1 refuses nearest_mode.
                       b.param(uint32Param("interpolation_mode", 2));
                       b.param(floatParam("cubic_coeff", -0.75f));
                     })),
      passes("nearest_mode and cubic_coeff without interpolation_mode", mutated(resize, [](OpConfigBuilder& b) {
               // All four names are recognized, so the count of found params equals the param
               // count. transformation_mode 3 is within range, while 4 is refused.
               b.param(boolParam("exclude_outside", true));
               b.param(uint32Param("transformation_mode", 3));
               b.param(uint32Param("nearest_mode", 0));
               b.param(floatParam("cubic_coeff", -0.5f));
             })),
      passes("rank 1 compares dimension 0 as batch and channel",
             [] {
               // A rank-1 tensor has one dimension that is both the batch (index 0) and the
               // channel (last index), so input and output must match in size. 5 against 6 fails
               // as a batch mismatch, the first of the two comparisons.
               OpConfigBuilder b("Resize");
               b.input(tensor(F32, {5}));
               b.output(tensor(F32, {5}));
               return b;
             }),
      fails("rank 1 with another size", [] {
              OpConfigBuilder b("Resize");
              b.input(tensor(F32, {5}));
              b.output(tensor(F32, {6}));
              return b;
            },
            "Incorrect batch output dimension at index 0. Expected 5 but got 6"),
      fails("nearest_mode with interpolation_mode 1",
            mutated(resize,
                    [](OpConfigBuilder& b) {
                      // interpolation_mode is present, so nearest_mode is checked against it and
                      // refused. The message names the param, not an index.
                      b.param(uint32Param("interpolation_mode", 1));
                      b.param(uint32Param("nearest_mode", 0));
                    }),
            "Param nearest_mode was provided when interpolation_mode is not set to Nearest"),
      fails("cubic_coeff with interpolation_mode 0",
            mutated(resize,
                    [](OpConfigBuilder& b) {
                      // Likewise, cubic_coeff is refused when interpolation_mode is 0.
                      b.param(uint32Param("interpolation_mode", 0));
                      b.param(floatParam("cubic_coeff", -0.5f));
                    }),
            "Param cubic_coeff was provided when interpolation_mode is not set to Cubic"),
      fails("transformation_mode 4", mutated(resize, [](OpConfigBuilder& b) { b.param(uint32Param("transformation_mode", 4)); }),
            "Param[0] has incorrect Value 4.\n"),
      fails("interpolation_mode 3", mutated(resize, [](OpConfigBuilder& b) { b.param(uint32Param("interpolation_mode", 3)); }),
            "Param[0] has incorrect Value 3.\n"),
      fails("cubic_coeff of data type uint32", mutated(resize, [](OpConfigBuilder& b) { b.param(uint32Param("cubic_coeff", 0)); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("exclude_outside as tensor",
            mutated(resize, [](OpConfigBuilder& b) { b.param(tensorParam("exclude_outside", words({1}, {1}))); }),
            "Param exclude_outside expected to be scalar but is of type 0x1.\n"),
      fails("a param of another name", mutated(resize, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 0)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("output rank", mutated(resize, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 3}); }),
            "Output[0] has incorrect Rank 3.\n"),
      fails("output data type names out[0] first", mutated(resize, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 2 and 1 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("channels", mutated(resize, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 2, 1}); }),
            "Incorrect output channel dimension at index 3. Expected 3 but got 1"),
      fails("input rank 0", mutated(resize, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
  });
}

// Features [1, 16, 16, 8] id 1, regions [5, 4] id 2, batch indices [5] id 3,
// pooled [5, 7, 7, 8] id 4.
OpConfigBuilder roi(const char* opType) {
  OpConfigBuilder b(opType);
  // Features are [batch, height, width, features]. Regions hold 4 values each, and a width of 5 is
  // refused. There is one batch index per region. The output's first dimension must equal the
  // region count 5, and its last the feature count 8.
  b.input(tensor(F32, {1, 16, 16, 8}));
  b.input(tensor(F32, {5, 4}));
  b.input(tensor(U32, {5}));
  b.output(tensor(F32, {5, 7, 7, 8}));
  // img_size_ratio is a float32 tensor of exactly two values, mandatory at index 0. A uint32
  // tensor or a shape of [3] is refused.
  b.param(tensorParam("img_size_ratio", tensor(F32, {2}).withData(std::vector<float>{0.5f, 0.5f})));
  return b;
}

// Both ROI op types share this base. RoiPooling accepts only img_size_ratio.
OpConfigBuilder roiAlign() { return roi("RoiAlign"); }
OpConfigBuilder roiPooling() { return roi("RoiPooling"); }

TEST(RoiAlignValidatorTest, Cases) {
  // RoiAlign accepts img_size_ratio plus at most four optional params; six in all is refused by
  // the count.
  expectValidationCases({
      passes("img_size_ratio alone", roiAlign),
      passes("all four optional params", mutated(roiAlign, [](OpConfigBuilder& b) {
               // num_samples_y and num_samples_x are int32 scalars, and uint32 is refused. aligned
               // and allow_invalid_roi are booleans.
               b.param(int32Param("num_samples_y", 2));
               b.param(int32Param("num_samples_x", 2));
               b.param(boolParam("aligned", true));
               b.param(boolParam("allow_invalid_roi", false));
             })),
      passes("int32 batch indices only warn", mutated(roiAlign, [](OpConfigBuilder& b) { b.in(2).withDataType(I32); })),
      fails("a second param of another name, after all other checks",
            mutated(roiAlign, [](OpConfigBuilder& b) { b.param(int32Param("sampling_ratio", 2)); }),
            "Wrong number of Parameters 1.\n"),
      fails("num_samples_x of data type uint32",
            mutated(roiAlign, [](OpConfigBuilder& b) { b.param(uint32Param("num_samples_x", 2)); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("six params", mutated(roiAlign, [](OpConfigBuilder& b) {
              // Five added int32 params make six, which is refused by the count before the unknown
              // names are looked at.
              for (const char* name : {"num_samples_y", "num_samples_x", "a", "b", "c"}) b.param(int32Param(name, 1));
            }),
            "Wrong number of Parameters 6.\n"),
      fails("regions width 5", mutated(roiAlign, [](OpConfigBuilder& b) { b.in(1).withDims({5, 5}); }),
            "In[1] was 5 at dimension 1, expected 4.\n"),
      fails("batch indices count", mutated(roiAlign, [](OpConfigBuilder& b) { b.in(2).withDims({4}); }),
            "Num Rois is different between in[1] and in[2]. 5 != 4.\n"),
      fails("two inputs", mutated(roiAlign, [](OpConfigBuilder& b) { b.removeInput(2); }), "Wrong number of Inputs 2.\n"),
      fails("NULL-typed regions", mutated(roiAlign, [](OpConfigBuilder& b) { b.in(1).withType(UME_TENSOR_TYPE_NULL); }),
            "Input[1] of ID 2 was NULL but is mandatory.\n"),
      fails("img_size_ratio [3]",
            mutated(roiAlign,
                    [](OpConfigBuilder& b) {
                      // Assigning the whole tensor replaces shape and data together, so only the
                      // ratio's dimension is wrong.
                      b.paramNamed("img_size_ratio").tensor = tensor(F32, {3}).withData(std::vector<float>{1, 1, 1});
                    }),
            "Image size ratio had dimension 3 but expected 2.\n"),
      fails("img_size_ratio of data type uint32",
            mutated(roiAlign, [](OpConfigBuilder& b) { setWords(b, "img_size_ratio", {2}, {1, 1}); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("no img_size_ratio", mutated(roiAlign, [](OpConfigBuilder& b) {
              // With aligned in its place the count stays at 1, so the refusal comes from the
              // missing img_size_ratio at index 0.
              b.removeParam("img_size_ratio");
              b.param(boolParam("aligned", true));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("features", mutated(roiAlign, [](OpConfigBuilder& b) { b.out(0).withDims({5, 7, 7, 4}); }),
            "Num features differs between out[0] and in[0]. 4 != 8.\n"),
      fails("pooled count", mutated(roiAlign, [](OpConfigBuilder& b) { b.out(0).withDims({4, 7, 7, 8}); }),
            "Num Rois is different between inputs and out[0]. 5 != 4.\n"),
  });
}

TEST(RoiAlignValidatorTest, Int32BatchIndicesLogAWarning) {
  // A passes case shows only that validation succeeds. Reading the outcome directly also checks
  // that exactly one warning is logged, naming Input[2]'s data type.
  ValidationHarness harness;
  OpConfigBuilder b = roiAlign();
  b.in(2).withDataType(I32);
  const ValidationOutcome outcome = harness.validate(b);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Input[2] has Datatype 0x32.\n"});
}

TEST(RoiPoolingValidatorTest, Cases) {
  // RoiPooling takes exactly one param.
  expectValidationCases({
      passes("img_size_ratio", roiPooling),
      fails("two params before any input",
            mutated(roiPooling,
                    [](OpConfigBuilder& b) {
                      // Both a second param and a rank-1 feature input are wrong. The param count
                      // is what gets reported, so params are counted before any input is checked.
                      b.param(boolParam("aligned", true));
                      b.in(0).withDims({1});
                    }),
            "Wrong number of Parameters 2.\n"),
      fails("features of rank 3", mutated(roiPooling, [](OpConfigBuilder& b) { b.in(0).withDims({16, 16, 8}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("output data type", mutated(roiPooling, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("img_size_ratio as scalar",
            mutated(roiPooling, [](OpConfigBuilder& b) { b.paramNamed("img_size_ratio") = floatParam("img_size_ratio", 1); }),
            "Param img_size_ratio expected to be tensor but is of type 0x0.\n"),
  });
}

// NV12 [1, 1350] id 1 to RGB [1, 30, 30, 3] id 2: 2 x 1350 = 2700.
OpConfigBuilder nvToRgb(const char* opType) {
  // The output's 30 * 30 * 3 = 2700 elements must equal twice the input's 1 * 1350. Batch is
  // compared separately, and output_order is a mandatory int32 scalar; 0 and 1 pass, 2 is refused.
  OpConfigBuilder b(opType);
  b.input(tensor(UQ8, {1, 1350}));
  b.output(tensor(F32, {1, 30, 30, 3}));
  b.param(int32Param("output_order", 0));
  return b;
}

void expectNvToRgbCases(const char* opType) {
  // The output's channel dimension is checked before the element total, and batch is compared on
  // its own.
  auto base = [opType] { return nvToRgb(opType); };
  expectValidationCases({
      passes("[1, 1350] to [1, 30, 30, 3]", base),
      passes("output_order 1", mutated(base, [](OpConfigBuilder& b) { b.paramNamed("output_order").scalarBits = 1; })),
      fails("four channels before the total", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({1, 30, 30, 4}); }),
            "Output has invalid dimension at index 3. Expected 3 but got 4"),
      fails("total", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({1, 30, 31, 3}); }),
            "Incorrect total number of output dims. Expected 2700 but got 2790.\n"),
      // 2 x 2 x 1073741827 wrapped to these 12 in 32 bits.
      fails("a total whose double wraps",
            mutated(base,
                    [](OpConfigBuilder& b) {
                      // Batch 2 and 3 channels match, so the total is what fails. The expected 2 *
                      // 2 * 1073741827 = 4294967308 is held wider than 32 bits and compared
                      // against 2 * 1 * 2 * 3 = 12.
                      b.in(0).withDims({2, 1073741827u});
                      b.out(0).withDims({2, 1, 2, 3});
                    }),
            "Incorrect total number of output dims. Expected 4294967308 but got 12.\n"),
      fails("batch", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({2, 15, 30, 3}); }),
            "Output batch dimension 2 does not match expected batch dimension 1"),
      fails("output_order 2", mutated(base, [](OpConfigBuilder& b) { b.paramNamed("output_order").scalarBits = 2; }),
            "Param[0] has incorrect Value 2.\n"),
      fails("output_order of data type uint32",
            mutated(base, [](OpConfigBuilder& b) { b.paramNamed("output_order").scalarType = U32; }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("no params", mutated(base, [](OpConfigBuilder& b) { b.removeParam("output_order"); }),
            "Wrong number of Parameters 0.\n"),
      fails("output_order misnamed", mutated(base, [](OpConfigBuilder& b) { b.paramNamed("output_order").name = "order"; }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("input rank 3", mutated(base, [](OpConfigBuilder& b) { b.in(0).withDims({1, 1350, 1}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("output rank 3", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({1, 900, 3}); }),
            "Output[0] has incorrect Rank 3.\n"),
  });
}

// The NV12 and NV21 validators must refuse the same configs with the same messages.
TEST(Nv12ToRgbValidatorTest, Cases) { expectNvToRgbCases("Nv12ToRgb"); }
TEST(Nv21ToRgbValidatorTest, Cases) { expectNvToRgbCases("Nv21ToRgb"); }

// clang-format on

}  // namespace
}  // namespace ume::test
