// The checks every op config passes before its op type's validator: here
// the quantization scales, which must be finite and positive wherever an
// encoding defines them, and the dimensions' bound.
#include <gtest/gtest.h>

#include <limits>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// ElementWiseMaximum of two uint8 tensors [4] ids 1 and 2 into id 3, every
// scale `scale` unless overridden.
OpConfigBuilder maximum(float scale) {
  OpConfigBuilder b("ElementWiseMaximum");
  for (int k = 0; k < 3; ++k) {
    TensorSpec t = tensor(UQ8, {4});
    t.withQuantization(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
    t.quantizeParams->scaleOffsetEncoding = {scale, 0};
    if (k < 2) {
      b.input(t);
    } else {
      b.output(t);
    }
  }
  return b;
}

TEST(OpConfigCommonChecksTest, QuantizationScalesMustBeFiniteAndPositive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto withOutputScale = [](float scale) {
    return mutated([] { return maximum(0.5f); },
                   [scale](OpConfigBuilder& b) { b.out(0).quantizeParams->scaleOffsetEncoding.scale = scale; });
  };
  const std::string outputRefused =
      "Tensor of id 3: quantization scale not finite and positive.\n";
  expectValidationCases({
      passes("0.5 everywhere", [] { return maximum(0.5f); }),
      passes("a tiny and a huge scale", [] {
        OpConfigBuilder b = maximum(1e-30f);
        b.out(0).quantizeParams->scaleOffsetEncoding.scale = 1e30f;
        return b;
      }),
      fails("scale 0", withOutputScale(0.0f), outputRefused),
      fails("negative scale", withOutputScale(-0.5f), outputRefused),
      fails("infinite scale", withOutputScale(inf), outputRefused),
      fails("NaN scale", withOutputScale(nan), outputRefused),
      fails("an input's scale", [] {
        OpConfigBuilder b = maximum(0.5f);
        b.in(0).quantizeParams->scaleOffsetEncoding.scale = 0.0f;
        return b;
      }, "Tensor of id 1: quantization scale not finite and positive.\n"),
      passes("an undefined encoding's scale is not read", [nan] {
        OpConfigBuilder b = maximum(0.5f);
        b.out(0).quantizeParams->encodingDefinition = UME_DEFINITION_UNDEFINED;
        b.out(0).quantizeParams->scaleOffsetEncoding.scale = nan;
        return b;
      }),
  });
}

// Kernels hold dimensions as ints: a dimension past INT32_MAX of any
// operand is refused before the op type's validator forms shapes from it.
TEST(OpConfigCommonChecksTest, DimensionsPastTheLargestAreRefused) {
  expectValidationCases({
      passes("INT32_MAX", [] {
        OpConfigBuilder b = maximum(0.5f);
        b.in(0).withDims({0, 0x7FFFFFFFu});
        b.in(1).withDims({0, 0x7FFFFFFFu});
        b.out(0).withDims({0, 0x7FFFFFFFu});
        return b;
      }),
      fails("an input's 0x80000000", mutated([] { return maximum(0.5f); },
                                             [](OpConfigBuilder& b) { b.in(1).withDims({0, 0x80000000u}); }),
            "Tensor of id 2 has dimension 1 of 2147483648, larger than 2147483647.\n"),
      fails("an output's 0xFFFFFFFF", mutated([] { return maximum(0.5f); },
                                              [](OpConfigBuilder& b) { b.out(0).withDims({0xFFFFFFFFu, 0}); }),
            "Tensor of id 3 has dimension 0 of 4294967295, larger than 2147483647.\n"),
  });
}

}  // namespace
}  // namespace ume::test
