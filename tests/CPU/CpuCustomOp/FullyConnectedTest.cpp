// The fully connected kernel on the fake kernel context: forms it refuses
// at prepare, and weights that change in place between invokes.
#include "CPU/CpuCustomOp/FullyConnected.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::FullyConnectedParams;
using ume::test::KernelRun;

FullyConnectedParams block() {
  FullyConnectedParams p{};
  p.activation = kTfLiteActNone;
  p.weights_format = kTfLiteFullyConnectedWeightsFormatDefault;
  return p;
}

// Every graph tensor looks constant to a kernel, so nothing derived from
// the weights may be kept from one invoke to the next: the second result
// follows the new weights at the same address.
TEST(FullyConnected, WeightsRewrittenInPlaceAreReadAgain) {
  for (int rows : {1, 6}) {  // the dot-product and the matrix-product paths
    SCOPED_TRACE(rows);
    FullyConnectedParams params = block();
    KernelRun run(tflite::ops::custom::Register_FULLY_CONNECTED(), &params);
    std::vector<float> x(static_cast<size_t>(rows) * 3, 1.0f), w{1, 2, 3, 4, 5, 6}, out(static_cast<size_t>(rows) * 2);
    const int in = run.host.addFloatTensor({rows, 3}, x.data());
    const int weights = run.host.addFloatTensor({2, 3}, w.data());
    const int o = run.host.addFloatTensor({rows, 2}, out.data());
    run.host.setInputs({in, weights, kTfLiteOptionalTensor});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], 6.0f);
    EXPECT_EQ(out[1], 15.0f);
    w = {0, 0, 1, 1, 0, 0};
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[out.size() - 1], 1.0f);
  }
}

TEST(FullyConnected, FormsNeverProducedHereFailPrepare) {
  struct Form {
    const char* label;
    TfLiteType input, filter, output;
    int weightsFormat;
    bool sparse;
    const char* message;
  };
  const Form forms[] = {
      {"shuffled weights", kTfLiteUInt8, kTfLiteUInt8, kTfLiteInt16, 1, false, "expected_outputs_count"},
      {"sparse weights", kTfLiteFloat32, kTfLiteFloat32, kTfLiteFloat32, 0, true,
       "Unsupported sparse fully-connected weight format."},
      {"hybrid", kTfLiteFloat32, kTfLiteUInt8, kTfLiteFloat32, 0, false, "Type FLOAT32 is unsupported"},
      {"int8", kTfLiteInt8, kTfLiteInt8, kTfLiteInt8, 0, false, "Type INT8 is unsupported"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.label);
    FullyConnectedParams params = block();
    params.weights_format = static_cast<TfLiteFullyConnectedWeightsFormat>(f.weightsFormat);
    KernelRun run(tflite::ops::custom::Register_FULLY_CONNECTED(), &params);
    std::vector<float> x(8), w(8), out(8);
    const int in = run.host.addTensor(f.input, {2, 4}, x.data());
    const int weights = run.host.addTensor(f.filter, {2, 4}, w.data());
    const int o = run.host.addTensor(f.output, {2, 2}, out.data());
    TfLiteSparsity sparsity{};
    if (f.sparse) run.host.tensors[static_cast<size_t>(weights)].sparsity = &sparsity;
    run.host.setInputs({in, weights, kTfLiteOptionalTensor});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(f.message), std::string::npos) << run.lastMessage();
    run.host.tensors[static_cast<size_t>(weights)].sparsity = nullptr;
  }
}

}  // namespace
