// The support rows of tensor manipulation op types, fed each edge case of
// their table.
#include <gtest/gtest.h>

#include "CPU/opsupport/support/RowAnswers.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// STR is used only as the declared type of a scalar axis, which the float row still passes.
constexpr Ume_DataType_t STR = UME_DATATYPE_STRING;

// Builds a SpaceToDepth config with one F32 input and one F32 output, plus a block_size tensor
// param whose shape, words, data size or memory type the caller varies.
OpConfigBuilder spaceToDepth(TensorSpec blockSize) {
  return withParam(op("SpaceToDepth", {F32}, {F32}), tensorParam("block_size", std::move(blockSize)));
}

// Builds a GatherElements config with F32 data, I32 indices and an axis param given by the caller.
// The quantized map has no row for GatherElements, so every case expects NoRow there.
OpConfigBuilder gatherElements(ParamSpec axis) {
  return withParam(op("GatherElements", {F32, I32}, {F32}), std::move(axis));
}

// Each case lists the float row's answer and then the quantized row's answer. The float rows check
// every input and output code. The fixed-point rows check only one tensor, so a trailing F32 does
// not make them fail.
TEST(TensorManipulationRowsTest, EachInputAndOutput) {
  std::vector<RowCase> cases = {
      {"Concat with mixed input codes", op("Concat", {F32, I32, U32}, {F32}), Pass, Fail},
      {"Concat with a 0x008 third input", op("Concat", {F32, F32, I8}, {F32}), Fail, Fail},
      {"Concat fixed point looks at in[0] only", op("Concat", {UQ8, F32}, {UQ8}), Fail, Pass},
      {"Split with a bad third output", op("Split", {F32}, {F32, F32, I8}), Fail, Fail},
      {"Split 0x032", op("Split", {I32}, {I32, F32}), Pass, Fail},
      {"Split fixed point looks at out[0] only", op("Split", {UQ8}, {UQ8, F32}), Fail, Pass},
      {"Pack of five integer and float codes", op("Pack", {I8, I32, I64, U8, F32}, {F32}), Pass, Fail},
      {"UnPack with a 0x032 second output", op("UnPack", {F32}, {F32, I32}), Fail, Fail},
      {"UnPack fixed point", op("UnPack", {UQ8}, {UQ8, UQ8}), Fail, Pass},
  };
  // Each case runs under SCOPED_TRACE with its label, so a failed expectation names the case it
  // came from.
  expectAnswers(cases);
}

TEST(TensorManipulationRowsTest, SpaceToDepthBlockSize) {
  // memHandle has the same two words, {2, 2}, as the passing case. Its only difference is the
  // memory type, so its Fail comes from that alone.
  TensorSpec memHandle = words({2}, {2, 2});
  memHandle.withMemType(UME_TENSORMEMTYPE_MEMHANDLE);
  // Only a rank-1 block_size of two equal words in a raw buffer passes the float row. A scalar
  // block_size is refused even with the value 2.
  std::vector<RowCase> cases = {
      {"square blocks", spaceToDepth(words({2}, {2, 2})), Pass, Fail},
      {"block height differs from width", spaceToDepth(words({2}, {2, 3})), Fail, Fail},
      {"block_size of rank 2", spaceToDepth(words({1, 2}, {2, 2})), Fail, Fail},
      {"block_size held in a memory handle", spaceToDepth(memHandle), Fail, Fail},
      // Fewer than two words are refused rather than read past the buffer.
      {"block_size holding one word", spaceToDepth(words({2}, {2})), Fail, Fail},
      {"block_size whose dataSize claims 7 bytes", spaceToDepth(words({2}, {2, 2}).withDataSize(7)), Fail, Fail},
      {"block_size with an empty buffer", spaceToDepth(words({2}, {})), Fail, Fail},
      {"scalar block_size", withParam(op("SpaceToDepth", {F32}, {F32}), uint32Param("block_size", 2)), Fail, Fail},
      {"fixed point looks at no param", withParam(op("SpaceToDepth", {UQ8}, {UQ8}), uint32Param("block_size", 2)), Fail,
       Pass},
      {"mode is not looked at", withParam(spaceToDepth(words({2}, {2, 2})), tensorParam("mode", words({1}, {9}))), Pass,
       Fail},
  };
  expectAnswers(cases);
}

