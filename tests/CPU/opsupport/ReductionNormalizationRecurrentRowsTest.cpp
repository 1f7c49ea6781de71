// The support rows of reduction, normalization and recurrent op types, fed
// each edge case of their table.
#include <gtest/gtest.h>

#include <limits>

#include "CPU/opsupport/support/RowAnswers.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Short name for the string code, used to give a param a type that has no numeric reading.
constexpr Ume_DataType_t STR = UME_DATATYPE_STRING;

// 24 float inputs and 8 float outputs.
OpConfigBuilder floatLstm() {
  // The float layout: all 24 inputs and all 8 outputs F32.
  return op("Lstm", std::vector<Ume_DataType_t>(24, F32), std::vector<Ume_DataType_t>(8, F32));
}

// The float layout with one extra param appended.
OpConfigBuilder floatLstmWith(ParamSpec param) { return withParam(floatLstm(), std::move(param)); }

// The fixed-point layout of the 24 inputs and 3 outputs.
std::vector<Ume_DataType_t> quantizedLstmInputs() {
  // Starts with all 24 inputs as UQ8, then sets 5 positions to SQ32 and 8 to SQ16, leaving 11 as
  // UQ8.
  std::vector<Ume_DataType_t> inputs(24, UQ8);
  for (size_t i : {7, 8, 9, 21, 23}) inputs[i] = SQ32;
  for (size_t i : {11, 12, 13, 14, 15, 18, 19, 20}) inputs[i] = SQ16;
  return inputs;
}

// The fixed-point outputs are UQ8, SQ16, UQ8, three in all.
OpConfigBuilder quantizedLstm() { return op("Lstm", quantizedLstmInputs(), {UQ8, SQ16, UQ8}); }

// Each case gives the expected answer of the float row, then of the fixed-point row. In the float
// row, a qscale of 1 fails whether it is given as float or int32, while 0.0078, -3, NaN and int32
// 0 pass. hidden_state_offset passes as an int32 0 but fails as U8, and a tensor in place of a
// qscale scalar fails.
TEST(ReductionNormalizationRecurrentRowsTest, LstmQscaleReadings) {
  std::vector<Ume_DataType_t> quantizedWithInt = quantizedLstmInputs();
  // Puts UQ8 at in[7], where the fixed-point layout needs SQ32, so both rows refuse.
  quantizedWithInt[7] = UQ8;
  std::vector<RowCase> cases = {
      {"float without params", floatLstm(), Pass, Fail},
      {"input_gate_qscale 0.0078", floatLstmWith(floatParam("input_gate_qscale", 0.0078f)), Pass, Fail},
      {"input_gate_qscale 1.0", floatLstmWith(floatParam("input_gate_qscale", 1.0f)), Fail, Fail},
      {"negative output_gate_qscale", floatLstmWith(floatParam("output_gate_qscale", -3.0f)), Pass, Fail},
      {"NaN cell_gate_qscale", floatLstmWith(floatParam("cell_gate_qscale", std::numeric_limits<float>::quiet_NaN())),
       Pass, Fail},
      {"0x032 forget_gate_qscale 1", floatLstmWith(int32Param("forget_gate_qscale", 1)), Fail, Fail},
      {"0x032 input_gate_qscale 0", floatLstmWith(int32Param("input_gate_qscale", 0)), Pass, Fail},
      {"hidden_state_offset 0x108 of 0", floatLstmWith(scalarParam("hidden_state_offset", U8, 0)), Fail, Fail},
      {"hidden_state_offset 0x032 of 0", floatLstmWith(int32Param("hidden_state_offset", 0)), Pass, Fail},
      {"hidden_state_qscale as tensor", floatLstmWith(tensorParam("hidden_state_qscale", words({1}, {0}))), Fail, Fail},
      {"float inputs past 24 are not tested",
       [] {
         OpConfigBuilder b = floatLstm();
         // A 25th input of UQ8 after the 24 floats still passes the float row, so only the first
         // 24 inputs are checked.
         b.input(ranked(UQ8));
         return b;
       }(),
       Pass, Fail},
      {"float in[23] of 0x408",
       [] {
         OpConfigBuilder b = floatLstm();
         // Changing only the last checked input to UQ8 is enough to fail the float row.
         b.in(23).withDataType(UQ8);
         return b;
       }(),
       Fail, Fail},
      {"fixed point", quantizedLstm(), Fail, Pass},
      {"fixed point looks at no param", withParam(quantizedLstm(), floatParam("input_gate_qscale", 5.0f)), Fail, Pass},
      {"fixed point in[7] of 0x408", op("Lstm", quantizedWithInt, {UQ8, SQ16, UQ8}), Fail, Fail},
      {"fixed point out[1] of 0x408", op("Lstm", quantizedLstmInputs(), {UQ8, UQ8, UQ8}), Fail, Fail},
  };
  expectAnswers(cases);
}

