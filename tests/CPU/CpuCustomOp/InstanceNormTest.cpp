// The instance normalization kernel's type checks on the fake kernel
// context: float32, or uint8 with gamma and beta of the same type.
#include "CPU/CpuCustomOp/InstanceNorm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::InstanceNormParams;
using ume::test::KernelRun;

// One refused combination: input and output share inputType, gamma takes gammaType, and message is
// a part of the condition prepare must report.
struct Case {
  const char* label;
  TfLiteType inputType, gammaType;
  const char* message;
};

TEST(InstanceNorm, PrepareAdmitsFloatOrUint8Only) {
  // Every case must fail at prepare. The first two fail on the input type alone; the last two pair
  // an accepted input type with a gamma of the other type.
  const Case cases[] = {
      {"int8 input", kTfLiteInt8, kTfLiteInt8, "input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8"},
      {"int16 input", kTfLiteInt16, kTfLiteInt16, "input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8"},
      {"float gamma for uint8 input", kTfLiteUInt8, kTfLiteFloat32, "gamma->type != input->type"},
      {"uint8 gamma for float input", kTfLiteFloat32, kTfLiteUInt8, "gamma->type != input->type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstanceNormParams params{1e-5f, true};
    KernelRun run(tflite::ops::custom::Register_INSTANCENORM(), &params);
    // Float buffers back every type: 12 floats cover the 1×4×3 tensors and 3 cover gamma. The test
    // never invokes, so the values are never read.
    std::vector<float> in(12), gamma(3), out(12);
    const int i = run.host.addTensor(c.inputType, {1, 4, 3}, in.data());
    const int g = run.host.addTensor(c.gammaType, {3}, gamma.data());
    const int o = run.host.addTensor(c.inputType, {1, 4, 3}, out.data());
    // Every tensor gets a scale and zero point, so the uint8 cases differ from the float ones only
    // in type. Beta is left out of the inputs.
    run.host.quantize(i, 0.1f, 0);
    run.host.quantize(g, 0.1f, 0);
    run.host.quantize(o, 0.1f, 0);
    run.host.setInputs({i, g});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

}  // namespace
