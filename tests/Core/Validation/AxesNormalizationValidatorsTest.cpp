// L2Norm, LayerNorm and Moments through the registry: a well-formed config
// per op type and its mutations, "axis" against "axes", the operand
// numbering of LayerNorm's gamma and beta, and Moments with and without
// kept dimensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Builds the "axes" param as a rank-1 U32 tensor whose single dimension equals the number of
// values, so its dims and its buffer agree unless a case changes one of them.
ParamSpec unsignedAxes(std::vector<uint32_t> values) {
  const uint32_t count = static_cast<uint32_t>(values.size());
  return tensorParam("axes", tensor(U32, {count}).withData(values));
}

// Same as unsignedAxes but with I32 entries, the kind of axes tensor Moments takes; a U32 axes
// tensor for Moments is refused in the cases below.
ParamSpec signedAxes(std::vector<int32_t> values) {
  const uint32_t count = static_cast<uint32_t>(values.size());
  return tensorParam("axes", tensor(I32, {count}).withData(values));
}

// The mutation removes the param of that name and appends spec, so the replacement ends up last in
// the param list. The expected messages still say "Param[0]" for a replaced "axes" that now
// follows "epsilon". That shows the index in a message follows the order in which the validator
// looks params up by name, not their position in the list.
std::function<void(OpConfigBuilder&)> replaceParam(const std::string& name, ParamSpec spec) {
  // The name and spec are captured by value, because the lambda runs later, inside
  // expectValidationCases, after the arguments have gone.
  return [name, spec](OpConfigBuilder& b) {
    b.removeParam(name);
    b.param(spec);
  };
}

// in id 1, out id 2.
OpConfigBuilder l2NormWithAxis() {
  OpConfigBuilder b("L2Norm");
  b.input(tensor(F32, {2, 3, 4}));
  b.output(tensor(F32, {2, 3, 4}));
  // Axis 2 is the last dimension of the rank-3 input. The case that sets the axis bits to 3 is
  // refused, so the admitted range ends at rank minus one.
  b.param(uint32Param("axis", 2));
  // A float epsilon; the cases show that -0.0 passes while a negative value or NaN is refused.
  b.param(floatParam("epsilon", 1e-6f));
  return b;
}

OpConfigBuilder l2NormWithAxes() {
  OpConfigBuilder b = l2NormWithAxis();
  // Epsilon is removed and added again after axes, so the list holds axes first and epsilon
  // second; the "epsilon follows axes" case expects epsilon at Param[1].
  b.removeParam("axis");
  b.removeParam("epsilon");
  // Two distinct axes below the rank of 3. A repeat, an entry of 3, or four entries for a rank-3
  // input are each refused below.
  b.param(unsignedAxes({1, 2}));
  b.param(floatParam("epsilon", 1e-6f));
  return b;
}

