// What the DSP checks accept of the tensor manipulation, gather,
// rearrangement, reduction, arg and top-k op types, case by case.
#include <gtest/gtest.h>

#include "DSP/src/support/DspCheckCases.hpp"

namespace ume::dsp::test {
namespace {

using ume::test::boolParam;
using ume::test::floatParam;
using ume::test::int32Param;
using ume::test::scalarParam;
using ume::test::tensorParam;
using ume::test::uint32Param;
using ume::test::words;

TEST(TensorManipulationChecksTest, JoiningAndSplitting) {
  std::vector<CheckCase> cases;
  // With all three rank-5 inputs 8-bit no message is expected, so rank 5 by itself is not refused
  // for Concat.
  cases.push_back({"Concat of three rank-5 8-bit inputs",
                   op("Concat", {t(UQ8, {1, 1, 1, 1, 2}), t(UQ8, {1, 1, 1, 1, 2}), t(UQ8, {1, 1, 1, 1, 2})},
                      {t(UQ8, {1, 1, 1, 1, 6})}),
                   ""});
  // Rank 5 is refused on the int32 inputs. Here Input[0] is int32 and is the one the message
  // names, although Input[2] is int32 too.
  cases.push_back({"Concat whose third input is rank-5 int32",
                   op("Concat", {t(I32, {1, 1, 1, 1, 2}), t(UQ8, {1, 1, 1, 1, 2}), t(I32, {1, 1, 1, 1, 2})},
                      {t(I32, {1, 1, 1, 1, 6})}),
                   rankMessage("Input[0]", 5)});
  // Putting the two 8-bit inputs first moves the refusal to Input[2], the first int32 input.
  cases.push_back({"Concat rank-5 int32 after two 8-bit inputs",
                   op("Concat", {t(UQ8, {1, 1, 1, 1, 2}), t(UQ8, {1, 1, 1, 1, 2}), t(I32, {1, 1, 1, 1, 2})},
                      {t(UQ8, {1, 1, 1, 1, 6})}),
                   rankMessage("Input[2]", 5)});
  // withType replaces the type that t() built. The expected text names only Input[1], not the F32
  // third input.
  cases.push_back({"Concat whose second input is NULL-typed",
                   op("Concat", {t(UQ8, {2}), t(UQ8, {2}).withType(UME_TENSOR_TYPE_NULL), t(F32, {2})}, {t(UQ8, {4})}),
                   dataTypeMessage("Input[1]", 0x232)});
  // This Concat takes a rank-6 output with no message, unlike the rank-6 Reshape output below.
  cases.push_back({"Concat output without a rank rule", op("Concat", {t(I32, {2})}, {t(I32, {1, 1, 1, 1, 1, 2})}), ""});
  // The rank-4 second input is refused while the rank-3 first one passes. The next case accepts
  // two rank-3 inputs with a rank-4 output.
  cases.push_back({"Pack input of rank 4", op("Pack", {t(UQ8, {1, 2, 3}), t(UQ8, {1, 2, 3, 4})}, {t(UQ8, {2})}),
                   rankMessage("Input[1]", 4)});
  cases.push_back(
      {"Pack inputs of rank 3", op("Pack", {t(UQ8, {1, 2, 3}), t(UQ8, {1, 2, 3})}, {t(UQ8, {2, 1, 2, 3})}), ""});
  // Only the third, signed 8-bit output is named; the two unsigned 8-bit outputs pass. with() adds
  // the axis param to the built op.
  cases.push_back(
      {"UnPack to mixed outputs",
       with(op("UnPack", {t(UQ8, {3, 2})}, {t(UQ8, {2}), t(UQ8, {2}), t(SQ8, {2})}), uint32Param("axis", 0)),
       dataTypeMessage("Output[2]", 0x308)});
  cases.push_back({"UnPack of rank 0", op("UnPack", {t(UQ8, {})}, {t(UQ8, {})}), rankMessage("Input[0]", 0)});
  // The same axis given through int32Param instead of uint32Param is refused by its data type.
  cases.push_back({"UnPack axis of 0x032", with(op("UnPack", {t(UQ8, {3, 2})}, {t(UQ8, {2})}), int32Param("axis", 0)),
                   dataTypeMessage("Param[0]", 0x32)});
  // The F32 second output draws no message, while a rank-5 first output below is refused.
  cases.push_back({"Split looks at out[0] only", op("Split", {t(UQ8, {4})}, {t(UQ8, {2}), t(F32, {2})}), ""});
  cases.push_back(
      {"Split out[0] of rank 5", op("Split", {t(UQ8, {4})}, {t(UQ8, {1, 1, 1, 1, 2})}), rankMessage("Output[0]", 5)});
  expectCheckCases(std::move(cases));
}

TEST(TensorManipulationChecksTest, Shaping) {
  std::vector<CheckCase> cases;
  // A zero dimension is refused by value, and the message carries that 0.
  cases.push_back(
      {"Reshape with a dimension 0", op("Reshape", {t(UQ8, {1, 0, 3})}, {t(UQ8, {3})}), valueMessage("Input[0]", 0)});
  // The F32 input passes and the refusal names the output. Unsigned 8-bit on both sides is
  // accepted next.
  cases.push_back({"Reshape of float to float", op("Reshape", {t(F32, {2, 3})}, {t(F32, {6})}),
                   dataTypeMessage("Output[0]", 0x232)});
  cases.push_back({"Reshape of uint8 to uint8", op("Reshape", {t(U8, {2, 3})}, {t(U8, {6})}), ""});
  cases.push_back({"Reshape of rank 0", op("Reshape", {t(UQ8, {})}, {t(UQ8, {1})}), rankMessage("Input[0]", 0)});
  // Reshape refuses a rank-6 output even though its six-element input is rank 1.
  cases.push_back(
      {"Reshape to rank 6", op("Reshape", {t(SQ16, {6})}, {t(SQ16, {1, 1, 1, 1, 2, 3})}), rankMessage("Output[0]", 6)});
  // From a rank-5 input a rank-3 output is refused while rank 4 passes. From a rank-4 input, rank
  // 2 passes.
  cases.push_back({"Squeeze rank 5 to rank 3", op("Squeeze", {t(UQ8, {1, 2, 3, 4, 1})}, {t(UQ8, {2, 3, 4})}),
                   rankMessage("Output[0]", 3)});
  cases.push_back({"Squeeze rank 5 to rank 4", op("Squeeze", {t(UQ8, {1, 2, 3, 4, 1})}, {t(UQ8, {1, 2, 3, 4})}), ""});
  cases.push_back({"Squeeze rank 4 to rank 2", op("Squeeze", {t(UQ8, {1, 2, 3, 1})}, {t(UQ8, {2, 3})}), ""});
  // An unchanged rank-5 output is refused as well.
  cases.push_back({"Squeeze to rank 5", op("Squeeze", {t(UQ8, {1, 2, 3, 4, 5})}, {t(UQ8, {1, 2, 3, 4, 5})}),
                   rankMessage("Output[0]", 5)});
  cases.push_back({"Transpose to another rank",
                   [] {
                     // Built by hand so the two tensors carry ids 11 and 12, which the expected
                     // text quotes.
                     OpConfigBuilder b("Transpose");
                     b.input(t(UQ8, {1, 2, 3, 4}).withId(11)).output(t(UQ8, {2, 3, 4}).withId(12));
                     return b;
                   }(),
                   "UmeDsp <E> Tensor 11 and 12 have mismatching rank. 4 != 3\n"});
  // Rank 5 is accepted for Transpose, but the next case shows it refused for Tile's input.
  cases.push_back({"Transpose of rank 5", op("Transpose", {t(SQ8, {1, 2, 3, 4, 5})}, {t(SQ8, {5, 4, 3, 2, 1})}), ""});
  cases.push_back({"Tile of rank 5", op("Tile", {t(SQ8, {1, 2, 3, 4, 5})}, {t(SQ8, {1})}), rankMessage("Input[0]", 5)});
  expectCheckCases(std::move(cases));
}

// A Pad of a rank-`rank` input with `scheme` and these amounts as a
// [rank, 2] tensor of 32-bit words.
OpConfigBuilder pad(uint32_t rank, uint32_t scheme, std::vector<uint32_t> amounts) {
  // Every input dimension is 2 and every output dimension 4. The amounts fill a [rank, 2] tensor,
  // so rank 4 takes 8 words and rank 3 takes 6.
  OpConfigBuilder b = op("Pad", {t(UQ8, std::vector<uint32_t>(rank, 2))}, {t(UQ8, std::vector<uint32_t>(rank, 4))});
  b.param(uint32Param("scheme", scheme));
  b.param(tensorParam("pad_amount", words({rank, 2}, std::move(amounts))));
  return b;
}

TEST(TensorManipulationChecksTest, MirroredPadLeavesTheOuterDimensions) {
  // In row order, inner pads only the second and third rows by 1 on both sides. batch sets only
  // the first word, and channels sets only the last word, to 3.
  const std::vector<uint32_t> inner = {0, 0, 1, 1, 1, 1, 0, 0};
  const std::vector<uint32_t> batch = {1, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint32_t> channels = {0, 0, 0, 0, 0, 0, 0, 3};
  std::vector<CheckCase> cases;
  cases.push_back({"symmetric, rank 4, inner dimensions", pad(4, 1, inner), ""});
  // Symmetric (scheme 1) refuses an amount on the first row; the message carries that amount, 1.
  cases.push_back({"symmetric, rank 4, batch padded", pad(4, 1, batch), valueMessage("Param[0]", 1)});
  // Reflect (scheme 2) refuses an amount on the last row, reporting 3.
  cases.push_back({"reflect, rank 4, channels padded", pad(4, 2, channels), valueMessage("Param[0]", 3)});
  // Schemes 0 and 3 accept the same amounts the mirrored schemes refuse.
  cases.push_back({"constant scheme pads any dimension", pad(4, 0, batch), ""});
  cases.push_back({"edge scheme pads any dimension", pad(4, 3, channels), ""});
  // At rank 3 only the last row is held back: its amounts 0 and 2 give a message with 2. Padding
  // only the first two rows passes, and at rank 2 any row passes.
  cases.push_back(
      {"reflect, rank 3, last dimension padded", pad(3, 2, {1, 1, 1, 1, 0, 2}), valueMessage("Param[0]", 2)});
  cases.push_back({"reflect, rank 3, first dimensions padded", pad(3, 2, {1, 1, 1, 1, 0, 0}), ""});
  cases.push_back({"reflect, rank 2, any dimension", pad(2, 2, {1, 1, 1, 1}), ""});
  cases.push_back({"a scheme of 0x032 is read as well",
                   [&] {
                     // paramNamed gives access to the stored param, so this assignment turns the
                     // uint32 scheme 0 into an int32 1. The expected refusal matches the uint32
                     // symmetric case with batch amounts.
                     OpConfigBuilder b = pad(4, 0, batch);
                     b.paramNamed("scheme") = int32Param("scheme", 1);
                     return b;
                   }(),
                   valueMessage("Param[0]", 1)});
  cases.push_back({"pad_amount of rank 1",
                   [&] {
                     OpConfigBuilder b = pad(4, 1, inner);
                     // The same 8 words reshaped to [8] make pad_amount rank 1, which is refused
                     // by rank.
                     b.paramNamed("pad_amount").tensor.dims = {8};
                     return b;
                   }(),
                   rankMessage("Param[0]", 1)});
  // A uint32 pad_constant_value is refused by type, while a float one is accepted.
  cases.push_back({"pad_constant_value of 0x132", with(pad(4, 0, inner), uint32Param("pad_constant_value", 0)),
                   dataTypeMessage("Param[1]", 0x132)});
  cases.push_back({"pad_constant_value of float", with(pad(4, 0, inner), floatParam("pad_constant_value", 0.5f)), ""});
  // Rank 5 is refused at the input even with ten zero amounts.
  cases.push_back({"Pad of rank 5", pad(5, 0, std::vector<uint32_t>(10, 0)), rankMessage("Input[0]", 5)});
  expectCheckCases(std::move(cases));
}

// The amounts are read only from a [rank, 2] tensor whose data holds all
// of them; anything else is refused before a word is read.
TEST(TensorManipulationChecksTest, PadReadsAmountsOnlyWithinTheirTensor) {
  // Every failing case below expects this same text, which quotes the 4 x 2 shape a rank-4 input
  // needs.
  const std::string refusal = "UmeDsp <E> Param pad_amount does not hold the 4 x 2 pad amounts of Input[0].\n\n";
  std::vector<CheckCase> cases;
  cases.push_back({"two rows for a rank-4 input",
                   [] {
                     OpConfigBuilder b = pad(4, 1, {0, 0, 0, 0});
                     // [2, 2] gives only two rows for four dimensions.
                     b.paramNamed("pad_amount").tensor.dims = {2, 2};
                     return b;
                   }(),
                   refusal});
  cases.push_back({"rows of one amount",
                   [] {
                     OpConfigBuilder b = pad(4, 1, {0, 0, 0, 0, 0, 0, 0, 0});
                     // [8, 1] holds all 8 words but in one column, and that is still refused.
                     b.paramNamed("pad_amount").tensor.dims = {8, 1};
                     return b;
                   }(),
                   refusal});
  cases.push_back({"data shorter than the shape",
                   [] {
                     OpConfigBuilder b = pad(4, 2, {0, 0, 1, 1});
                     // The shape claims 8 words but only 4 were supplied.
                     b.paramNamed("pad_amount").tensor.dims = {4, 2};
                     return b;
                   }(),
                   refusal});
  cases.push_back({"a data size that claims less",
                   [] {
                     OpConfigBuilder b = pad(4, 2, {0, 0, 1, 1, 1, 1, 0, 0});
                     // 8 words of 4 bytes make 32 bytes. A declared size of 28 falls one word
                     // short, so the amounts are refused although all 8 words are present.
                     b.paramNamed("pad_amount").tensor.withDataSize(28);
                     return b;
                   }(),
                   refusal});
  cases.push_back({"no data at all",
                   [] {
                     OpConfigBuilder b = pad(4, 1, {});
                     // With hasClientData false the tensor has no data to read.
                     b.paramNamed("pad_amount").tensor.hasClientData = false;
                     return b;
                   }(),
                   refusal});
  cases.push_back({"the constant scheme reads nothing",
                   [] {
                     OpConfigBuilder b = pad(4, 0, {});
                     // The constant scheme accepts the same missing data, so its amounts are not
                     // read.
                     b.paramNamed("pad_amount").tensor.hasClientData = false;
                     return b;
                   }(),
                   ""});
  // 8 words matching [4, 2] exactly pass under reflect, since only the inner rows are padded.
  cases.push_back({"exactly the amounts", pad(4, 2, {0, 0, 5, 5, 5, 5, 0, 0}), ""});
  expectCheckCases(std::move(cases));
}

TEST(TensorManipulationChecksTest, GatherAndRearrangement) {
  std::vector<CheckCase> cases;
  // 32-bit unsigned indices are accepted, and 8-bit indices are refused on Input[1].
  cases.push_back({"Gather with 0x132 indices", op("Gather", {t(UQ8, {4, 2}), t(U32, {2})}, {t(UQ8, {2, 2})}), ""});
  cases.push_back({"Gather with 8-bit indices", op("Gather", {t(UQ8, {4, 2}), t(UQ8, {2})}, {t(UQ8, {2, 2})}),
                   dataTypeMessage("Input[1]", 0x408)});
  // An int32Param axis is refused by data type, as with UnPack above.
  cases.push_back(
      {"GatherElements axis of 0x032",
       with(op("GatherElements", {t(UQ8, {4, 2}), t(I32, {4, 2})}, {t(UQ8, {4, 2})}), int32Param("axis", 0)),
       dataTypeMessage("Param[0]", 0x32)});
  cases.push_back({"GatherNd of rank 5", op("GatherNd", {t(UQ8, {1, 1, 1, 1, 2}), t(I32, {1})}, {t(UQ8, {1})}),
                   rankMessage("Input[0]", 5)});
  // mode 1 is refused by value, while a bool false mode is accepted.
  cases.push_back({"SpaceToDepth mode 1",
                   with(op("SpaceToDepth", {t(UQ8, {1, 4, 4, 1})}, {t(UQ8, {1, 2, 2, 4})}), uint32Param("mode", 1)),
                   valueMessage("Param[0]", 1)});
  cases.push_back({"SpaceToDepth mode 0 as bool",
                   with(op("SpaceToDepth", {t(UQ8, {1, 4, 4, 1})}, {t(UQ8, {1, 2, 2, 4})}), boolParam("mode", false)),
                   ""});
  // A one-element tensor fails the scalar check, but a float scalar passes, so the scalar's data
  // type is not checked.
  cases.push_back(
      {"ChannelShuffle num_groups as a tensor",
       with(op("ChannelShuffle", {t(UQ8, {1, 4})}, {t(UQ8, {1, 4})}), tensorParam("num_groups", words({1}, {2}))),
       "UmeDsp <E> Param num_groups expected to be scalar but is of type 0x1.\n\n"});
  cases.push_back({"ChannelShuffle num_groups of any type",
                   with(op("ChannelShuffle", {t(UQ8, {1, 4})}, {t(UQ8, {1, 4})}), floatParam("num_groups", 2.0f)), ""});
  // Unsigned 16-bit input is refused.
  cases.push_back({"StridedSlice of 16 bits", op("StridedSlice", {t(UQ16, {4})}, {t(UQ16, {2})}),
                   dataTypeMessage("Input[0]", 0x416)});
  expectCheckCases(std::move(cases));
}

// Reduces a [2, 3] input to a [2] output and adds no params; cases add them with with().
OpConfigBuilder reduce(const std::string& typeName, Ume_DataType_t in, Ume_DataType_t out) {
  return op(typeName, {t(in, {2, 3})}, {t(out, {2})});
}

TEST(TensorManipulationChecksTest, ReductionsArgAndTopK) {
  std::vector<CheckCase> cases;
  // An int32 input is accepted for ReduceSum only with an int32 output. ReduceMean refuses int32
  // already at the input.
  cases.push_back({"ReduceSum int32 to 8 bits", reduce("ReduceSum", I32, UQ8), dataTypeMessage("Output[0]", 0x408)});
  cases.push_back({"ReduceSum int32 to int32", reduce("ReduceSum", I32, I32), ""});
  cases.push_back({"ReduceMean of int32", reduce("ReduceMean", I32, I32), dataTypeMessage("Input[0]", 0x32)});
  cases.push_back({"ReduceSum of rank 0", op("ReduceSum", {t(UQ8, {})}, {t(UQ8, {})}), rankMessage("Input[0]", 0)});
  // A rank-2 [1, 1] axes tensor is refused by rank, and a one-element int32 axes tensor is refused
  // by type.
  cases.push_back({"ReduceMax axes of rank 2",
                   with(reduce("ReduceMax", UQ8, UQ8), tensorParam("axes", words({1, 1}, {0}))),
                   rankMessage("Param[0]", 2)});
  cases.push_back({"ReduceMin axes of 0x032",
                   with(reduce("ReduceMin", UQ8, UQ8), tensorParam("axes", t(I32, {1}).withData<int32_t>({0}))),
                   dataTypeMessage("Param[0]", 0x32)});
  // With axes first, a uint32 keep_dims is Param[1] and refused by type. A bool keep_dims in the
  // ReduceSum case passes.
  cases.push_back(
      {"ReduceMax keep_dims of 0x132",
       with(with(reduce("ReduceMax", UQ8, UQ8), tensorParam("axes", words({1}, {0}))), uint32Param("keep_dims", 1)),
       dataTypeMessage("Param[1]", 0x132)});
  // ReduceMean draws no message for the same uint32 keep_dims.
  cases.push_back(
      {"ReduceMean ignores its params", with(reduce("ReduceMean", UQ8, UQ8), uint32Param("keep_dims", 1)), ""});
  cases.push_back(
      {"ReduceSum with its params",
       with(with(reduce("ReduceSum", SQ8, SQ8), tensorParam("axes", words({1}, {1}))), boolParam("keep_dims", true)),
       ""});
  // TopK refuses signed 8-bit values but accepts float. For the indices output, U32 is refused
  // where I32 passes.
  cases.push_back({"TopK of signed 8 bits", op("TopK", {t(SQ8, {4})}, {t(SQ8, {2}), t(I32, {2})}),
                   dataTypeMessage("Input[0]", 0x308)});
  cases.push_back({"TopK of float", op("TopK", {t(F32, {4})}, {t(F32, {2}), t(I32, {2})}), ""});
  cases.push_back({"TopK indices of 0x132", op("TopK", {t(UQ8, {4})}, {t(UQ8, {2}), t(U32, {2})}),
                   dataTypeMessage("Output[1]", 0x132)});
  // Argmax refuses an 8-bit output, while Argmin accepts a U32 output.
  cases.push_back(
      {"Argmax to 8 bits", op("Argmax", {t(UQ8, {4})}, {t(UQ8, {1})}), dataTypeMessage("Output[0]", 0x408)});
  cases.push_back({"Argmin to 0x132", op("Argmin", {t(SQ8, {2, 4})}, {t(U32, {2})}), ""});
  expectCheckCases(std::move(cases));
}

}  // namespace
}  // namespace ume::dsp::test
