// If, NonZero, OneHot, Pack, Pad, Reshape, Shape and Squeeze through the
// registry: a well-formed config per op type and its mutations.
#include <gtest/gtest.h>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

constexpr Ume_DataType_t kGraph = UME_DATATYPE_STRING;

// Builds a scalar param of the kGraph data type with value 0. The If cases use it for both branch
// params and for the extra param named "other".
ParamSpec graphParam(std::string name) { return scalarParam(std::move(name), kGraph, 0); }

// A rank-0 bool condition (id 1) and both branches, no outputs.
OpConfigBuilder ifOp() {
  // Returned by value, so each case table entry builds its own config from this factory before any
  // mutation is applied.
  OpConfigBuilder b("If");
  b.input(tensor(B8, {}));
  b.param(graphParam("then_graph"));
  b.param(graphParam("else_graph"));
  return b;
}

// The expected messages give the order of the If checks. Output count comes first. then_graph is
// reported as Param[0]. A misnamed else_graph leaves one recognised name out of the two expected,
// so the count of found names is compared with the number of params present.
TEST(IfValidatorTest, Cases) {
  expectValidationCases({
      passes("both branches", ifOp),
      passes("then_graph alone", mutated(ifOp, [](OpConfigBuilder& b) { b.removeParam("else_graph"); })),
      fails("one output", mutated(ifOp, [](OpConfigBuilder& b) { b.output(tensor(F32, {1})); }),
            "Wrong number of Outputs 1.\n"),
      fails("no then_graph", mutated(ifOp, [](OpConfigBuilder& b) { b.removeParam("then_graph"); }),
            "Missing mandatory parameter: then_graph"),
      fails("condition of rank 1", mutated(ifOp, [](OpConfigBuilder& b) { b.in(0).withDims({1}); }),
            "Input[0] has incorrect Rank 1.\n"),
      fails("condition of data type float", mutated(ifOp, [](OpConfigBuilder& b) { b.in(0).withDataType(F32); }),
            "Input[0] has incorrect Datatype 0x232.\n"),
      fails("no condition", mutated(ifOp, [](OpConfigBuilder& b) { b.removeInput(0); }), "Wrong number of Inputs 0.\n"),
      fails("then_graph of data type uint32",
            mutated(ifOp, [](OpConfigBuilder& b) { b.paramNamed("then_graph").scalarType = U32; }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("else_graph as tensor",
            mutated(ifOp, [](OpConfigBuilder& b) { b.paramNamed("else_graph") = tensorParam("else_graph", words({1}, {0})); }),
            "Param else_graph expected to be scalar but is of type 0x1.\n"),
      fails("a third param", mutated(ifOp, [](OpConfigBuilder& b) { b.param(graphParam("other")); }),
            "Wrong number of Parameters 3.\n"),
      fails("else_graph misnamed", mutated(ifOp, [](OpConfigBuilder& b) { b.paramNamed("else_graph").name = "other"; }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
  });
}

// After then_graph is removed, the only remaining param is else_graph. This reads the global
// validation context that the failed check leaves behind, rather than the returned message.
TEST(IfValidatorTest, MissingThenGraphLeavesTheParamIndexAtMinusOne) {
  ValidationHarness harness;
  OpConfigBuilder b = ifOp();
  b.removeParam("then_graph");
  // The result is discarded. Only the context state that validate leaves set after it returns is
  // checked.
  harness.validate(b);
  // An index of -1 together with the param kind marks a missing mandatory param that has no slot
  // of its own.
  EXPECT_EQ(core::getValidationContext().getIndex(), -1);
  EXPECT_EQ(core::getValidationContext().getKind(), core::kKindParam);
}

// in[0] [4, 5] id 1, out[0] [7, 2] id 2.
OpConfigBuilder nonZero() {
  // The output is [count, rank]. Its width 2 must equal the input rank 2, and the leading 7 is not
  // compared with the input, as the "[any, 2]" case shows.
  OpConfigBuilder b("NonZero");
  b.input(tensor(F32, {4, 5}));
  b.output(tensor(I32, {7, 2}));
  return b;
}

// int32 and uint32 outputs both pass. The width check expects 2 because the input has rank 2, and
// a rank-0 input is rejected before any output width is compared.
TEST(NonZeroValidatorTest, Cases) {
  expectValidationCases({
      passes("[any, 2] of int32", nonZero),
      passes("uint32 output", mutated(nonZero, [](OpConfigBuilder& b) { b.out(0).withDataType(U32); })),
      fails("output of data type float", mutated(nonZero, [](OpConfigBuilder& b) { b.out(0).withDataType(F32); }),
            "Output[0] has incorrect Datatype 0x232.\n"),
      fails("output width 3", mutated(nonZero, [](OpConfigBuilder& b) { b.out(0).withDims({7, 3}); }),
            "Incorrect output[0] dimension at idx 1. Expected 2 but got 3."),
      fails("output rank 1", mutated(nonZero, [](OpConfigBuilder& b) { b.out(0).withDims({7}); }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("input rank 0", mutated(nonZero, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("a param", mutated(nonZero, [](OpConfigBuilder& b) { b.param(uint32Param("axis", 0)); }),
            "Wrong number of Parameters 1.\n"),
  });
}

// Indices [2, 3] id 1, one-hot [2, 3, 5] id 2, depth 5.
OpConfigBuilder oneHot() {
  // The output rank is the input rank plus one. With no axis param the depth 5 takes the last
  // position: [2, 3] becomes [2, 3, 5].
  OpConfigBuilder b("OneHot");
  b.input(tensor(U32, {2, 3}));
  b.output(tensor(F32, {2, 3, 5}));
  b.param(uint32Param("depth", 5));
  return b;
}

// Adds an axis param and replaces the output dims so that depth sits at that axis. For example,
// axis 0 gives [5, 2, 3] and axis 1 gives [2, 5, 3].
std::function<void(OpConfigBuilder&)> oneHotAxis(uint32_t axis, std::vector<uint32_t> outDims) {
  // outDims is captured by value because the returned function runs after this call has returned.
  return [axis, outDims](OpConfigBuilder& b) {
    b.param(uint32Param("axis", axis));
    b.out(0).withDims(outDims);
  };
}

// axis 3 fails on a rank-3 output and is reported as Param[1], after depth. on_value and off_value
// must come as a pair: off_value alone finds 1 of the 2 expected names. The datatype of indices is
// checked before their rank, and output checks run before param checks.
TEST(OneHotValidatorTest, Cases) {
  expectValidationCases({
      passes("depth last without axis", oneHot),
      passes("axis 0", mutated(oneHot, oneHotAxis(0, {5, 2, 3}))),
      passes("axis 1", mutated(oneHot, oneHotAxis(1, {2, 5, 3}))),
      passes("on_value and off_value of the output's type",
             mutated(oneHot,
                     [](OpConfigBuilder& b) {
                       // Both values are float and match the float output, so the pair passes.
                       // Their index comes after depth.
                       b.param(floatParam("on_value", 1));
                       b.param(floatParam("off_value", 0));
                     })),
      fails("axis 3", mutated(oneHot, oneHotAxis(3, {2, 3, 5})), "Param[1] has incorrect Value 3.\n"),
      fails("off_value without on_value", mutated(oneHot, [](OpConfigBuilder& b) { b.param(floatParam("off_value", 0)); }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("on_value of another type prints the output's code",
            mutated(oneHot, [](OpConfigBuilder& b) { b.param(uint32Param("on_value", 1)); }),
            "Param[1] has incorrect Datatype 0x232.\n"),
      fails("off_value of another type",
            mutated(oneHot,
                    [](OpConfigBuilder& b) {
                      // on_value is valid here, so the failure falls on off_value at Param[2].
                      b.param(floatParam("on_value", 1));
                      b.param(uint32Param("off_value", 0));
                    }),
            "Param[2] has incorrect Datatype 0x132.\n"),
      fails("depth dimension", mutated(oneHot, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3, 4}); }),
            "Invalid output dimension at idx 2. Expected 5 but got 4.\n"),
      fails("indices of data type float, before the rank",
            mutated(oneHot, [](OpConfigBuilder& b) { b.in(0).withDataType(F32).withDims({}); }),
            "Input[0] has incorrect Datatype 0x232.\n"),
      fails("outputs come before params",
            mutated(oneHot,
                    [](OpConfigBuilder& b) {
                      // A rank-2 output and a missing depth are both present. The expected
                      // output-rank message shows that outputs are checked before params.
                      b.out(0).withDims({2, 3});
                      b.removeParam("depth");
                    }),
            "Output[0] has incorrect Rank 2.\n"),
      fails("no depth", mutated(oneHot, [](OpConfigBuilder& b) {
              // Swapping depth for axis keeps one param, so the count check passes. depth is then
              // missing from its mandatory slot 0, which gives the NULL message instead of the
              // count message.
              b.removeParam("depth");
              b.param(uint32Param("axis", 2));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("depth of data type int32", mutated(oneHot, [](OpConfigBuilder& b) { b.paramNamed("depth").scalarType = I32; }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("no params", mutated(oneHot, [](OpConfigBuilder& b) { b.removeParam("depth"); }),
            "Wrong number of Parameters 0.\n"),
  });
}

// Three [2, 4] inputs ids 1 to 3, packed [3, 2, 4] id 4 along axis 0.
OpConfigBuilder pack() {
  // Three [2, 4] inputs packed along axis 0 give an output with the count 3 inserted at the axis:
  // [3, 2, 4].
  OpConfigBuilder b("Pack");
  // The inputs are added in order and get ids 1 to 3. The NULL-typed case below expects ID 3 for
  // in[2].
  for (int i = 0; i < 3; ++i) b.input(tensor(F32, {2, 4}));
  b.output(tensor(F32, {3, 2, 4}));
  b.param(uint32Param("axis", 0));
  return b;
}

// Only in[0] is compared with the output for shape and type. Later inputs are compared by rank
// only, so a [9, 9] int8 third input passes. Axis 2 passes and axis 3 fails for this rank-3
// output.
TEST(PackValidatorTest, Cases) {
  expectValidationCases({
      passes("axis 0", pack),
      passes("axis 2", mutated(pack, [](OpConfigBuilder& b) {
               // scalarBits holds the raw value of the scalar param. Axis 2 moves the count 3 to
               // the end: [2, 4, 3].
               b.paramNamed("axis").scalarBits = 2;
               b.out(0).withDims({2, 4, 3});
             })),
      passes("later inputs are compared by rank only",
             mutated(pack, [](OpConfigBuilder& b) { b.in(2).withDims({9, 9}).withDataType(I8); })),
      fails("axis 3", mutated(pack, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 3; }),
            "Param[0] has incorrect Value 3.\n"),
      fails("no inputs", mutated(pack, [](OpConfigBuilder& b) {
              // Each removal at index 0 shifts the remaining inputs down, so three removals at
              // index 0 clear all of them.
              for (int i = 0; i < 3; ++i) b.removeInput(0);
            }),
            "Wrong number of Inputs 0.\n"),
      fails("a later input of another rank", mutated(pack, [](OpConfigBuilder& b) { b.in(1).withDims({8}); }),
            "Input[1] has incorrect Rank 1.\n"),
      fails("NULL-typed later input", mutated(pack, [](OpConfigBuilder& b) { b.in(2).withType(UME_TENSOR_TYPE_NULL); }),
            "Input[2] of ID 3 was NULL but is mandatory.\n"),
      fails("axis of data type int32", mutated(pack, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarType = I32; }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("output data type", mutated(pack, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("output rank", mutated(pack, [](OpConfigBuilder& b) { b.out(0).withDims({6, 4}); }),
            "Output[0] has incorrect Rank 2.\n"),
      fails("output count dimension", mutated(pack, [](OpConfigBuilder& b) { b.out(0).withDims({2, 2, 4}); }),
            "Incorrect out[0] dimension at index 0. Expected 3 but got 2.\n"),
  });
}

// in[0] [2, 3] id 1, pads (1, 1) (0, 2), out[0] [4, 5] id 2.
OpConfigBuilder pad() {
  // Rows padded by (1, 1) and columns by (0, 2) turn [2, 3] into [2+1+1, 3+0+2] = [4, 5].
  OpConfigBuilder b("Pad");
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(F32, {4, 5}));
  // scheme 0 passes, 4 fails, and 3 (edge) has its own rules in the next test.
  b.param(uint32Param("scheme", 0));
  // pad_amount is a [2, 2] tensor holding one (before, after) pair per input dimension, in
  // row-major order.
  b.param(tensorParam("pad_amount", words({2, 2}, {1, 1, 0, 2})));
  return b;
}

// pad_constant_value may be of any data type. pad_amount must be [2, 2] to match the rank-2 input
// and must hold all four words, or it reads as NULL. scheme is mandatory at index 0. An output
// rank mismatch is reported as a rank difference between tensors 1 and 2, before any dimension is
// compared.
TEST(PadValidatorTest, Cases) {
  expectValidationCases({
      passes("[2, 3] to [4, 5]", pad),
      // 4294967295 + 1 + 2 wrapped to the 2 of this output in 32 bits.
      fails("pad_amount past a dimension", mutated(pad,
                                                   [](OpConfigBuilder& b) {
                                                     // Only the first pair is oversized. The case passes
                                                     // only if the sum is checked before it wraps, since
                                                     // the wrapped total would equal the output's 2.
                                                     setWords(b, "pad_amount", {2, 2}, {4294967295u, 1, 0, 2});
                                                     // The columns stay 3+0+2 = 5, so only dimension 0 is
                                                     // reported.
                                                     b.out(0).withDims({2, 5});
                                                   }),
            "Param pad_amount makes dimension 0 of out[0] larger than 2147483647.\n"),
      passes("pad_constant_value of any data type",
             mutated(pad, [](OpConfigBuilder& b) { b.param(scalarParam("pad_constant_value", I8, 0)); })),
      fails("pad_amount [3, 2]",
            mutated(pad, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 2}, {0, 0, 0, 0, 0, 0}); }),
            "Pad amount has incorrect dimensions at index 0. Got 3 but expected 2.\n"),
      fails("pad_amount [2, 3]",
            mutated(pad, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 3}, {0, 0, 0, 0, 0, 0}); }),
            "Pad amount has incorrect dimensions at index 1. Got 3 but expected 2.\n"),
      fails("pad_amount holding three words",
            mutated(pad, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {1, 1, 0}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("pad_amount with an empty buffer",
            mutated(pad, [](OpConfigBuilder& b) { b.paramNamed("pad_amount").tensor.withBytes({}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("pad_amount of rank 1", mutated(pad, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {4}, {1, 1, 0, 2}); }),
            "Param[1] has incorrect Rank 1.\n"),
      fails("pad_amount of data type int32",
            mutated(pad, [](OpConfigBuilder& b) { b.paramNamed("pad_amount").tensor.withDataType(I32); }),
            "Param[1] has incorrect Datatype 0x32.\n"),
      fails("scheme 4", mutated(pad, [](OpConfigBuilder& b) { b.paramNamed("scheme").scalarBits = 4; }),
            "Param[0] has incorrect Value 4.\n"),
      fails("third param of another name", mutated(pad, [](OpConfigBuilder& b) { b.param(floatParam("constant", 0)); }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("no scheme", mutated(pad, [](OpConfigBuilder& b) {
              b.removeParam("scheme");
              b.param(floatParam("pad_constant_value", 0));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("output data type", mutated(pad, [](OpConfigBuilder& b) { b.out(0).withDataType(I32); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x32.\n"),
      fails("output rank", mutated(pad, [](OpConfigBuilder& b) { b.out(0).withDims({20}); }),
            "Tensor 1 and 2 have mismatching rank. 2 != 1"),
      fails("output width", mutated(pad, [](OpConfigBuilder& b) { b.out(0).withDims({4, 4}); }),
            "Output[0] has incorrect dimensions at index 1. Got 4 but expected 5.\n"),
  });
}

// Edge padding (scheme 3) repeats border elements: an empty dimension has
// none, unless it is not padded. The other schemes fill from the pad value
// or mirror, which the node checks against the amounts.
TEST(PadValidatorTest, EdgePaddingOfAnEmptyDimension) {
  // Builds a Pad factory on a [0, 3] input with the given scheme, four pad words and output dims,
  // so that each case varies only the padding of the empty row dimension.
  const auto emptyRows = [](uint32_t scheme, std::vector<uint32_t> amounts, std::vector<uint32_t> outDims) {
    // The copy capture keeps scheme, amounts and outDims alive after emptyRows returns, because
    // the factory is run later.
    return mutated(pad, [=](OpConfigBuilder& b) {
      b.paramNamed("scheme").scalarBits = scheme;
      b.in(0).withDims({0, 3});
      b.out(0).withDims(outDims);
      setWords(b, "pad_amount", {2, 2}, amounts);
    });
  };
  // Edge padding with rows (0, 0) and columns (1, 1) turns [0, 3] into [0, 5] and passes. Constant
  // padding of the empty rows by (1, 1) gives [2, 5] and passes. Edge padding of the empty rows by
  // (1, 0) or (0, 2) fails whether the padding is before or after.
  expectValidationCases({
      passes("edge, empty dimension not padded", emptyRows(3, {0, 0, 1, 1}, {0, 5})),
      passes("edge of a non-empty dimension", mutated(pad, [](OpConfigBuilder& b) { b.paramNamed("scheme").scalarBits = 3; })),
      passes("constant, empty dimension padded", emptyRows(0, {1, 1, 0, 2}, {2, 5})),
      fails("edge, empty dimension padded before", emptyRows(3, {1, 0, 0, 0}, {1, 3}),
            "Edge padding has no element to repeat in empty dimension 0.\n"),
      fails("edge, empty dimension padded after", emptyRows(3, {0, 2, 1, 1}, {2, 5}),
            "Edge padding has no element to repeat in empty dimension 0.\n"),
  });
}

// The input is float and the output int8, and the passing cases still pass, so Reshape compares
// element counts and ranks but not data types here.
OpConfigBuilder reshape(std::vector<uint32_t> from, std::vector<uint32_t> to) {
  OpConfigBuilder b("Reshape");
  b.input(tensor(F32, std::move(from)));
  b.output(tensor(I8, std::move(to)));
  return b;
}

// Element counts are dimension products: [2, 3] holds 6 and [4] holds 4, so they fail. [0, 5] and
// [0] both hold 0, so they pass. A rank-0 tensor is rejected on either side.
TEST(ReshapeValidatorTest, Cases) {
  expectValidationCases({
      passes("[2, 3] to [3, 2]", [] { return reshape({2, 3}, {3, 2}); }),
      passes("[2, 3] to [6]", [] { return reshape({2, 3}, {6}); }),
      passes("[0, 5] to [0]", [] { return reshape({0, 5}, {0}); }),
      fails("[2, 3] to [4]", [] { return reshape({2, 3}, {4}); },
            "Number of input elements 6 does not match number of output elements 4.\n"),
      fails("output rank 0", [] { return reshape({1}, {}); }, "Output[0] has incorrect Rank 0.\n"),
      fails("input rank 0", [] { return reshape({}, {1}); }, "Input[0] has incorrect Rank 0.\n"),
      fails("a param", mutated([] { return reshape({6}, {6}); }, [](OpConfigBuilder& b) { b.param(uint32Param("shape", 6)); }),
            "Wrong number of Parameters 1.\n"),
  });
}

// Rank-4 input id 1, shape [4] id 2.
OpConfigBuilder shape() {
  // The output lists the input's dimensions, so a rank-4 input needs a uint32 output of [4].
  OpConfigBuilder b("Shape");
  b.input(tensor(F32, {1, 2, 3, 4}));
  b.output(tensor(U32, {4}));
  return b;
}

// start and end select a half-open range of the input's dimensions: start 1 and end 3 give length
// 2. On rank 4, end 5 and start 4 fail. A lone start or end is reported as Param[0]. When start
// equals end, the failure is reported at end, Param[1].
TEST(ShapeValidatorTest, Cases) {
  expectValidationCases({
      passes("the whole shape", shape),
      passes("start 1 and end 3", mutated(shape, [](OpConfigBuilder& b) {
               // start comes before end, so they take indices 0 and 1.
               b.param(uint32Param("start", 1));
               b.param(uint32Param("end", 3));
               b.out(0).withDims({2});
             })),
      fails("end 5", mutated(shape, [](OpConfigBuilder& b) { b.param(uint32Param("end", 5)); }),
            "Param[0] has incorrect Value 5.\n"),
      fails("start 4", mutated(shape, [](OpConfigBuilder& b) { b.param(uint32Param("start", 4)); }),
            "Param[0] has incorrect Value 4.\n"),
      fails("start equal to end prints end", mutated(shape, [](OpConfigBuilder& b) {
              b.param(uint32Param("start", 2));
              b.param(uint32Param("end", 2));
            }),
            "Param[1] has incorrect Value 2.\n"),
      fails("output length", mutated(shape, [](OpConfigBuilder& b) { b.out(0).withDims({3}); }),
            "Incorrect output shape at idx 0. Expected 4 but got 3"),
      fails("output of data type int32", mutated(shape, [](OpConfigBuilder& b) { b.out(0).withDataType(I32); }),
            "Output[0] has incorrect Datatype 0x32.\n"),
      fails("output rank 2", mutated(shape, [](OpConfigBuilder& b) { b.out(0).withDims({4, 1}); }),
            "Output[0] has incorrect Rank 2.\n"),
      fails("start of data type int32", mutated(shape, [](OpConfigBuilder& b) { b.param(scalarParam("start", I32, 0)); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("a param of another name", mutated(shape, [](OpConfigBuilder& b) { b.param(uint32Param("begin", 0)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
  });
}

// Input and output share the float data type, unlike the Reshape builder, so the datatype case
// tests only the mismatch that the mutation adds.
OpConfigBuilder squeeze(std::vector<uint32_t> from, std::vector<uint32_t> to) {
  OpConfigBuilder b("Squeeze");
  b.input(tensor(F32, std::move(from)));
  b.output(tensor(F32, std::move(to)));
  return b;
}

// [1, 3, 1] squeezes to [3] and [1, 1] to rank 0. A rank-1 input is rejected, as is an output
// whose rank exceeds the input's. Element counts must match, 3 against 4 failing.
TEST(SqueezeValidatorTest, Cases) {
  expectValidationCases({
      passes("[1, 3, 1] to [3]", [] { return squeeze({1, 3, 1}, {3}); }),
      passes("[1, 1] to rank 0", [] { return squeeze({1, 1}, {}); }),
      fails("rank-1 input", [] { return squeeze({3}, {3}); }, "Input[0] has incorrect Rank 1.\n"),
      fails("rank-4 output", [] { return squeeze({1, 3, 1}, {1, 1, 3, 1}); }, "Output[0] has incorrect Rank 4.\n"),
      fails("element count", [] { return squeeze({1, 3, 1}, {4}); },
            "Number of input elements 3 does not match number of output elements 4.\n"),
      fails("output data type",
            mutated([] { return squeeze({1, 3}, {3}); }, [](OpConfigBuilder& b) { b.out(0).withDataType(I32); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x32.\n"),
      fails("a param", mutated([] { return squeeze({1, 3}, {3}); }, [](OpConfigBuilder& b) { b.param(uint32Param("axes", 0)); }),
            "Wrong number of Parameters 1.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