// Each passes entry must validate with success; each fails entry names the message the validator
// reports. With "axes" present, "axis" is not read. With neither present the config still passes,
// so both are optional. The "unknown param" case gives three params of which two are recognized,
// hence "Found 2 expected 3". The negative and NaN epsilon messages show the value as -1 and 0,
// not as the float itself.
TEST(L2NormValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("axis", l2NormWithAxis),
      passes("axes", l2NormWithAxes),
      passes("axes beside an unexamined axis",
             mutated(l2NormWithAxes,
                     [](OpConfigBuilder& b) {
                       // A tensor "axis" holding -7 would be refused if it were checked; the case
                       // passes because the validator reads "axes" in its place.
                       b.param(tensorParam("axis", tensor(I32, {1}).withData(std::vector<int32_t>{-7})));
                     })),
      passes("neither axis nor axes", mutated(l2NormWithAxis, [](OpConfigBuilder& b) { b.removeParam("axis"); })),
      passes("epsilon -0.0", mutated(l2NormWithAxis, replaceParam("epsilon", floatParam("epsilon", -0.0f)))),
      fails("no params",
            mutated(l2NormWithAxis,
                    [](OpConfigBuilder& b) {
                      // With both params gone the param count is 0, which the count rule refuses
                      // before any param is looked up.
                      b.removeParam("axis");
                      b.removeParam("epsilon");
                    }),
            "Wrong number of Parameters 0.\n"),
      fails("axis equal to the rank", mutated(l2NormWithAxis, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 3; }),
            "Param[0] has incorrect Value 3.\n"),
      fails("float axis", mutated(l2NormWithAxis, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarType = F32; }),
            "Param[0] has incorrect Datatype 0x232.\n"),
      fails("repeated axes", mutated(l2NormWithAxes, replaceParam("axes", unsignedAxes({1, 1}))),
            "Duplicate value in axes 1 at indices 1 and 0.\n"),
      fails("more axes than dimensions", mutated(l2NormWithAxes, replaceParam("axes", unsignedAxes({0, 1, 2, 0}))),
            "Param[0] has incorrect Rank 4.\n"),
      fails("axes entry equal to the rank", mutated(l2NormWithAxes, replaceParam("axes", unsignedAxes({0, 3}))),
            "Param[0] has incorrect Value 3.\n"),
      fails("signed axes", mutated(l2NormWithAxes, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("axes of rank 2", mutated(l2NormWithAxes, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDims({1, 2}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("axes buffer shorter than its dimensions",
            mutated(l2NormWithAxes, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withData(std::vector<uint32_t>{1}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("negative epsilon", mutated(l2NormWithAxis, replaceParam("epsilon", floatParam("epsilon", -1.5f))),
            "Epsilon has negative value -1.\n"),
      fails("NaN epsilon",
            mutated(l2NormWithAxis,
                    replaceParam("epsilon", floatParam("epsilon", std::numeric_limits<float>::quiet_NaN()))),
            "Epsilon has negative value 0.\n"),
      fails("epsilon follows axes at index 1",
            mutated(l2NormWithAxes, [](OpConfigBuilder& b) { b.paramNamed("epsilon").scalarType = U32; }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("unknown param", mutated(l2NormWithAxis, [](OpConfigBuilder& b) { b.param(uint32Param("p", 2)); }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("output shape", mutated(l2NormWithAxis, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3, 5}); }),
            "Tensor 1 and 2 have mismatching dimension at index 2. 4 != 5.\n"),
  });
  // clang-format on
}

// in[0] [2, 3] id 1, gamma id 2, beta id 3, out id 4, normalized along axis 1.
OpConfigBuilder layerNorm() {
  OpConfigBuilder b("LayerNorm");
  b.input(tensor(F32, {2, 3}));
  // Gamma's only dimension, 3, must equal the input's dimension at the normalized axis 1; a gamma
  // of [2] is refused with both numbers in the message.
  b.input(tensor(F32, {3}));
  // Beta follows the same shape rule as gamma, checked separately, with its own message.
  b.input(tensor(F32, {3}));
  b.output(tensor(F32, {2, 3}));
  // LayerNorm requires "axes": removing it is reported as a missing mandatory Param at index 0.
  b.param(unsignedAxes({1}));
  // Epsilon is optional: the "input alone" case drops it and still passes.
  b.param(floatParam("epsilon", 1e-5f));
  return b;
}

// Gamma and beta are numbered from Input[0] in their own input phase, apart from the data input,
// so a bad rank on beta reads "Input[1]". A NULL-typed gamma takes no index, so beta then becomes
// Input[0]. The output's rank is checked before its data type. The data type mismatch names the
// output's ID 4 before the input's ID 1.
TEST(LayerNormValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("gamma and beta along axis 1", layerNorm),
      passes("both axes",
             mutated(layerNorm,
                     [](OpConfigBuilder& b) {
                       // With axes {0, 1}, gamma and beta must match the input along both axes, so
                       // both get the full shape [2, 3].
                       b.removeParam("axes");
                       b.param(unsignedAxes({0, 1}));
                       b.in(1).withDims({2, 3});
                       b.in(2).withDims({2, 3});
                     })),
      passes("input alone without epsilon",
             mutated(layerNorm,
                     [](OpConfigBuilder& b) {
                       // Position 2, beta, is removed before position 1, gamma, so that removing
                       // the first one does not shift the one removed next.
                       b.removeInput(2);
                       b.removeInput(1);
                       b.removeParam("epsilon");
                     })),
      fails("gamma shape", mutated(layerNorm, [](OpConfigBuilder& b) { b.in(1).withDims({2}); }),
            "Gamma parameter shape 2 at index 0 does not match input shape 3 at axis 1"),
      fails("gamma rank reported at index 0", mutated(layerNorm, [](OpConfigBuilder& b) { b.in(1).withDims({1, 3}); }),
            "Input[0] has incorrect Rank 2.\n"),
      fails("beta rank reported at index 1", mutated(layerNorm, [](OpConfigBuilder& b) { b.in(2).withDims({1, 3}); }),
            "Input[1] has incorrect Rank 2.\n"),
      fails("beta at index 0 when gamma is NULL",
            mutated(layerNorm,
                    [](OpConfigBuilder& b) {
                      // The NULL-typed gamma counts as absent and takes no index. The rank error
                      // on beta is therefore reported at Input[0].
                      b.in(1).withType(UME_TENSOR_TYPE_NULL);
                      b.in(2).withDims({1, 3});
                    }),
            "Input[0] has incorrect Rank 2.\n"),
      fails("beta shape", mutated(layerNorm, [](OpConfigBuilder& b) { b.in(2).withDims({4}); }),
            "Beta parameter shape 4 at index 0 does not match input shape 3 at axis 1"),
      fails("no axes", mutated(layerNorm, [](OpConfigBuilder& b) { b.removeParam("axes"); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("repeated axes", mutated(layerNorm, replaceParam("axes", unsignedAxes({1, 1}))),
            "Duplicate value in axes 1 at indices 1 and 0.\n"),
      fails("more axes than dimensions", mutated(layerNorm, replaceParam("axes", unsignedAxes({0, 1, 0}))),
            "Param[0] has incorrect Rank 3.\n"),
      fails("axes as a scalar", mutated(layerNorm, replaceParam("axes", uint32Param("axes", 1))),
            "Param axes expected to be tensor but is of type 0x0.\n"),
      fails("three params", mutated(layerNorm, [](OpConfigBuilder& b) { b.param(floatParam("x", 0.0f)); }),
            "Wrong number of Parameters 3.\n"),
      fails("output rank before data type",
            mutated(layerNorm, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3, 1}).withDataType(UQ8); }),
            "Output[0] has incorrect Rank 3.\n"),
      fails("output data type names out[0] first", mutated(layerNorm, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 4 and 1 have mismatching datatypes. 0x408 != 0x232.\n"),
  });
  // clang-format on
}

// The verbose log pins the order of phases. After the last param line a second Inputs phase opens
// for gamma (ID 2) and beta (ID 3), numbered 0 and 1. The output is then compared with tensor 1
// for data type, shape and rank, in that order.
TEST(LayerNormValidatorTest, GammaAndBetaAreNumberedAfresh) {
  ValidationHarness harness;
  OpConfigBuilder b = layerNorm();
  // ASSERT stops the test on failure, so the log is examined only for a config that passed.
  ASSERT_EQ(harness.validate(b).status, UME_SUCCESS);
  const std::vector<std::string> progress = harness.capture().textsAtLevel(UME_LOG_LEVEL_VERBOSE);
  // The slice starts just after the epsilon progress line, so the parts of the log that come
  // before it are left out.
  const std::vector<std::string> afterParams(
      std::find(progress.begin(), progress.end(), "Validating Param[1]: epsilon.\n") + 1, progress.end());
  EXPECT_EQ(afterParams, (std::vector<std::string>{
                             "Validating Inputs.\n",
                             "Validating Input[0] of ID 2.\n",
                             "Validating Input[1] of ID 3.\n",
                             "Validating Outputs.\n",
                             "Validating Output[0] of ID 4.\n",
                             "Validating tensor 4 and 1 have the same Datatype.\n",
                             "Validating tensor 4 and 1 have the same Shape.\n",
                             "Validating tensor 4 and 1 have the same Rank.\n",
                         }));
}

// in [2, 3, 4] id 1, mean id 2, variance id 3, reduced along axis 1.
OpConfigBuilder moments(bool keepDims) {
  OpConfigBuilder b("Moments");
  b.input(tensor(F32, {2, 3, 4}));
  // For input [2, 3, 4] reduced along axis 1, keep_dims true keeps that axis as 1, giving [2, 1,
  // 4]; false drops it, giving [2, 4].
  const std::vector<uint32_t> reduced = keepDims ? std::vector<uint32_t>{2, 1, 4} : std::vector<uint32_t>{2, 4};
  b.output(tensor(F32, reduced));
  // Mean and variance must share one shape; the "variance shape" case changes only the second
  // output and is refused against tensor 2.
  b.output(tensor(F32, reduced));
  // Signed axes: -1 is refused with "Value -1", so negative axes are not counted back from the
  // end.
  b.param(signedAxes({1}));
  b.param(boolParam("keep_dims", keepDims));
  return b;
}

// These take no arguments, so they fit passes and mutated, which are called with builder functions
// like l2NormWithAxis.
OpConfigBuilder momentsKept() { return moments(true); }
OpConfigBuilder momentsDropped() { return moments(false); }

// Sets both outputs to the same dims, so a case tests the shape rule alone, not the mean-variance
// match.
std::function<void(OpConfigBuilder&)> outputsOf(std::vector<uint32_t> dims) {
  return [dims](OpConfigBuilder& b) {
    b.out(0).withDims(dims);
    b.out(1).withDims(dims);
  };
}

// Repeated axes pass with keep_dims true, because the shape comes out the same either way. The
// "kept rank" and "dropped rank" cases show that the expected rank follows keep_dims. The
// dimension messages give the index and the expected and actual values, for example 1 against 3
// when keep_dims true leaves the reduced axis at 3.
TEST(MomentsValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("keep_dims true", momentsKept),
      passes("keep_dims false", momentsDropped),
      passes("repeated axes with keep_dims true",
             mutated(momentsKept, replaceParam("axes", signedAxes({1, 1})))),
      passes("two axes dropped",
             mutated(momentsDropped,
                     [](OpConfigBuilder& b) {
                       // Dropping axes 2 and 0 from [2, 3, 4] leaves [3]; axes need not be listed
                       // in ascending order.
                       outputsOf({3})(b);
                       b.removeParam("axes");
                       b.param(signedAxes({2, 0}));
                     })),
      fails("negative axis", mutated(momentsKept, replaceParam("axes", signedAxes({-1}))),
            "Param[0] has incorrect Value -1.\n"),
      fails("axis equal to the rank", mutated(momentsKept, replaceParam("axes", signedAxes({3}))),
            "Param[0] has incorrect Value 3.\n"),
      fails("unsigned axes", mutated(momentsKept, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDataType(U32); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("axes of rank 2", mutated(momentsKept, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDims({1, 1}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("axes buffer shorter than its dimensions",
            mutated(momentsKept, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDims({2}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("unsigned keep_dims", mutated(momentsKept, [](OpConfigBuilder& b) { b.paramNamed("keep_dims").scalarType = U32; }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("one param", mutated(momentsKept, [](OpConfigBuilder& b) { b.removeParam("keep_dims"); }),
            "Wrong number of Parameters 1.\n"),
      fails("one output", mutated(momentsKept, [](OpConfigBuilder& b) { b.removeOutput(1); }),
            "Wrong number of Outputs 1.\n"),
      fails("kept rank", mutated(momentsKept, outputsOf({2, 4})), "Output[0] has incorrect Rank 2.\n"),
      fails("dropped rank", mutated(momentsDropped, outputsOf({2, 1, 4})), "Output[0] has incorrect Rank 3.\n"),
      fails("kept dimension", mutated(momentsKept, outputsOf({2, 3, 4})),
            "Out[0] has incorrect dimension at index 1. Expected 1 but got 3.\n"),
      fails("dropped dimension", mutated(momentsDropped, outputsOf({2, 5})),
            "Out[0] has incorrect dimension at index 1. Expected 4 but got 5.\n"),
      // The rank counts both entries, the walk keeps two dimensions of one.
      fails("repeated axes with keep_dims false",
            mutated(momentsDropped,
                    [](OpConfigBuilder& b) {
                      outputsOf({2})(b);
                      b.removeParam("axes");
                      b.param(signedAxes({1, 1}));
                    }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("variance shape", mutated(momentsKept, [](OpConfigBuilder& b) { b.out(1).withDims({2, 1, 5}); }),
            "Tensor 2 and 3 have mismatching dimension at index 2. 4 != 5.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
