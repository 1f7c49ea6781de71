// The batch normalization kernel's prepare refusals on the fake kernel
// context: operands of another type or without their quantization, and
// rescale factors without a fixed-point form.
#include "CPU/CpuCustomOp/BatchNorm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ume::test::KernelRun;

// One prepare attempt: the weight and bias types, whether each operand gets quantization
// parameters, and the output scale; message is a substring expected in the error text.
struct Case {
  const char* label;
  TfLiteType weightType, biasType;
  float weightScale, outputScale;  // 0: no quantization record
  bool biasQuantized;
  const char* message;  // "" when prepare succeeds
};

TEST(BatchNorm, PrepareChecksEveryOperand) {
  const Case cases[] = {
      {"uint8 with quantized operands", kTfLiteUInt8, kTfLiteUInt8, 0.5f, 0.25f, true, ""},
      {"float weight for uint8 input", kTfLiteFloat32, kTfLiteUInt8, 0.5f, 0.25f, true, "operand->type != input->type"},
      {"float bias for uint8 input", kTfLiteUInt8, kTfLiteFloat32, 0.5f, 0.25f, true, "operand->type != input->type"},
      {"bias without quantization", kTfLiteUInt8, kTfLiteUInt8, 0.5f, 0.25f, false, "bias_params != nullptr"},
      {"weight without quantization", kTfLiteUInt8, kTfLiteUInt8, 0, 0.25f, true, "weight_params != nullptr"},
      {"output scale 0", kTfLiteUInt8, kTfLiteUInt8, 0.5f, 0, true, "realMultiplier > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh kernel run per case, so no state carries over between cases.
    KernelRun run(tflite::ops::custom::Register_BATCHNORM(), nullptr);
    // Float buffers serve only as storage for the uint8 tensors; 12 floats cover the 2x2x3
    // elements of the input and output.
    std::vector<float> in(12), weight(3), bias(3), out(12);
    const int i = run.host.addTensor(kTfLiteUInt8, {2, 2, 3}, in.data());
    const int w = run.host.addTensor(c.weightType, {3}, weight.data());
    const int b = run.host.addTensor(c.biasType, {3}, bias.data());
    const int o = run.host.addTensor(kTfLiteUInt8, {2, 2, 3}, out.data());
    // The input is uint8 with scale 0.1 and zero point 3 in every case, so only the weight, bias
    // and output settings vary.
    run.host.quantize(i, 0.1f, 3);
    if (c.weightScale != 0) run.host.quantize(w, c.weightScale, 5);
    if (c.biasQuantized) run.host.quantize(b, 0.2f, 0);
    // The output is quantized in every case, so the "output scale 0" case reaches prepare with a
    // zero scale and fails on the rescale factor.
    run.host.quantize(o, c.outputScale, 0);
    run.host.setInputs({i, w, b});
    run.host.setOutputs({o});
    // An empty message marks the one case expected to succeed.
    if (c.message[0] == '\0') {
      EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    } else {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
    }
  }
}

}  // namespace
