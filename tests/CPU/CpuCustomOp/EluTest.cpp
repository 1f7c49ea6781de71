// The ELU records on the fake kernel context: the neuron record has no op
// data, so its prepare refuses uint8 instead of writing through a null
// pointer; the plain record serves uint8 through float.
#include "CPU/CpuCustomOp/Elu.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "CPU/CpuCustomOp/ElementWiseNeuron.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ume::test::KernelRun;

TEST(Elu, NeuronRecordRefusesUint8AtPrepare) {
  tflite::ops::custom::ElementWiseNeuronParams params{};
  params.alpha = 1.0f;
  KernelRun run(tflite::ops::custom::Register_ELU_NEURON(), &params);
  std::vector<uint8_t> in(4), out(4);
  const int i = run.host.addTensor(kTfLiteUInt8, {4}, in.data());
  const int o = run.host.addTensor(kTfLiteUInt8, {4}, out.data());
  run.host.quantize(i, 0.1f, 128);
  run.host.quantize(o, 0.01f, 128);
  run.host.setInputs({i});
  run.host.setOutputs({o});
  EXPECT_EQ(run.prepare(), kTfLiteError);
  EXPECT_NE(run.lastMessage().find("data != nullptr"), std::string::npos) << run.lastMessage();
}

TEST(Elu, PlainRecordServesUint8ThroughFloat) {
  tflite::ops::custom::EluParams params{1.0f};
  KernelRun run(tflite::ops::custom::Register_ELU(), &params);
  std::vector<uint8_t> in{118, 200, 128}, out(3);
  const int i = run.host.addTensor(kTfLiteUInt8, {3}, in.data());
  const int o = run.host.addTensor(kTfLiteUInt8, {3}, out.data());
  run.host.quantize(i, 0.1f, 128);
  run.host.quantize(o, 0.01f, 128);
  run.host.setInputs({i});
  run.host.setOutputs({o});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  // x = -1: 128 + round(-63.21) = 65; x = 7.2 saturates; x = 0 stays 128.
  EXPECT_EQ(out, (std::vector<uint8_t>{65, 255, 128}));
}

}  // namespace
