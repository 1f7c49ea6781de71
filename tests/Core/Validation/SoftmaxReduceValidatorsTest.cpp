// The softmax and reduce families: Softmax, LogSoftmax and the five Reduce
// op types through the registry.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Input id 1, output id 2.
OpConfigBuilder softmaxOf(const char* opType) {
  OpConfigBuilder b(opType);
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(F32, {2, 3}));
  return b;
}
// Softmax starts with no params, and the "no params" case passes, so each case adds only the param
// it tests.
OpConfigBuilder softmax() { return softmaxOf("Softmax"); }
OpConfigBuilder logSoftmax() {
  OpConfigBuilder b = softmaxOf("LogSoftmax");
  // LogSoftmax starts with axis 1, because its cases show axis is mandatory for this type while
  // Softmax accepts none.
  b.param(uint32Param("axis", 1));
  return b;
}

// Expected messages are compared with their exact endings, so the output-rank case keeps a message
// that has no line end.
TEST(SoftmaxValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("no params", softmax),
      passes("axis and beta", mutated(softmax, [](OpConfigBuilder& b) {
               // Beta added before axis still passes, so these two accepted names may come in
               // either order.
               b.param(floatParam("beta", 0.5f));
               b.param(uint32Param("axis", 1));
             })),
      passes("input data type is not checked",
             mutated(softmax, [](OpConfigBuilder& b) { b.in(0).withDataType(I32); b.out(0).withDataType(I32); })),
      fails("axis equal to the rank", mutated(softmax, [](OpConfigBuilder& b) { b.param(uint32Param("axis", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("axis of data type int32", mutated(softmax, [](OpConfigBuilder& b) { b.param(scalarParam("axis", I32, 0)); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("beta alone is index 0", mutated(softmax, [](OpConfigBuilder& b) { b.param(uint32Param("beta", 1)); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("beta after axis is index 1", mutated(softmax, [](OpConfigBuilder& b) {
              // The index in the message follows the order params were added: beta is second here,
              // so the error names Param[1], while beta alone names Param[0].
              b.param(uint32Param("beta", 1));
              b.param(uint32Param("axis", 0));
            }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("beta as tensor", mutated(softmax, [](OpConfigBuilder& b) { b.param(tensorParam("beta", words({1}, {1}))); }),
            "Param beta expected to be scalar but is of type 0x1.\n"),
      fails("unknown param", mutated(softmax, [](OpConfigBuilder& b) { b.param(floatParam("temperature", 1.0f)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("three params", mutated(softmax, [](OpConfigBuilder& b) {
              // A third param fails on the count alone, even though axis and beta are each well
              // formed.
              b.param(uint32Param("axis", 1));
              b.param(floatParam("beta", 1.0f));
              b.param(floatParam("gamma", 1.0f));
            }),
            "Wrong number of Parameters 3.\n"),
      fails("input rank 0", mutated(softmax, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("output shape", mutated(softmax, [](OpConfigBuilder& b) { b.out(0).withDims({2, 4}); }),
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 4.\n"),
      fails("output rank (the message has no line end)",
            mutated(softmax, [](OpConfigBuilder& b) { b.out(0).withDims({6}); }),
            "Tensor 1 and 2 have mismatching rank. 2 != 1"),
      fails("two outputs", mutated(softmax, [](OpConfigBuilder& b) { b.output(tensor(F32, {2, 3})); }),
            "Wrong number of Outputs 2.\n"),
  });
  // clang-format on
}

TEST(LogSoftmaxValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("axis", logSoftmax),
      passes("axis and beta", mutated(logSoftmax, [](OpConfigBuilder& b) { b.param(floatParam("beta", 2.0f)); })),
      fails("no params passes the family, then the count fails",
            mutated(logSoftmax, [](OpConfigBuilder& b) { b.removeParam("axis"); }),
            "Wrong number of Parameters 0.\n"),
      fails("beta alone: axis is mandatory", mutated(logSoftmax, [](OpConfigBuilder& b) {
              // With axis removed, beta is the only param, and the message blames index 0, the
              // slot where axis is mandatory.
              b.removeParam("axis");
              b.param(floatParam("beta", 2.0f));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("axis value is the family's check", mutated(logSoftmax, [](OpConfigBuilder& b) {
              // Raw bits of 5 put axis outside the rank-2 input, and the error is the same one
              // Softmax gives for a bad axis.
              b.paramNamed("axis").scalarBits = 5;
            }),
            "Param[0] has incorrect Value 5.\n"),
      fails("the family's output check comes before the mandatory axis", mutated(logSoftmax, [](OpConfigBuilder& b) {
              // Two faults at once: only the shape mismatch at index 0 (2 != 3) is reported, which
              // fixes the order the checks run in.
              b.removeParam("axis");
              b.out(0).withDims({3, 2});
            }),
            "Tensor 1 and 2 have mismatching dimension at index 0. 2 != 3.\n"),
  });
  // clang-format on
}

// Input id 1, output id 2. "axes" [2, 0] over [2, 3, 4] leaves [3].
OpConfigBuilder reduce(const char* opType) {
  // Shared by all five Reduce types; the rank-3 input keeps axes 0 to 2 legal and lets four axes
  // exceed the rank.
  OpConfigBuilder b(opType);
  b.input(tensor(F32, {2, 3, 4}));
  b.output(tensor(F32, {3}));
  // The axes are listed out of order, and the baseline passes, so sorted axes are not required;
  // reducing dims 2 and 0 of [2, 3, 4] keeps the middle size 3.
  b.param(tensorParam("axes", words({2}, {2, 0})));
  return b;
}
OpConfigBuilder reduceSum() { return reduce("ReduceSum"); }

// Each op type gets a passing case and a duplicate-axes case, and all ten go through a single
// expectValidationCases call.
TEST(ReduceValidatorTest, EveryMemberAcceptsAWellFormedConfig) {
  std::vector<ValidationCase> cases;
  for (const char* opType : {"ReduceMax", "ReduceMean", "ReduceMin", "ReduceProd", "ReduceSum"}) {
    // opType is captured by value because the lambda runs later inside expectValidationCases,
    // after this loop iteration has ended.
    cases.push_back(passes(opType, [opType] { return reduce(opType); }));
    cases.push_back(fails(std::string(opType) + " duplicate axes",
                          mutated([opType] { return reduce(opType); },
                                  [](OpConfigBuilder& b) {
                                    // Axes [1, 1] repeat the value 1, and the message names the
                                    // later index 1 before the earlier index 0.
                                    b.paramNamed("axes").tensor = words({2}, {1, 1});
                                  }),
                          "Duplicate value in axes 1 at indices 1 and 0.\n"));
  }
  expectValidationCases(cases);
}

TEST(ReduceValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("axes [2, 0] without keep_dims: rank 1, [3]", reduceSum),
      passes("keep_dims true: [1, 3, 1]", mutated(reduceSum, [](OpConfigBuilder& b) {
               // keep_dims true keeps rank 3 and sets the reduced axes 2 and 0 to size 1, so [2,
               // 3, 4] becomes [1, 3, 1].
               b.param(boolParam("keep_dims", true));
               b.out(0).withDims({1, 3, 1});
             })),
      passes("keep_dims false", mutated(reduceSum, [](OpConfigBuilder& b) { b.param(boolParam("keep_dims", false)); })),
      passes("one axis leaves rank 2", mutated(reduceSum, [](OpConfigBuilder& b) {
               // Reducing only axis 1 of [2, 3, 4] drops the middle dim and leaves [2, 4].
               b.paramNamed("axes").tensor = words({1}, {1});
               b.out(0).withDims({2, 4});
             })),
      passes("every axis reduced: rank 1, its size not compared",
             mutated([] { return reduce("ReduceMean"); },
                     [](OpConfigBuilder& b) {
                       // The input drops to rank 2 so that axes [0, 1] cover every dim.
                       b.in(0).withDims({2, 3});
                       b.paramNamed("axes").tensor = words({2}, {0, 1});
                       // With no dims left the output must still be rank 1, and size 7 passing
                       // shows that size is not compared.
                       b.out(0).withDims({7});
                     })),
      fails("keep_dims true expects rank 3", mutated(reduceSum, [](OpConfigBuilder& b) {
              // keep_dims true with the output still [3]: rank 3 is expected, and the message
              // reports the rank found, 1.
              b.param(boolParam("keep_dims", true));
            }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("kept axis must be 1", mutated(reduceSum, [](OpConfigBuilder& b) {
              b.param(boolParam("keep_dims", true));
              // Only dim 0 is wrong: axis 0 is reduced so it must be 1, while index 1 (3) and
              // index 2 (1) match [1, 3, 1].
              b.out(0).withDims({2, 3, 1});
            }),
            "Out[0] has incorrect dim at index 0. Got 2 but expected 1.\n"),
      fails("remaining dimension", mutated(reduceSum, [](OpConfigBuilder& b) {
              b.paramNamed("axes").tensor = words({1}, {1});
              // Reducing axis 1 leaves [2, 4], so index 1 holding 5 fails against the expected 4.
              b.out(0).withDims({2, 5});
            }),
            "Out[0] has incorrect dim at index 1. Got 5 but expected 4.\n"),
      fails("output data type", mutated(reduceSum, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("two params without keep_dims", mutated(reduceSum, [](OpConfigBuilder& b) {
              // "keepdims" is not an accepted name, so only axes is found among the two params:
              // found 1, expected 2.
              b.param(boolParam("keepdims", true));
            }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("one param named keep_dims", mutated(reduceSum, [](OpConfigBuilder& b) {
              // keep_dims alone sits at index 0, where axes is mandatory, so the NULL message
              // comes instead of a name error.
              b.removeParam("axes");
              b.param(boolParam("keep_dims", true));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("no params", mutated(reduceSum, [](OpConfigBuilder& b) { b.removeParam("axes"); }),
            "Wrong number of Parameters 0.\n"),
      fails("keep_dims of data type uint32", mutated(reduceSum, [](OpConfigBuilder& b) {
              // keep_dims is the second param, so its data type error names Param[1].
              b.param(uint32Param("keep_dims", 1));
            }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("axes value equal to the rank",
            mutated(reduceSum, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor = words({2}, {0, 3}); }),
            "Param[0] has incorrect Value 3.\n"),
      fails("duplicate axes name the first earlier index",
            mutated(reduceSum, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor = words({3}, {2, 0, 2}); }),
            "Duplicate value in axes 2 at indices 2 and 0.\n"),
      fails("more axes than the rank, before the data type",
            mutated(reduceSum,
                    [](OpConfigBuilder& b) {
                      // Four axes on a rank-3 input also carry the wrong data type; the length
                      // error is the one reported, and its message ends with a space instead of a
                      // line end.
                      b.paramNamed("axes").tensor = words({4}, {0, 1, 2, 0}).withDataType(I32);
                    }),
            "Incorrect axes dimension at index 0. Expected dimension to be <= 3 but got 4. "),
      fails("axes of data type int32",
            mutated(reduceSum, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("axes rank 2", mutated(reduceSum, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor = words({1, 2}, {2, 0}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("axes as scalar", mutated(reduceSum, [](OpConfigBuilder& b) {
              // A uint32 scalar named axes is rejected for its kind, since axes must be a tensor.
              b.removeParam("axes");
              b.param(uint32Param("axes", 0));
            }),
            "Param axes expected to be tensor but is of type 0x0.\n"),
      fails("input rank 0", mutated(reduceSum, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("axes of one word for two",
            mutated(reduceSum, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor = words({2}, {2}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("axes whose dataSize claims 5 bytes",
            mutated(reduceSum, [](OpConfigBuilder& b) { b.paramNamed("axes").tensor.withDataSize(5); }),
            "Received NULL for mandatory Param at index 0.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
