// Gru through the registry: a well-formed config and its mutations, optional
// biases and initial state, and the batch size that "time_major" selects.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Sequence [5, 2, 8] (time, batch, input), hidden size 4, then `inputCount`
// inputs in all: the six weights, optional biases [4] and the initial state
// [1, 2, 4]. Inputs take ids 1 to inputCount, the outputs the next two.
OpConfigBuilder gru(uint32_t inputCount = 7) {
  // The seven mandatory inputs come first: the sequence in[0], three input weights [hidden, input]
  // at in[1] to in[3], then three recurrent weights [hidden, hidden] at in[4] to in[6].
  OpConfigBuilder b("Gru");
  b.input(tensor(F32, {5, 2, 8}));
  for (int i = 0; i < 3; ++i) b.input(tensor(F32, {4, 8}));
  for (int i = 0; i < 3; ++i) b.input(tensor(F32, {4, 4}));
  // Biases fill in[7] to in[12], one for each k below inputCount, so gru(10) stops after in[9] and
  // the default of 7 adds none.
  for (uint32_t k = 7; k < inputCount && k < 13; ++k) b.input(tensor(F32, {4}));
  // The initial state goes to in[13] only when all six biases are present, so a count from 8 to 13
  // never has one.
  if (inputCount >= 14) b.input(tensor(F32, {1, 2, 4}));
  // Counts above 14 add extra [4] tensors after the initial state; gru(15) gets one, which is
  // enough to reach the count check that rejects it.
  for (uint32_t k = 14; k < inputCount; ++k) b.input(tensor(F32, {4}));
  // out[0] is [time, batch, hidden] and out[1] is [1, batch, hidden]; with time_major unset, the
  // batch is dimension 1 of in[0], here 2.
  b.output(tensor(F32, {5, 2, 4}));
  b.output(tensor(F32, {1, 2, 4}));
  return b;
}

// The seven mandatory inputs, the six biases in[7] to in[12] and the initial state in[13], so the
// outputs take ids 15 and 16.
OpConfigBuilder gruWithAllInputs() { return gru(14); }

// Each passes entry expects the config to validate, and each fails entry expects exactly the given
// message; two-tensor messages name ids, with in[k] as id k + 1, so in[1] and in[3] appear as
// Tensor 2 and 4.
TEST(GruValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("seven inputs, batch from dimension 1", [] { return gru(); }),
      passes("fourteen inputs", gruWithAllInputs),
      passes("direction and linear_before_reset",
             mutated([] { return gru(); },
                     [](OpConfigBuilder& b) {
                       // Direction 1 is accepted, while the direction 2 case below is refused as
                       // Param[0].
                       b.param(uint32Param("direction", 1));
                       // A linear_before_reset of 7 is accepted, and no case here refuses any
                       // value for it.
                       b.param(uint32Param("linear_before_reset", 7));
                     })),
      passes("time_major false takes the batch from dimension 0",
             mutated(gruWithAllInputs,
                     [](OpConfigBuilder& b) {
                       // With time_major false, the batch is read from dimension 0 of in[0], which
                       // is 5, so the initial state and the final state must carry 5 at index 1,
                       // while out[0] stays [5, 2, 4].
                       b.param(boolParam("time_major", false));
                       b.in(13).withDims({1, 5, 4});
                       b.out(1).withDims({1, 5, 4});
                     })),
      fails("six inputs", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.removeInput(6); }),
            "Wrong number of Inputs 6.\n"),
      fails("fifteen inputs", [] { return gru(15); }, "Wrong number of Inputs 15.\n"),
      fails("sequence of rank 2", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.in(0).withDims({5, 8}); }),
            "Input[0] has incorrect Rank 2.\n"),
      fails("input weights width", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.in(1).withDims({4, 7}); }),
            "Incorrect input[1] dimension at index 1. Expected 8 but got 7.\n"),
      fails("second input weights", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.in(3).withDims({3, 8}); }),
            "Tensor 2 and 4 have mismatching dimension at index 0. 4 != 3.\n"),
      fails("recurrent weights rows", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.in(4).withDims({3, 4}); }),
            "Incorrect input[4] dimension at index 0. Expected 4 but got 3.\n"),
      fails("recurrent weights columns", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.in(4).withDims({4, 5}); }),
            "Incorrect input[4] dimension at index 1. Expected 4 but got 5.\n"),
      fails("bias length", mutated(gruWithAllInputs, [](OpConfigBuilder& b) { b.in(9).withDims({3}); }),
            "Incorrect input[9] dimension at index 0. Expected 4 but got 3.\n"),
      fails("a skipped bias lowers the next index",
            mutated(gruWithAllInputs,
                    [](OpConfigBuilder& b) {
                      // Skipping in[8] lowers the reported index of later inputs, so the bad in[9]
                      // is named Input[8] in the expected message.
                      b.in(8).withType(UME_TENSOR_TYPE_NULL);
                      b.in(9).withDims({4, 1});
                    }),
            "Input[8] has incorrect Rank 2.\n"),
      fails("initial state dimension 0", mutated(gruWithAllInputs, [](OpConfigBuilder& b) { b.in(13).withDims({2, 2, 4}); }),
            "Incorrect input[13] dimension at index 0. Expected 1 but got 2.\n"),
      fails("initial state dimension 2", mutated(gruWithAllInputs, [](OpConfigBuilder& b) { b.in(13).withDims({1, 2, 5}); }),
            "Incorrect input[13] dimension at index 2. Expected 4 but got 5.\n"),
      fails("initial state batch after the params",
            mutated(gruWithAllInputs, [](OpConfigBuilder& b) { b.in(13).withDims({1, 5, 4}); }),
            "Incorrect input[13] dimension at index 1. Expected 2 but got 5.\n"),
      fails("direction 2", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.param(uint32Param("direction", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("unknown param", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.param(uint32Param("x", 2)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("three outputs", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.output(tensor(F32, {1})); }),
            "Wrong number of Outputs 3.\n"),
      fails("output time steps", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.out(0).withDims({4, 2, 4}); }),
            "Incorrect output[0] dimension at index 0. Expected 5 but got 4.\n"),
      fails("output hidden size", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.out(0).withDims({5, 2, 3}); }),
            "Incorrect output[0] dimension at index 2. Expected 4 but got 3.\n"),
      fails("output repeats in[0] whatever time_major says",
            mutated([] { return gru(); },
                    [](OpConfigBuilder& b) {
                      // The batch now comes from dimension 0, yet out[0] is still compared with
                      // in[0] index by index, so [2, 5, 4] fails at index 0 with 5 expected.
                      b.param(boolParam("time_major", false));
                      b.out(0).withDims({2, 5, 4});
                      b.out(1).withDims({1, 5, 4});
                    }),
            "Incorrect output[0] dimension at index 0. Expected 5 but got 2.\n"),
      fails("final state batch", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.out(1).withDims({1, 5, 4}); }),
            "Incorrect output[1] dimension at index 1. Expected 2 but got 5.\n"),
      fails("final state dimension 0", mutated([] { return gru(); }, [](OpConfigBuilder& b) { b.out(1).withDims({2, 2, 4}); }),
            "Incorrect output[1] dimension at index 0. Expected 1 but got 2.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
