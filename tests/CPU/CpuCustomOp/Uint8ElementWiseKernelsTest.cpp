// The uint8 kernels on the 8-bit element loops give the bytes (or floats)
// of their element formulas in every hot-loop variant this processor has:
// subtract and multiply of equal shapes over several parallel runs, and
// the conversions from and to float, at usual and extreme zero points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/QuantizationHelpers.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/QuantizationUtil.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::KernelIsa;
using ume::test::supportedKernelIsas;

// More elements than one parallel run takes, and a tail.
constexpr int kCount = 2 * 16384 + 77;

// Gives a fixed byte pattern. The odd factor 131 walks through every byte value in each 256
// elements, the i >> 7 term moves the pattern every 128 elements, and the seed offsets it by 17
// per step. For example, seed 1 gives 17 at i = 0 and 148 at i = 1.
std::vector<uint8_t> bytes(int count, uint32_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
  return v;
}

struct Quant {
  float scale;
  int32_t zeroPoint;
};

// One kernel run: the operation, the scale and zero point of each input and of the output, and the
// fused activation.
struct ArithmeticCase {
  const char* label;
  bool multiply;  // else subtract
  Quant a, b, out;
  TfLiteFusedActivation activation;
};

TEST(Uint8ElementWiseKernels, SubtractAndMultiplyGiveTheirElementFormulasInEveryVariant) {
  const ArithmeticCase cases[] = {
      {"subtract", false, {0.05f, 120}, {0.08f, 100}, {0.1f, 128}, kTfLiteActNone},
      {"subtract, relu6, zero points at the ends", false, {0.02f, 0}, {0.03f, 255}, {0.05f, 0}, kTfLiteActRelu6},
      {"multiply", true, {0.05f, 120}, {0.08f, 100}, {0.6f, 128}, kTfLiteActNone},
      {"multiply, saturating output scale", true, {0.5f, 255}, {0.5f, 0}, {0.001f, 3}, kTfLiteActRelu},
  };
  // Whatever variant the loop leaves selected, the detected one is selected again when this goes
  // out of scope.
  ume::test::DetectedKernelIsaAfterwards restore;
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> a = bytes(kCount, 1), b = bytes(kCount, 2);
    // Filled on the first variant only, then every later variant must give the same bytes.
    std::vector<uint8_t> expected;
    for (KernelIsa isa : supportedKernelIsas()) {
      ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
      SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
      // Both parameter blocks are built, but only the one matching the registered kernel is handed
      // over.
      tflite::ops::custom::MulParams mul{c.activation};
      TfLiteSubParams sub{c.activation, false};
      ume::test::KernelRun run(c.multiply ? tflite::ops::custom::Register_MUL() : tflite::ops::builtin::Register_SUB(),
                               c.multiply ? static_cast<void*>(&mul) : static_cast<void*>(&sub));
      std::vector<uint8_t> out(kCount, 0);
      const int i0 = run.host.addTensor(kTfLiteUInt8, {kCount}, a.data());
      const int i1 = run.host.addTensor(kTfLiteUInt8, {kCount}, b.data());
      const int i2 = run.host.addTensor(kTfLiteUInt8, {kCount}, out.data());
      run.host.quantize(i0, c.a.scale, c.a.zeroPoint);
      run.host.quantize(i1, c.b.scale, c.b.zeroPoint);
      run.host.quantize(i2, c.out.scale, c.out.zeroPoint);
      run.host.setInputs({i0, i1});
      run.host.setOutputs({i2});
      ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      // The derived parameters depend only on the tensors' quantization, not on the variant, so
      // one computation serves all variants.
      if (expected.empty()) {
        // The formulas with the parameters the kernels derive.
        TfLiteTensor* output = &run.host.tensors[i2];
        tflite::ArithmeticParams p{};
        if (c.multiply) {
          int shift = 0;
          // For the plain multiply case the real multiplier is 0.05 * 0.08 / 0.6 ≈ 0.00667, split
          // into a fixed-point multiplier and a shift.
          tflite::QuantizeMultiplier(static_cast<double>(c.a.scale * c.b.scale / c.out.scale), &p.output_multiplier,
                                     &shift);
          p.output_shift = shift;
          p.input1_offset = -c.a.zeroPoint;
          p.input2_offset = -c.b.zeroPoint;
          p.output_offset = c.out.zeroPoint;
        } else {
          ASSERT_TRUE(tflite::PrepareAddSubMultipliers(&run.host.tensors[i0], &run.host.tensors[i1], output, 20, &p));
        }
        // The activation narrows the clamp in output codes. For relu6 at scale 0.05 and zero point
        // 0 that is 0 to 120. For the saturating case, relu starts at code 3 and most products
        // exceed 255.
        ASSERT_EQ(tflite::CalculateActivationRangeQuantized(&run.host.context, c.activation, output,
                                                            &p.quantized_activation_min, &p.quantized_activation_max),
                  kTfLiteOk);
        for (int i = 0; i < kCount; ++i) {
          // The <-1> instance is the one used for subtract here.
          expected.push_back(static_cast<uint8_t>(c.multiply ? tflite::MulQuantizedElement(p, a[i], b[i])
                                                             : tflite::AddSubQuantizedElement<-1>(p, a[i], b[i])));
        }
      }
      EXPECT_EQ(out, expected);
    }
  }
}

