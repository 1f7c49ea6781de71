// Lstm through the registry: a well-formed config and its mutations, the
// batch size that "time_major" selects, optional operands that are skipped
// (lowering the reported indices), and a sequence input with a single-step
// output.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Sequence [5, 2, 8] (time-major: 5 steps, batch 2, input size 8), 4 units,
// output size 3. Inputs take ids 1 to inputCount, then the outputs.
OpConfigBuilder lstm(uint32_t inputCount = 10, uint32_t outputCount = 3) {
  // Shapes for in[0] to in[24] in order. The first ten are mandatory: the sequence, three input
  // weights [num_units, input_size], three recurrent weights [num_units, output_size] and three
  // biases [num_units]. Then come the initial output state [batch, output_size], the initial cell
  // state [batch, num_units], further [4], [4, 8] and [4, 3] operands, projection weights
  // [output_size, num_units], projection bias [output_size] and an empty shape at in[24].
  const std::vector<std::vector<uint32_t>> inputShapes = {
      {5, 2, 8}, {4, 8}, {4, 8}, {4, 8}, {4, 3}, {4, 3}, {4, 3}, {4},    {4}, {4},  // mandatory
      {2, 3},    {2, 4}, {4},    {4},    {4},    {4},    {4, 8}, {4, 3}, {4}, {4}, {4}, {4}, {3, 4}, {3}, {},
  };
  // out[0] is the sequence [time, batch, output_size], out[1] is [batch, num_units] and out[2] is
  // [batch, output_size]; five optional outputs follow.
  const std::vector<std::vector<uint32_t>> outputShapes = {{5, 2, 3}, {2, 4}, {2, 3}, {2, 4},
                                                           {2, 4},    {2, 4}, {2, 3}, {2, 3}};
  OpConfigBuilder b("Lstm");
  // Only in[24] is made as B8, a tensor with no dimensions. Any k beyond the table, as in
  // lstm(26), falls back to [4], so the input count is what fails.
  for (uint32_t k = 0; k < inputCount; ++k) {
    b.input(tensor(k == 24 ? B8 : F32, k < inputShapes.size() ? inputShapes[k] : std::vector<uint32_t>{4}));
  }
  for (uint32_t k = 0; k < outputCount; ++k) {
    // Past the eight listed outputs a [2, 3] tensor is used, which lstm(10, 9) needs.
    b.output(tensor(F32, k < outputShapes.size() ? outputShapes[k] : std::vector<uint32_t>{2, 3}));
  }
  return b;
}

// Ten inputs and three outputs are the fewest accepted: nine inputs and two outputs both fail
// below.
OpConfigBuilder lstmBase() { return lstm(); }
// The most accepted: 25 inputs and 8 outputs. The outputs take ids 26 to 33, which is why out[2]
// and out[6] are named 28 and 32 below.
OpConfigBuilder lstmFull() { return lstm(25, 8); }

