// The rule for operands with a dimension of size 0, after the op type's own
// validator: the resizes need batch and spatial positions on both sides, the
// convolutions and dense layers need channels; an empty output elsewhere is
// left to run without touching memory.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// in[0] [1, 4, 4, 3] id 1, out[0] [1, 8, 6, 3] id 2.
OpConfigBuilder resize(const char* opType) {
  OpConfigBuilder b(opType);
  b.input(tensor(F32, {1, 4, 4, 3}));
  b.output(tensor(F32, {1, 8, 6, 3}));
  return b;
}

TEST(EmptyOperandChecksTest, ResizesNeedPositionsOnBothSides) {
  for (const char* opType : {"Resize", "ResizeBilinear", "ResizeNearestNeighbor"}) {
    SCOPED_TRACE(opType);
    auto base = [opType] { return resize(opType); };
    expectValidationCases({
        passes("every dimension", base),
        passes("no channels on either side", mutated(base, [](OpConfigBuilder& b) {
                 b.in(0).withDims({1, 4, 4, 0});
                 b.out(0).withDims({1, 8, 6, 0});
               })),
        fails("input without rows", mutated(base, [](OpConfigBuilder& b) { b.in(0).withDims({1, 0, 4, 3}); }),
              "Input tensor 1 of shape [1, 0, 4, 3] has no batch or spatial positions to resample.\n"),
        fails("input without columns", mutated(base, [](OpConfigBuilder& b) { b.in(0).withDims({1, 4, 0, 3}); }),
              "Input tensor 1 of shape [1, 4, 0, 3] has no batch or spatial positions to resample.\n"),
        fails("output without columns", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({1, 8, 0, 3}); }),
              "Output tensor 2 of shape [1, 8, 0, 3] has no batch or spatial positions to resample.\n"),
    });
  }
}

// in[0] [1, 5, 5, 8] id 1, in[1] [1, 1, 8, 16] id 2, out[0] [1, 5, 5, 16] id 3.
OpConfigBuilder conv2d() {
  OpConfigBuilder b("Conv2d");
  b.input(tensor(F32, {1, 5, 5, 8}));
  b.input(tensor(F32, {1, 1, 8, 16}));
  b.output(tensor(F32, {1, 5, 5, 16}));
  b.param(tensorParam("stride", words({2}, {1, 1})));
  b.param(tensorParam("pad_amount", words({2, 2}, {0, 0, 0, 0})));
  return b;
}

// in[0] [2, 6] id 1, in[1] [4, 6] id 2, out[0] [2, 4] id 3.
OpConfigBuilder fullyConnected() {
  OpConfigBuilder b("FullyConnected");
  b.input(tensor(F32, {2, 6}));
  b.input(tensor(F32, {4, 6}));
  b.output(tensor(F32, {2, 4}));
  return b;
}

TEST(EmptyOperandChecksTest, ConvolutionsAndDenseLayersNeedChannels) {
  expectValidationCases({
      passes("conv2d", conv2d),
      passes("conv2d without batches", mutated(conv2d, [](OpConfigBuilder& b) {
               b.in(0).withDims({0, 5, 5, 8});
               b.out(0).withDims({0, 5, 5, 16});
             })),
      fails("conv2d without output channels", mutated(conv2d, [](OpConfigBuilder& b) {
              b.in(1).withDims({1, 1, 8, 0});
              b.out(0).withDims({1, 5, 5, 0});
            }),
            "Output tensor 3 has 0 channels.\n"),
      fails("conv2d without input channels", mutated(conv2d, [](OpConfigBuilder& b) {
              b.in(0).withDims({1, 5, 5, 0});
              b.in(1).withDims({1, 1, 0, 16});
            }),
            "Input tensor 1 has 0 channels.\n"),
      passes("fully connected", fullyConnected),
      fails("fully connected without units", mutated(fullyConnected, [](OpConfigBuilder& b) {
              b.in(1).withDims({0, 6});
              b.out(0).withDims({2, 0});
            }),
            "Output tensor 3 has 0 channels.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
