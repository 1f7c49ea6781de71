// The single-input and conversion kernels on the fake kernel context: what
// the API cannot reach because validation refuses it first (unsupported
// types, broken per-axis records, retyped outputs) and the half-precision
// and 4-bit conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace ume::test {
namespace {

using namespace tflite::ops::custom;

// Input 0 and output 0 of any types over caller-owned data.
struct UnaryHost {
  // The input gets index 0 and the output index 1, both with the same dims; the tests address
  // tensors[1] as the output.
  UnaryHost(const TfLiteRegistration* kernel, void* params, TfLiteType inType, std::initializer_list<int> dims,
            void* in, TfLiteType outType, void* out)
      : run(kernel, params) {
    run.host.setInputs({run.host.addTensor(inType, dims, in)});
    run.host.setOutputs({run.host.addTensor(outType, dims, out)});
  }
  KernelRun run;
};

// A per-axis record owned by the test.
struct AxisRecord {
  // Builds a scale array and a zero-point array with one entry per given value. The constructor
  // does not check axis against any rank, so a test can pass one beyond it.
  AxisRecord(std::vector<float> scales, std::vector<int32_t> zeroPoints, int axis) {
    affine.scale = TfLiteFloatArrayCreate(static_cast<int>(scales.size()));
    for (size_t i = 0; i < scales.size(); ++i) affine.scale->data[i] = scales[i];
    affine.zero_point = TfLiteIntArrayCreate(static_cast<int>(zeroPoints.size()));
    for (size_t i = 0; i < zeroPoints.size(); ++i) affine.zero_point->data[i] = zeroPoints[i];
    affine.quantized_dimension = axis;
  }
  ~AxisRecord() {
    TfLiteFloatArrayFree(affine.scale);
    TfLiteIntArrayFree(affine.zero_point);
  }
  // The tensor only points at affine and does not take it over. The record must therefore outlive
  // every host it is attached to, which is why the tests declare it in an outer scope.
  void attach(TfLiteTensor& t) { t.quantization = {kTfLiteAffineQuantization, &affine}; }
  TfLiteAffineQuantization affine{};
};

TEST(ElementWiseUnaryKernels, FloorAndCeilRefuseTypesTheyDoNotCompute) {
  for (const TfLiteRegistration* kernel : {Register_FLOOR(), Register_CEIL()}) {
    std::vector<int8_t> in{1, 2}, out{7, 7};
    UnaryHost h(kernel, nullptr, kTfLiteInt8, {2}, in.data(), kTfLiteInt8, out.data());
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    EXPECT_EQ(h.run.invoke(), kTfLiteError);
    // Int8 passes prepare and is refused at invoke; 9 is kTfLiteInt8's enum value. The output
    // keeps its 7s.
    EXPECT_EQ(h.run.lastMessage(), "Does not support type 9, requires float | uint8");
    EXPECT_EQ(out, (std::vector<int8_t>{7, 7}));
  }
}

TEST(ElementWiseUnaryKernels, OutputsAreNotRetyped) {
  struct Case {
    const char* label;
    const TfLiteRegistration* kernel;
    TfLiteType in, out;
    const char* message;
  };
  const Case cases[] = {
      {"exp into int32", Register_EXP(), kTfLiteFloat32, kTfLiteInt32,
       "output->type != input->type (INT32 != FLOAT32)"},
      {"neg into int64", Register_NEG(), kTfLiteInt32, kTfLiteInt64, "output->type != input->type (INT64 != INT32)"},
      {"dequantize into uint8", Register_DEQUANTIZE(), kTfLiteUInt8, kTfLiteUInt8,
       "output->type != kTfLiteFloat32 (UINT8 != FLOAT32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The int64 buffers are wide enough for two elements of any type in the table. One
    // DequantizeParams is passed to all three kernels.
    std::vector<int64_t> in(2, 1), out(2, 0);
    DequantizeParams params{0, 1.0f, 0};
    UnaryHost h(c.kernel, &params, c.in, {2}, in.data(), c.out, out.data());
    EXPECT_EQ(h.run.prepare(), kTfLiteError);
    // After the refused prepare, tensors[1] keeps the type it was declared with.
    EXPECT_EQ(h.run.host.tensors[1].type, c.out);
    EXPECT_NE(h.run.lastMessage().find(c.message), std::string::npos) << h.run.lastMessage();
  }
}

TEST(ElementWiseUnaryKernels, PerAxisRecordsMustCoverTheQuantizedDimension) {
  struct Case {
    const char* label;
    std::vector<float> scales;
    int axis;
    const char* message;
  };
  // Shape [2,3] has rank 2, so axis 2 is out of range. Axis 1 has 3 indices but only 2 scales.
  const Case cases[] = {
      {"dimension beyond the rank", {0.5f, 1.0f, 2.0f}, 2, "quantized dimension 2 is not below the rank 2."},
      {"too few scales", {0.5f, 1.0f}, 1, "has 2 scales and 2 zero points for 3 indices of dimension 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // There are always as many zero points as scales, so only the scale count or the axis is at
    // fault.
    AxisRecord record(c.scales, std::vector<int32_t>(c.scales.size(), 0), c.axis);
    {
      std::vector<float> in(6, 1.0f);
      std::vector<int8_t> out(6, 9);
      // fixedParams is true and the per-axis record is attached to the int8 output, tensor 1.
      // Prepare accepts it, the check fails at invoke, and the 9s are left in place.
      QuantizeParams params{true, 0, 1.0f};
      UnaryHost h(Register_QUANTIZE(), &params, kTfLiteFloat32, {2, 3}, in.data(), kTfLiteInt8, out.data());
      record.attach(h.run.host.tensors[1]);
      ASSERT_EQ(h.run.prepare(), kTfLiteOk);
      EXPECT_EQ(h.run.invoke(), kTfLiteError);
      EXPECT_NE(h.run.lastMessage().find(c.message), std::string::npos) << h.run.lastMessage();
      EXPECT_EQ(out, std::vector<int8_t>(6, 9));
    }
    {
      std::vector<int8_t> in(6, 1);
      std::vector<float> out(6, 9.0f);
      DequantizeParams params{0, 1.0f, 0};
      UnaryHost h(Register_DEQUANTIZE(), &params, kTfLiteInt8, {2, 3}, in.data(), kTfLiteFloat32, out.data());
      // The same record, attached this time to dequantize's int8 input at tensor 0, fails the same
      // check.
      record.attach(h.run.host.tensors[0]);
      ASSERT_EQ(h.run.prepare(), kTfLiteOk);
      EXPECT_EQ(h.run.invoke(), kTfLiteError);
      EXPECT_NE(h.run.lastMessage().find(c.message), std::string::npos) << h.run.lastMessage();
    }
  }
}

TEST(ElementWiseUnaryKernels, ConvertRefusesAQuantizationRecordWithoutArrays) {
  std::vector<uint8_t> in{1, 2}, out(2);
  ConvertParams params{0, 0};
  UnaryHost h(Register_CONVERT(), &params, kTfLiteUInt8, {2}, in.data(), kTfLiteInt8, out.data());
  // An affine record whose scale and zero-point arrays are null; prepare refuses it on the scale
  // check.
  TfLiteAffineQuantization empty{};
  h.run.host.tensors[0].quantization = {kTfLiteAffineQuantization, &empty};
  EXPECT_EQ(h.run.prepare(), kTfLiteError);
  EXPECT_NE(h.run.lastMessage().find("input_params->scale != nullptr was not true."), std::string::npos)
      << h.run.lastMessage();
}

TEST(ElementWiseUnaryKernels, HalfPrecisionConversions) {
  // float16 into uint8 with scale 0.5: 1.0 gives 2.
  {
    std::vector<uint16_t> in{0x3C00, 0xBC00};
    std::vector<uint8_t> out(2);
    ConvertParams params{0, 0};
    UnaryHost h(Register_CONVERT(), &params, kTfLiteFloat16, {2}, in.data(), kTfLiteUInt8, out.data());
    // With output zero point 3, 1.0 and -1.0 become 3 + 2 = 5 and 3 - 2 = 1.
    h.run.host.quantize(1, 0.5f, 3);
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 1}));
  }
  // Quantized values into float16: ties to even, 70000 becomes infinity.
  {
    std::vector<int16_t> in{1, 7000, -7000, 0};
    std::vector<uint16_t> out(4);
    ConvertParams params{0, 0};
    UnaryHost h(Register_CONVERT(), &params, kTfLiteInt16, {4}, in.data(), kTfLiteFloat16, out.data());
    // With scale 10, 1 becomes 10.0, whose half encoding is 0x4900. ±7000 becomes ±70000, beyond
    // the largest finite half value 65504, so the results are the infinities 0x7C00 and 0xFC00.
    h.run.host.quantize(0, 10.0f, 0);
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, (std::vector<uint16_t>{0x4900, 0x7C00, 0xFC00, 0x0000}));
  }
  // float16 dequantized exactly, offset and scale not applied.
  {
    std::vector<uint16_t> in{0x3C00, 0x0001, 0x7C00, 0x8000};
    std::vector<float> out(4);
    DequantizeParams params{5, 3.0f, 0};
    UnaryHost h(Register_DEQUANTIZE(), &params, kTfLiteFloat16, {4}, in.data(), kTfLiteFloat32, out.data());
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], 1.0f);
    // 0x0001 is the smallest half subnormal, 2^-24. 0x8000 must come out as negative zero, which
    // is checked through signbit because == ignores the sign.
    EXPECT_EQ(out[1], std::ldexp(1.0f, -24));
    EXPECT_EQ(out[2], INFINITY);
    EXPECT_TRUE(out[3] == 0.0f && std::signbit(out[3]));
  }
}

