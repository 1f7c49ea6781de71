/*
 * Drives the sample kernel through a fake host the way a runtime would (init, prepare, scratch,
 * invoke, free) and checks that a wrong input count is refused with a tagged message. The kernel
 * state from init sits in node.user_data, which each later call reads.
 */
#include <gtest/gtest.h>

#include "TfLiteCompat/SampleKernel.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

TEST(SampleKernel, RunsThroughInitPrepareInvokeAndFree) {
  ume::test::FakeKernelContext host;
  float input[6] = {1, -2, 3, 0.5f, 0, -1};
  float output[6] = {};
  const TfLiteRegistration* kernel = tflite::ops::custom::Register_SAMPLE();
  host.node.user_data = kernel->init(&host.context, nullptr, 0);
  const int in = host.addFloatTensor({2, 3}, input);
  const int out = host.addFloatTensor({2, 3}, output);
  host.setInputs({in});
  host.setOutputs({out});
  ASSERT_EQ(kernel->prepare(&host.context, &host.node), kTfLiteOk);
  // Prepare adds its one scratch temporary through the host's AddTensors, so the node lists
  // exactly one.
  ASSERT_EQ(host.node.temporaries->size, 1);
  // A second prepare reuses the temporary it added.
  ASSERT_EQ(kernel->prepare(&host.context, &host.node), kTfLiteOk);
  // The two tensors added here plus one temporary make 3; a repeat prepare that added another
  // would make 4.
  EXPECT_EQ(host.tensors.size(), 3u);
  // Must follow prepare, since only temporaries that already have dims get a buffer.
  host.provideScratch();
  ASSERT_EQ(kernel->invoke(&host.context, &host.node), kTfLiteOk);
  // For example -2 gives 4 + -2 = 2 and 0.5 gives 0.25 + 0.5 = 0.75.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(output[i], input[i] * input[i] + input[i]) << i;
  kernel->free(&host.context, host.node.user_data);
  EXPECT_TRUE(host.messages.empty());
}

TEST(SampleKernel, RefusesAWrongInputCount) {
  ume::test::FakeKernelContext host;
  float data[1] = {};
  const TfLiteRegistration* kernel = tflite::ops::custom::Register_SAMPLE();
  host.node.user_data = kernel->init(&host.context, nullptr, 0);
  const int t = host.addFloatTensor({1}, data);
  // Listing the same tensor twice still counts as two inputs.
  host.setInputs({t, t});
  host.setOutputs({t});
  EXPECT_EQ(kernel->prepare(&host.context, &host.node), kTfLiteError);
  ASSERT_EQ(host.messages.size(), 1u);
  // 23 is the length of the tag, colon included.
  EXPECT_EQ(host.messages[0].substr(0, 23), "CPU/CpuCustomOp/sample:");
  EXPECT_NE(host.messages[0].find(" NumInputs(node) != 1 (2 != 1)"), std::string::npos);
  kernel->free(&host.context, host.node.user_data);
}

}  // namespace