// Mismatches between two tensors are reported by id, with in[k] as id k + 1, so in[17] against
// in[6] reads as Tensor 18 and 7.
TEST(LstmValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("ten inputs, three outputs", lstmBase),
      passes("twenty-five inputs, eight outputs", lstmFull),
      passes("time_major false takes the batch from dimension 0",
             mutated(lstmBase,
                     [](OpConfigBuilder& b) {
                       // With time_major false, the batch is dimension 0 of in[0], which is 5, so
                       // out[1] and out[2] need 5 at index 0 while out[0] keeps the [5, 2, ...] of
                       // in[0].
                       b.param(boolParam("time_major", false));
                       b.out(1).withDims({5, 4});
                       b.out(2).withDims({5, 3});
                     })),
      passes("single step input",
             mutated(lstmBase,
                     [](OpConfigBuilder& b) {
                       // A rank-2 in[0] of [batch, input_size] is a single step, and out[0] then
                       // drops the time dimension to [batch, output_size].
                       b.in(0).withDims({2, 8});
                       b.out(0).withDims({2, 3});
                     })),
      passes("every param, hidden_state_offset of any data type",
             mutated(lstmBase,
                     [](OpConfigBuilder& b) {
                       // Ten params in all, the most accepted: direction, seven float thresholds
                       // and scales, hidden_state_offset and time_major. Eleven params fail below.
                       b.param(uint32Param("direction", 1));
                       for (const char* name : {"cell_clip_threshold", "output_clip_threshold", "input_gate_qscale",
                                                "forget_gate_qscale", "cell_gate_qscale", "output_gate_qscale",
                                                "hidden_state_qscale"}) {
                         b.param(floatParam(name, 0.5f));
                       }
                       // An int32 scalar with every bit set is accepted for hidden_state_offset.
                       b.param(scalarParam("hidden_state_offset", I32, 0xFFFFFFFFu));
                       b.param(boolParam("time_major", true));
                     })),
      passes("skipped optional inputs",
             mutated(lstmFull, [](OpConfigBuilder& b) { b.in(12).withType(UME_TENSOR_TYPE_NULL).withDims({99}); })),
      fails("nine inputs", [] { return lstm(9); }, "Wrong number of Inputs 9.\n"),
      fails("twenty-six inputs", [] { return lstm(26); }, "Wrong number of Inputs 26.\n"),
      fails("two outputs", [] { return lstm(10, 2); }, "Wrong number of Outputs 2.\n"),
      fails("nine outputs", [] { return lstm(10, 9); }, "Wrong number of Outputs 9.\n"),
      fails("eleven params",
            mutated(lstmBase,
                    [](OpConfigBuilder& b) {
                      // The same name eleven times still fails on the count, which is reported
                      // before any name is matched.
                      for (int i = 0; i < 11; ++i) b.param(floatParam("cell_clip_threshold", 0.0f));
                    }),
            "Wrong number of Parameters 11.\n"),
      fails("direction 2", mutated(lstmBase, [](OpConfigBuilder& b) { b.param(uint32Param("direction", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("unsigned clip threshold",
            mutated(lstmBase, [](OpConfigBuilder& b) { b.param(uint32Param("cell_clip_threshold", 1)); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("unknown param", mutated(lstmBase, [](OpConfigBuilder& b) { b.param(floatParam("forget_bias", 1.0f)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("sequence of rank 4", mutated(lstmBase, [](OpConfigBuilder& b) { b.in(0).withDims({1, 5, 2, 8}); }),
            "Input[0] has incorrect Rank 4.\n"),
      fails("input weights width", mutated(lstmBase, [](OpConfigBuilder& b) { b.in(1).withDims({4, 7}); }),
            "Input[1] has incorrect dimension at index 1. 7 != input_size (8).\n"),
      fails("third input weights", mutated(lstmBase, [](OpConfigBuilder& b) { b.in(3).withDims({5, 8}); }),
            "Tensor 3 and 4 have mismatching dimension at index 0. 4 != 5.\n"),
      fails("recurrent weights rows", mutated(lstmBase, [](OpConfigBuilder& b) { b.in(4).withDims({5, 3}); }),
            "Input[4] has incorrect dimension at index 0. 5 != num_units (4).\n"),
      fails("gate bias", mutated(lstmBase, [](OpConfigBuilder& b) { b.in(7).withDims({5}); }),
            "Input[7] has incorrect dimension at index 0. 5 != num_units (4).\n"),
      fails("initial output state width", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(10).withDims({2, 4}); }),
            "Input[10] has incorrect dimension at index 1. 4 != output_size (3).\n"),
      fails("initial cell state batch", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(11).withDims({5, 4}); }),
            "Input[11] has incorrect dimension at index 0. 5 != batch_size (2).\n"),
      fails("a skipped optional input lowers the next index",
            mutated(lstmFull,
                    [](OpConfigBuilder& b) {
                      // Skipping in[10] lowers the reported index of later inputs, so the rank-1
                      // in[11] is named Input[10].
                      b.in(10).withType(UME_TENSOR_TYPE_NULL);
                      b.in(11).withDims({8});
                    }),
            "Input[10] has incorrect Rank 1.\n"),
      fails("two skipped optional inputs",
            mutated(lstmFull,
                    [](OpConfigBuilder& b) {
                      // Two skipped inputs lower it by two, so in[14] is reported as Input[12].
                      b.in(12).withType(UME_TENSOR_TYPE_NULL);
                      b.in(13).withType(UME_TENSOR_TYPE_NULL);
                      b.in(14).withDims({4, 1});
                    }),
            "Input[12] has incorrect Rank 2.\n"),
      fails("in[17] named first", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(17).withDims({4, 2}); }),
            "Tensor 18 and 7 have mismatching dimension at index 1. 2 != 3.\n"),
      fails("projection weights", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(22).withDims({3, 5}); }),
            "Input[22] has incorrect dimension at index 1. 5 != num_units (4).\n"),
      fails("projection bias", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(23).withDims({4}); }),
            "Input[23] has incorrect dimension at index 0. 4 != output_size (3).\n"),
      fails("time-major input of rank 1", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(24).withDims({1}); }),
            "Input[24] has incorrect Rank 1.\n"),
      fails("time-major input not bool", mutated(lstmFull, [](OpConfigBuilder& b) { b.in(24).withDataType(U32); }),
            "Input[24] has incorrect Datatype 0x132.\n"),
      fails("sequence output steps", mutated(lstmBase, [](OpConfigBuilder& b) { b.out(0).withDims({5, 3, 3}); }),
            "Dimension at index 1 is not the same between in[0] and out[0]. 2 != 3.\n"),
      fails("sequence output width", mutated(lstmBase, [](OpConfigBuilder& b) { b.out(0).withDims({5, 2, 4}); }),
            "Output[0] has incorrect dimension at index 2. 4 != output_size (3).\n"),
      fails("sequence output repeats in[0] whatever time_major says",
            mutated(lstmBase,
                    [](OpConfigBuilder& b) {
                      // time_major false changes the batch, yet out[0] is still compared with
                      // in[0] index by index, so [2, 5, 3] fails at index 0 with 5 != 2.
                      b.param(boolParam("time_major", false));
                      b.out(0).withDims({2, 5, 3});
                    }),
            "Dimension at index 0 is not the same between in[0] and out[0]. 5 != 2.\n"),
      // A sequence input with a single-step output: out[0] has no
      // dimension 2 to compare, so its rank is refused.
      fails("sequence input with an output of rank 2", mutated(lstmBase, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3}); }),
            "Output[0] has incorrect Rank 2.\n"),
      fails("single step output width",
            mutated(lstmBase,
                    [](OpConfigBuilder& b) {
                      // For a single-step input, out[0] is [batch, output_size], so its index 1 is
                      // held to output_size 3.
                      b.in(0).withDims({2, 8});
                      b.out(0).withDims({2, 4});
                    }),
            "Output[0] has incorrect dimension at index 1. 4 != output_size (3).\n"),
      fails("output state batch with time-major input", mutated(lstmBase, [](OpConfigBuilder& b) { b.out(1).withDims({5, 4}); }),
            "Output[1] has incorrect dimension at index 0. 5 != batch_size (2).\n"),
      fails("cell state width", mutated(lstmBase, [](OpConfigBuilder& b) { b.out(2).withDims({2, 4}); }),
            "Output[2] has incorrect dimension at index 1. 4 != output_size (3).\n"),
      fails("optional output against out[2]", mutated(lstmFull, [](OpConfigBuilder& b) { b.out(6).withDims({2, 4}); }),
            "Tensor 28 and 32 have mismatching dimension at index 1. 3 != 4.\n"),
      fails("a skipped optional output lowers the next index",
            mutated(lstmFull,
                    [](OpConfigBuilder& b) {
                      // Skipping out[3] lowers later output indices in the same way, so the rank-1
                      // out[4] is named Output[3].
                      b.out(3).withType(UME_TENSOR_TYPE_NULL);
                      b.out(4).withDims({8});
                    }),
            "Output[3] has incorrect Rank 1.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