TEST(ElementWiseUnaryKernels, DequantizeWidensFourBitValuesAndRunsEveryTime) {
  std::vector<uint8_t> in{0xF3, 0x0F, 0x07, 0x08};
  std::vector<float> out(4);
  // With 4 in the third field only the low four bits of each byte count. Read as uint8, 0xF3 gives
  // 3 and 0x0F gives 15.
  DequantizeParams params{0, 1.0f, 4};
  {
    UnaryHost h(Register_DEQUANTIZE(), &params, kTfLiteUInt8, {4}, in.data(), kTfLiteFloat32, out.data());
    const TfLiteAllocationType graphs = h.run.host.tensors[1].allocation_type;
    ASSERT_EQ(h.run.prepare(), kTfLiteOk);
    EXPECT_EQ(h.run.host.tensors[1].allocation_type, graphs);  // the graph's, untouched
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out, (std::vector<float>{3, 15, 7, 8}));
    // New input values, new output values: nothing is kept from a run.
    in[0] = 0x01;
    ASSERT_EQ(h.run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], 1.0f);
  }
  // Read as int8 the four bits are signed: 0x0F gives -1 and 0x08 gives -8, while in[0], now 0x01,
  // gives 1.
  UnaryHost h(Register_DEQUANTIZE(), &params, kTfLiteInt8, {4}, in.data(), kTfLiteFloat32, out.data());
  ASSERT_EQ(h.run.prepare(), kTfLiteOk);
  ASSERT_EQ(h.run.invoke(), kTfLiteOk);
  EXPECT_EQ(out, (std::vector<float>{1, -1, 7, -8}));
}

