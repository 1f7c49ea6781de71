// FullyConnected through the registry: the activation read as [batch, n], the
// bias, and both output forms (flattened, and with "keep_dims").
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Inputs ids 1-3, output id 4. total 180, n 15: batch 12.
OpConfigBuilder fullyConnected() {
  OpConfigBuilder b("FullyConnected");
  b.input(tensor(F32, {4, 3, 15}));
  // Weights are [units, n]: the outer 10 is the unit count that the output's last dimension and
  // the bias length are compared with, and the inner 15 is the n the activation is reshaped by.
  b.input(tensor(F32, {10, 15}));
  // The bias is input index 2. The "no bias" case removes it, and two inputs still pass, so the
  // bias is optional.
  b.input(tensor(F32, {10}));
  b.output(tensor(F32, {12, 10}));
  return b;
}

// Starts from the flattened config and only swaps the output for the activation's leading
// dimensions [4, 3] plus 10 units, then sets keep_dims. Cases mutated from this builder keep the
// same inputs and already carry one param, so adding another param gives the "Wrong number of
// Parameters 2" error.
OpConfigBuilder keepingDims() {
  OpConfigBuilder b = fullyConnected();
  b.out(0).withDims({4, 3, 10});
  b.param(boolParam("keep_dims", true));
  return b;
}

// Each fails entry pairs one mutation with the exact error text expected, compared character for
// character, trailing whitespace included.
TEST(FullyConnectedValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("flattened [batch, units]", fullyConnected),
      passes("rank-1 output is compared with units only",
             mutated(fullyConnected, [](OpConfigBuilder& b) { b.out(0).withDims({10}); })),
      passes("no bias", mutated(fullyConnected, [](OpConfigBuilder& b) { b.removeInput(2); })),
      passes("keep_dims keeps the leading dimensions", keepingDims),
      passes("keep_dims false is the flattened form",
             mutated(fullyConnected, [](OpConfigBuilder& b) { b.param(boolParam("keep_dims", false)); })),
      passes("rank-1 activation of n", mutated(fullyConnected, [](OpConfigBuilder& b) {
               // A rank-1 activation of exactly n elements reads as a single batch, so the output
               // is [1, 10].
               b.in(0).withDims({15});
               b.out(0).withDims({1, 10});
             })),
      passes("only divisibility by n: [2, 30] against n 15 gives batch 4",
             mutated(fullyConnected,
                     [](OpConfigBuilder& b) {
                       // [2, 30] holds 60 elements, and 60 / 15 = 4 batches. The output [4, 10]
                       // passes even though no activation dimension equals n.
                       b.in(0).withDims({2, 30});
                       b.out(0).withDims({4, 10});
                     })),
      fails("flattened batch", mutated(fullyConnected, [](OpConfigBuilder& b) { b.out(0).withDims({4, 10}); }),
            "Mismatch in batch between inputs and outputs. 12 != 4.\n"),
      fails("flattened units", mutated(fullyConnected, [](OpConfigBuilder& b) { b.out(0).withDims({12, 9}); }),
            "Out[0] dimension at index 1 was not equal to outer weights dim. 9 != 10.\n "),
      fails("rank-1 output units", mutated(fullyConnected, [](OpConfigBuilder& b) { b.out(0).withDims({9}); }),
            "Out[0] dimension at index 0 was not equal to outer weights dim. 9 != 10.\n "),
      fails("flattened output of rank 3", mutated(fullyConnected, [](OpConfigBuilder& b) { b.out(0).withDims({4, 3, 10}); }),
            "Output[0] has incorrect Rank 3.\n"),
      fails("keep_dims batch dimension", mutated(keepingDims, [](OpConfigBuilder& b) { b.out(0).withDims({4, 1, 10}); }),
            "Batch dimensions at index 1 unequal between in[0] and out[0]: 3 != 1.\n"),
      fails("keep_dims rank", mutated(keepingDims, [](OpConfigBuilder& b) { b.out(0).withDims({12, 10}); }),
            "Output[0] has incorrect Rank 2.\n"),
      fails("keep_dims total batches",
            mutated(keepingDims,
                    [](OpConfigBuilder& b) {
                      // Narrowing the inner dimension to 5 leaves 4 * 3 * 5 = 60 elements, which
                      // still divide by n 15 into 4 batches. The kept leading dimensions [4, 3]
                      // still say 12, and that disagreement is the error.
                      b.in(0).withDims({4, 3, 5});
                    }),
            "Total # of batches unequal between in[0] before after being reshaped to [batch, n]: # of batches "
            "provided 12 != # of batches after reshape $u\n."),
      fails("keep_dims units", mutated(keepingDims, [](OpConfigBuilder& b) { b.out(0).withDims({4, 3, 11}); }),
            "Out[0] dimension at index 2 was not equal to outer weights dim. 11 != 10.\n "),
      fails("keep_dims of data type uint32",
            mutated(fullyConnected, [](OpConfigBuilder& b) { b.param(uint32Param("keep_dims", 1)); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("unknown param", mutated(fullyConnected, [](OpConfigBuilder& b) { b.param(boolParam("keep", true)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("two params", mutated(keepingDims, [](OpConfigBuilder& b) { b.param(boolParam("keep", true)); }),
            "Wrong number of Parameters 2.\n"),
      fails("rank-1 activation other than n", mutated(fullyConnected, [](OpConfigBuilder& b) {
              // A rank-1 activation is compared with the weights' inner width directly, so 6
              // against 4 gives the n mismatch rather than the reshape error used for higher
              // ranks.
              b.in(0).withDims({6});
              b.in(1).withDims({10, 4});
            }),
            "Mistmatch in n between in[0] and in[1]. 6 != 4.\n"),
      fails("activation not reshapable", mutated(fullyConnected, [](OpConfigBuilder& b) {
              // [2, 7] holds 14 elements, which is not a multiple of the new n 4, so the reshape
              // to [batch, n] is refused with that total.
              b.in(0).withDims({2, 7});
              b.in(1).withDims({10, 4});
            }),
            "Input 0 was not reshapable to [batch, n]. Expected total activation dims 14 to be a multiple of n 4.\n"),
      fails("weights of zero width are refused, not divided by",
            mutated(fullyConnected, [](OpConfigBuilder& b) { b.in(1).withDims({10, 0}); }),
            "Input 0 was not reshapable to [batch, n]. Expected total activation dims 180 to be a multiple of n 0.\n"),
      fails("weights rank 3", mutated(fullyConnected, [](OpConfigBuilder& b) { b.in(1).withDims({10, 15, 1}); }),
            "Input[1] has incorrect Rank 3.\n"),
      fails("activation rank 0", mutated(fullyConnected, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("bias length", mutated(fullyConnected, [](OpConfigBuilder& b) { b.in(2).withDims({12}); }),
            "Mismatch in dimension of biases in[2] 12 and weights outer dimension in[1] 10.\n"),
      fails("output data type", mutated(fullyConnected, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("four inputs", mutated(fullyConnected, [](OpConfigBuilder& b) { b.input(tensor(F32, {10})); }),
            "Wrong number of Inputs 4.\n"),
      fails("two outputs", mutated(fullyConnected, [](OpConfigBuilder& b) { b.output(tensor(F32, {12, 10})); }),
            "Wrong number of Outputs 2.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