TEST(ReductionNormalizationRecurrentRowsTest, ModesAndDirections) {
  // InstanceNorm with three F32 inputs and one F32 output, plus the given param.
  const auto instanceNorm = [](ParamSpec param) {
    return withParam(op("InstanceNorm", {F32, F32, F32}, {F32}), std::move(param));
  };
  // Gru with 14 F32 inputs and 2 F32 outputs, plus the given param.
  const auto gru = [](ParamSpec param) {
    return withParam(op("Gru", std::vector<Ume_DataType_t>(14, F32), {F32, F32}), std::move(param));
  };
  // In the float rows, a param of a kind the row does not read for that name passes: a string
  // mode, a float direction, an int64 region and a uint32 group all pass. InstanceNorm in fixed
  // point passes with the same mode 1 that fails in float. NoRow marks an op type that has no
  // fixed-point row.
  std::vector<RowCase> cases = {
      {"InstanceNorm mode 1", instanceNorm(uint32Param("mode", 1)), Fail, Fail},
      {"InstanceNorm with a 0x608 mode", instanceNorm(scalarParam("mode", STR, 1)), Pass, Fail},
      {"InstanceNorm 0x064 region whose low 32 bits are 0", instanceNorm(scalarParam("region", I64, 0)), Pass, Fail},
      {"InstanceNorm fixed point looks at no param",
       withParam(op("InstanceNorm", {UQ8, UQ8, UQ8}, {UQ8}), uint32Param("mode", 1)), Fail, Pass},
      {"Gru direction 1", gru(uint32Param("direction", 1)), Fail, NoRow},
      {"Gru 0x232 direction 0.5", gru(floatParam("direction", 0.5f)), Pass, NoRow},
      {"Gru linear_before_reset 1", gru(uint32Param("linear_before_reset", 1)), Fail, NoRow},
      {"GroupNorm 0x032 group", withParam(op("GroupNorm", {F32, F32, F32}, {F32}), int32Param("group", 2)), Fail,
       NoRow},
      {"GroupNorm 0x132 group", withParam(op("GroupNorm", {F32, F32, F32}, {F32}), uint32Param("group", 9)), Pass,
       NoRow},
      {"ReduceMax keep_dims as tensor in fixed point",
       withParam(op("ReduceMax", {UQ8}, {UQ8}), tensorParam("keep_dims", words({1}, {1}))), Fail, Fail},
      {"ReduceMean keep_dims of any type in fixed point",
       withParam(op("ReduceMean", {UQ8}, {UQ8}), floatParam("keep_dims", 1)), Fail, Pass},
      {"ReduceSum 0x032", op("ReduceSum", {I32}, {I32}), Pass, Fail},
      {"ReduceMax 0x032", op("ReduceMax", {I32}, {I32}), Fail, Fail},
      {"ReduceProd fixed point has no row", op("ReduceProd", {UQ8}, {UQ8}), Fail, NoRow},
      {"Moments with a 0x032 out[1]", op("Moments", {F32}, {F32, I32}), Fail, NoRow},
      {"Batchnorm with a 0x232 in[2]", op("Batchnorm", {UQ8, UQ8, F32}, {UQ8}), Fail, Fail},
      {"LayerNorm with two inputs", op("LayerNorm", {F32, F32}, {F32}), Pass, Fail},
  };
  expectAnswers(cases);
}

}  // namespace
}  // namespace ume::test