// As the labels record, the float row reads axis as an unsigned 32-bit value whatever its declared
// type. An int32 -1 wraps to 0xFFFFFFFF and fails, and a float truncates (3.9 gives 3). Values up
// to 3 pass, 4 fails, and a tensor axis fails.
TEST(TensorManipulationRowsTest, GatherElementsAxisReadings) {
  std::vector<RowCase> cases = {
      {"axis 3", gatherElements(uint32Param("axis", 3)), Pass, NoRow},
      {"axis 4", gatherElements(uint32Param("axis", 4)), Fail, NoRow},
      {"0x032 axis -1 reads 0xFFFFFFFF", gatherElements(int32Param("axis", -1)), Fail, NoRow},
      {"0x232 axis -1.0 reads 0", gatherElements(floatParam("axis", -1.0f)), Pass, NoRow},
      {"0x232 axis 3.9 reads 3", gatherElements(floatParam("axis", 3.9f)), Pass, NoRow},
      {"0x608 axis reads 0", gatherElements(scalarParam("axis", STR, 7)), Pass, NoRow},
      {"axis as tensor", gatherElements(tensorParam("axis", words({1}, {0}))), Fail, NoRow},
  };
  expectAnswers(cases);
}

TEST(TensorManipulationRowsTest, ParamsAndCodes) {
  // The Shape and Resize cases separate the param's form from its value. Shape refuses start as a
  // tensor or under one scalar code. Resize passes exclude_outside only as a false bool, and a U8
  // scalar fails even at 0.
  std::vector<RowCase> cases = {
      {"Shape start as tensor", withParam(op("Shape", {F32}, {U32}), tensorParam("start", words({1}, {0}))), Fail,
       NoRow},
      {"Shape start of 0x032", withParam(op("Shape", {F32}, {U32}), int32Param("start", 0)), Fail, NoRow},
      {"Shape end of 0x132", withParam(op("Shape", {F32}, {U32}), uint32Param("end", 1)), Pass, NoRow},
      {"Resize exclude_outside true", withParam(op("Resize", {F32}, {F32}), boolParam("exclude_outside", true)), Fail,
       Fail},
      {"Resize exclude_outside false", withParam(op("Resize", {F32}, {F32}), boolParam("exclude_outside", false)), Pass,
       Fail},
      {"Resize exclude_outside of 0x108 even at 0",
       withParam(op("Resize", {F32}, {F32}), scalarParam("exclude_outside", U8, 0)), Fail, Fail},
      {"Resize fixed point looks at no param",
       withParam(op("Resize", {UQ8}, {UQ8}), boolParam("exclude_outside", true)), Fail, Pass},
      {"ConstantOfShape value of 0x064", withParam(op("ConstantOfShape", {U32}, {F32}), scalarParam("value", I64, 1)),
       Pass, NoRow},
      {"ConstantOfShape output of 0x064", op("ConstantOfShape", {U32}, {I64}), Fail, NoRow},
      {"Argmin fixed point refuses a 0x132 output", op("Argmin", {UQ8}, {U32}), Fail, Fail},
      {"Argmax fixed point takes a 0x132 output", op("Argmax", {SQ8}, {U32}), Fail, Pass},
      {"Argmax keep_dims as tensor", withParam(op("Argmax", {UQ8}, {I32}), tensorParam("keep_dims", words({1}, {1}))),
       Fail, Fail},
      {"Argmin keep_dims scalar of any type", withParam(op("Argmin", {UQ8}, {I32}), uint32Param("keep_dims", 1)), Fail,
       Pass},
      {"Pad fixed point refuses a 0x408 constant",
       withParam(op("Pad", {UQ8}, {UQ8}), scalarParam("pad_constant_value", UQ8, 0)), Fail, Fail},
      {"Pad fixed point takes a 0x232 constant",
       withParam(op("Pad", {UQ8}, {UQ8}), floatParam("pad_constant_value", 0)), Fail, Pass},
      {"ScatterNd fixed point takes 0x408 indices", op("ScatterNd", {UQ8, UQ8, B8}, {B8}), Fail, Pass},
      {"CumulativeSum fixed point exclusive of 0x132",
       withParam(op("CumulativeSum", {UQ8}, {UQ8}), uint32Param("exclusive", 1)), Fail, Fail},
      {"Reshape 0x108", op("Reshape", {U8}, {U8}), Pass, Pass},
      {"Transpose 0x508", op("Transpose", {B8}, {B8}), Pass, Fail},
      {"If has no row", op("If", {B8}, {}), NoRow, NoRow},
      {"a record of version 2",
       [] {
         // The config is built in a lambda so the case can change one record after op() returns.
         OpConfigBuilder b = op("Tile", {F32}, {F32});
         // Apart from its first output's record carrying version 2, this is a plain F32 Tile
         // config. Both rows are expected to fail it.
         b.out(0).withVersion(2);
         return b;
       }(),
       Fail, Fail},
  };
  // NoRow means lookupOpFunction found no row, or the row returned neither UME_SUCCESS nor a
  // validation failure. The If case relies on this for both maps.
  expectAnswers(cases);
}

}  // namespace
}  // namespace ume::test