// A one-input record over a copy of `in` into kCount elements of its output.
template <typename Out, typename In>
std::vector<Out> runOneInput(const TfLiteRegistration* record, void* params, TfLiteType inType, std::vector<In> in,
                             TfLiteType outType) {
  // Takes `in` by value, so the tensor points at this copy and the caller's vector is left
  // untouched. EXPECT rather than ASSERT still returns `out`, so a failed run surfaces as a
  // mismatch in the caller.
  ume::test::KernelRun run(record, params);
  std::vector<Out> out(kCount, Out{});
  run.host.setInputs({run.host.addTensor(inType, {kCount}, in.data())});
  run.host.setOutputs({run.host.addTensor(outType, {kCount}, out.data())});
  EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  EXPECT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  return out;
}

TEST(Uint8ElementWiseKernels, QuantizeAndDequantizeGiveTheirElementFormulasInEveryVariant) {
  // The kernels' blocks hold the negated zero point.
  const Quant cases[] = {{0.05f, 128}, {0.5f, 0}, {0.25f, 255}, {1.0f, 1 << 24}, {0.01f, -70000}};
  ume::test::DetectedKernelIsaAfterwards restore;
  std::vector<float> reals(kCount);
  // The values lie in [-37.5, 37.5] in steps of 1/16. For example, i = 1 gives 7919 % 1201 - 600 =
  // 113, times 0.0625 = 7.0625.
  for (int i = 0; i < kCount; ++i) reals[i] = static_cast<float>((i * 7919) % 1201 - 600) * 0.0625f;
  // NaN and both infinities put non-finite inputs into the loop, and their expected bytes come
  // from the same formula.
  reals[5] = std::numeric_limits<float>::quiet_NaN();
  reals[6] = std::numeric_limits<float>::infinity();
  reals[7] = -std::numeric_limits<float>::infinity();
  const std::vector<uint8_t> stored = bytes(kCount, 3);
  for (const Quant& q : cases) {
    SCOPED_TRACE("scale " + std::to_string(q.scale) + ", zero point " + std::to_string(q.zeroPoint));
    std::vector<uint8_t> quantized(kCount);
    std::vector<float> dequantized(kCount);
    for (int i = 0; i < kCount; ++i) {
      // The scaled value is clamped to 0..255 with the zero point added.
      quantized[i] = static_cast<uint8_t>(tflite::ops::custom::QuantizeValue(reals[i] / q.scale, q.zeroPoint, 0, 255));
      // The product is formed in double and rounded to float once, so each variant must match that
      // single rounding exactly.
      dequantized[i] =
          static_cast<float>((static_cast<double>(stored[i]) - q.zeroPoint) * static_cast<double>(q.scale));
    }
    for (KernelIsa isa : supportedKernelIsas()) {
      ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
      SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
      tflite::ops::custom::QuantizeParams quantize{true, -q.zeroPoint, q.scale};
      EXPECT_EQ(runOneInput<uint8_t>(tflite::ops::custom::Register_QUANTIZE(), &quantize, kTfLiteFloat32, reals,
                                     kTfLiteUInt8),
                quantized);
      tflite::ops::custom::DequantizeParams dequantize{-q.zeroPoint, q.scale, 8};
      const std::vector<float> out = runOneInput<float>(tflite::ops::custom::Register_DEQUANTIZE(), &dequantize,
                                                        kTfLiteUInt8, stored, kTfLiteFloat32);
      // Compared bit for bit, so even a difference of one unit in the last place fails the case.
      EXPECT_EQ(0, std::memcmp(out.data(), dequantized.data(), sizeof(float) * kCount));
    }
  }
}

}  // namespace
