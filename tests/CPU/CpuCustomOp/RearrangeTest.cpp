// The rearrangement kernels' refusals that validation keeps the API from
// reaching, and the axis-range helper, on the fake kernel context.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/AxisRange.hpp"
#include "CPU/CpuCustomOp/Rearrange.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::ChannelShuffleParams;
using tflite::ops::custom::DepthToSpaceParams;
using tflite::ops::custom::ExtractpatchesParams;
using ume::test::FakeKernelContext;
using ume::test::KernelRun;

// Returns the last n characters of text, or all of it when text is shorter than n: tail("abcdef",
// 3) is "def" and tail("abc", 5) is "abc". The checks compare only the end of each message, so any
// prefix before the failed condition does not matter.
std::string tail(const std::string& text, size_t n) { return text.substr(text.size() - std::min(text.size(), n)); }

// Each case sets one block dimension below one. The tensors are 1x1x1x8 in and 1x2x2x2 out, the
// shapes a block of two would give, so the block check is the one expected to fail.
TEST(RearrangeKernels, DepthToSpaceRefusesBlocksBelowOne) {
  const struct {
    const char* label;
    int32_t height, width;
    const char* message;
  } cases[] = {
      {"zero height", 0, 2, "block_height > 0 was not true."},
      {"negative width", 2, -2, "block_width > 0 was not true."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Filled by position: the height goes into the first two fields, the width into the third, and
    // 0 into the last.
    DepthToSpaceParams params{c.height, c.height, c.width, 0};
    KernelRun run(tflite::ops::custom::Register_DEPTH_TO_SPACE(), &params);
    std::vector<float> in(8), out(8);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {1, 1, 1, 8}, in.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {1, 2, 2, 2}, out.data())});
    // Only prepare runs, and it must refuse. Invoke is never reached, so the output buffer is
    // never written.
    EXPECT_EQ(run.prepare(), kTfLiteError);
    // The expected text is compared with a tail of the same length. Streaming the whole message
    // shows any prefix when the check fails.
    EXPECT_EQ(tail(run.lastMessage(), std::string(c.message).size()), c.message) << run.lastMessage();
  }
}

// Each case breaks one precondition of its own: padding outside {0, 1}, a stride of 0, or a patch
// larger than the 4x4 input with padding 0. Everything else stays as in a valid call.
TEST(RearrangeKernels, ExtractPatchesRefusesParametersWithoutALayout) {
  const struct {
    const char* label;
    ExtractpatchesParams params;
    const char* message;
  } cases[] = {
      {"padding 2", {2, 2, 2, 2, 1, 1, 2}, "params->padding == 0 || params->padding == 1 was not true."},
      {"stride 0", {2, 2, 0, 2, 1, 1, 1}, "patch.strideH > 0 && patch.strideW > 0 was not true."},
      {"patch larger than the input, unpadded",
       {3, 3, 1, 1, 3, 3, 0},
       "height >= patch.effectiveH() && width >= patch.effectiveW() was not true."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExtractpatchesParams params = c.params;
    KernelRun run(tflite::ops::custom::Register_EXTRACTPATCHES(), &params);
    std::vector<float> in(16), out(64);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {1, 4, 4, 1}, in.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {1, 2, 2, 4}, out.data())});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_EQ(tail(run.lastMessage(), std::string(c.message).size()), c.message) << run.lastMessage();
  }
}

// Input and output have the same shape but different element types. Prepare must refuse instead of
// converting, and the message lists the output type first.
TEST(RearrangeKernels, ChannelShuffleKeepsTheDeclaredOutputType) {
  ChannelShuffleParams params{2, 3};
  KernelRun run(tflite::ops::custom::Register_CHANNEL_SHUFFLE(), &params);
  std::vector<float> in(6);
  std::vector<int32_t> out(6);
  run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {1, 1, 1, 6}, in.data())});
  run.host.setOutputs({run.host.addTensor(kTfLiteInt32, {1, 1, 1, 6}, out.data())});
  EXPECT_EQ(run.prepare(), kTfLiteError);
  // 46 is the exact length of the expected text, so the whole of it is compared.
  EXPECT_EQ(tail(run.lastMessage(), 46), "output->type != input->type (INT32 != FLOAT32)") << run.lastMessage();
}

// The shape is {2, 3, 4, 5}, and the product covers the dimensions in [first, last). An empty
// range gives 1, [1, 3) gives 3*4 = 12, and [0, 4) gives 120.
TEST(AxisRange, ProductsAndRefusedRanges) {
  const struct {
    const char* label;
    uint64_t first, last;
    bool valid;
    int32_t product;
    const char* message;
  } cases[] = {
      {"empty range", 0, 0, true, 1, ""},
      {"[1, 3)", 1, 3, true, 12, ""},
      {"whole shape", 0, 4, true, 120, ""},
      {"reversed", 2, 1, false, 1, "firstAxisInclusive <= lastAxisExclusive was not true."},
      {"past the rank", 0, 5, false, 1, "lastAxisExclusive <= shape->size was not true."},
      {"negative axis passed in", 0, static_cast<uint64_t>(-1), false, 1,
       "lastAxisExclusive <= shape->size was not true."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeKernelContext host;
    TfLiteIntArray* shape = TfLiteIntArrayCreate(4);
    const int dims[] = {2, 3, 4, 5};
    for (int i = 0; i < 4; ++i) shape->data[i] = dims[i];
    // The unchecked helper is expected to return 1 for every refused range, just as it does for an
    // empty range.
    EXPECT_EQ(tflite::ops::custom::flatSizeInAxisRange(&host.context, shape, c.first, c.last), c.product);
    // -7 is a sentinel: it stays only if the checked helper leaves the product unwritten.
    int32_t checked = -7;
    const TfLiteStatus status =
        tflite::ops::custom::checkedFlatSizeInAxisRange(&host.context, shape, c.first, c.last, &checked);
    EXPECT_EQ(status, c.valid ? kTfLiteOk : kTfLiteError);
    EXPECT_EQ(checked, c.valid ? c.product : -7);  // a refused range leaves the product alone
    if (!c.valid) {
      ASSERT_FALSE(host.messages.empty());
      const std::string& message = host.messages.back();
      // rfind with position 0 matches only at the start, so this checks that the message opens
      // with that location prefix.
      EXPECT_EQ(message.rfind("CPU/CpuCustomOp/customOpUtil:", 0), 0u) << message;
      // The +1 takes in the space between the location prefix and the condition text.
      EXPECT_EQ(tail(message, std::string(c.message).size() + 1), std::string(" ") + c.message) << message;
    }
    TfLiteIntArrayFree(shape);
  }
}

}  // namespace
