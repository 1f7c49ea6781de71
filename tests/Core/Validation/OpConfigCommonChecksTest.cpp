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
    TensorSpec t = tensor(UQ8, {4}).withScaleOffset(scale, 0);
    if (k < 2) {
      b.input(t);
    } else {
      b.output(t);
    }
  }
  return b;
}

// The maximum's output refused for lacking a record, which it rescales with.
const char* const kOutputWithoutRecord =
    "ElementWiseMaximum op: Output[0] (tensor 3) is 8-bit without a quantization record, and the op's arithmetic "
    "reads its scale and zero point.\n";

TEST(OpConfigCommonChecksTest, QuantizationScalesMustBeFiniteAndPositive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto withOutputScale = [](float scale) {
    return mutated([] { return maximum(0.5f); },
                   [scale](OpConfigBuilder& b) { b.out(0).quantizeParams->scaleOffsetEncoding.scale = scale; });
  };
  const std::string outputRefused = "Tensor of id 3: quantization scale not finite and positive.\n";
  // clang-format off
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
      // What is refused is the missing record the maximum rescales with,
      // not the scale it holds.
      fails("an undefined encoding's scale is not read", [nan] {
        OpConfigBuilder b = maximum(0.5f);
        b.out(0).quantizeParams->encodingDefinition = UME_DEFINITION_UNDEFINED;
        b.out(0).quantizeParams->scaleOffsetEncoding.scale = nan;
        return b;
      }, kOutputWithoutRecord),
  });
  // clang-format on
}

// Kernels hold dimensions as ints: a dimension past INT32_MAX of any
// operand is refused before the op type's validator forms shapes from it.
TEST(OpConfigCommonChecksTest, DimensionsPastTheLargestAreRefused) {
  // clang-format off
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
  // clang-format on
}

// The zero point (-offset) of an 8-bit tensor lies within its data type:
// the quantized kernels form (value - zero point) and its products in 32
// bits, and XNNPACK takes the zero point as a byte. Offsets of other data
// types are not bounded here.
TEST(OpConfigCommonChecksTest, EightBitZeroPointsLieWithinTheirDataType) {
  const auto withOffset = [](size_t output, Ume_DataType_t dataType, int32_t offset) {
    return mutated([] { return maximum(0.5f); },
                   [=](OpConfigBuilder& b) {
                     for (TensorSpec* t : {&b.in(0), &b.in(1), &b.out(0)}) t->dataType = dataType;
                     (output != 0 ? b.out(0) : b.in(1)).quantizeParams->scaleOffsetEncoding.offset = offset;
                   });
  };
  const auto bitWidth = [](int32_t offset) {
    return mutated([] { return maximum(0.5f); },
                   [offset](OpConfigBuilder& b) {
                     b.out(0).quantizeParams->quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
                     b.out(0).quantizeParams->bwScaleOffsetEncoding = {8, 0.5f, offset};
                   });
  };
  // clang-format off
  expectValidationCases({
      passes("u8 zero points 0 and 255", withOffset(1, UQ8, -255)),
      passes("u8 zero point 0", withOffset(1, UQ8, 0)),
      passes("int8 zero points -128 and 127", withOffset(1, SQ8, 128)),
      passes("int8 zero point 127", withOffset(1, SQ8, -127)),
      passes("UINT_8 zero point 255", withOffset(1, U8, -255)),
      passes("16-bit zero points are not bounded here", withOffset(1, UQ16, -(1 << 30))),
      fails("u8 zero point 256", withOffset(1, UQ8, -256),
            "Tensor of id 3: quantization offset -256 puts the zero point outside [0, 255].\n"),
      fails("u8 zero point -1", withOffset(1, UQ8, 1),
            "Tensor of id 3: quantization offset 1 puts the zero point outside [0, 255].\n"),
      fails("u8 zero point 2^30", withOffset(1, UQ8, -(1 << 30)),
            "Tensor of id 3: quantization offset -1073741824 puts the zero point outside [0, 255].\n"),
      fails("u8 zero point -2147483647", withOffset(1, UQ8, 2147483647),
            "Tensor of id 3: quantization offset 2147483647 puts the zero point outside [0, 255].\n"),
      fails("int8 zero point 128", withOffset(1, SQ8, -128),
            "Tensor of id 3: quantization offset -128 puts the zero point outside [-128, 127].\n"),
      fails("int8 zero point -129", withOffset(1, SQ8, 129),
            "Tensor of id 3: quantization offset 129 puts the zero point outside [-128, 127].\n"),
      fails("INT_8 zero point -2^30", withOffset(1, I8, 1 << 30),
            "Tensor of id 3: quantization offset 1073741824 puts the zero point outside [-128, 127].\n"),
      fails("an input's zero point", withOffset(0, UQ8, -300),
            "Tensor of id 2: quantization offset -300 puts the zero point outside [0, 255].\n"),
      passes("bit-width encoding within", bitWidth(-17)),
      fails("bit-width encoding outside", bitWidth(-1000),
            "Tensor of id 3: quantization offset -1000 puts the zero point outside [0, 255].\n"),
      // Refused for the missing record, not for the offset.
      fails("an undefined encoding's offset is not read", mutated(withOffset(1, UQ8, -(1 << 30)),
                                                                  [](OpConfigBuilder& b) {
                                                                    b.out(0).quantizeParams->encodingDefinition =
                                                                        UME_DEFINITION_UNDEFINED;
                                                                  }), kOutputWithoutRecord),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