TEST(ElementWiseUnaryKernels, QuantizeWithoutParametersWritesThemIntoItsBlock) {
  std::vector<float> in{-1, 3, 0.5f};
  std::vector<int8_t> out(3);
  QuantizeParams params{false, 0, 0.0f};
  UnaryHost h(Register_QUANTIZE(), &params, kTfLiteFloat32, {3}, in.data(), kTfLiteInt8, out.data());
  ASSERT_EQ(h.run.prepare(), kTfLiteOk);
  ASSERT_EQ(h.run.invoke(), kTfLiteOk);
  // The expected values match spreading the input range 3 - (-1) = 4 over 255 steps. -128 + 1 /
  // (4/255) = -64.25 rounds to the zero point -64, which is stored negated as offset 64.
  EXPECT_FLOAT_EQ(params.scale, 4.0f / 255.0f);
  EXPECT_EQ(params.offset, 64);  // zero point -64
  // The kernel writes scale and offset into the caller's params block but leaves fixedParams
  // false.
  EXPECT_FALSE(params.fixedParams);
  // An int16 output has no derived range.
  std::vector<int16_t> wide(3);
  QuantizeParams derive{false, 0, 0.0f};
  UnaryHost h16(Register_QUANTIZE(), &derive, kTfLiteFloat32, {3}, in.data(), kTfLiteInt16, wide.data());
  ASSERT_EQ(h16.run.prepare(), kTfLiteOk);
  // 7 is kTfLiteInt16's enum value. Prepare passes and the refusal comes at invoke.
  EXPECT_EQ(h16.run.invoke(), kTfLiteError);
  EXPECT_EQ(h16.run.lastMessage(), "Output type 7 is not currently supported.");
}

}  // namespace
}  // namespace ume::test
