// The group normalization kernel's group-count checks on the fake kernel
// context.
#include "CPU/CpuCustomOp/GroupNorm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::GroupNormParams;
using ume::test::KernelRun;

// The last dimension of the {1, 4, 6} tensors holds 6 channels. 1, 3 and 6 divide it and 4 and 7
// leave a remainder. 0 and -2 fail the positive check, so only the cases marked true may prepare
// and invoke.
TEST(GroupNorm, GroupCountMustDivideTheChannels) {
  const std::pair<int32_t, bool> cases[] = {{0, false}, {4, false}, {-2, false}, {7, false},
                                            {1, true},  {3, true},  {6, true}};
  for (const auto& [group, prepares] : cases) {
    SCOPED_TRACE(group);
    GroupNormParams params{1e-5f, group};
    KernelRun run(tflite::ops::custom::Register_GROUPNORM(), &params);
    std::vector<float> in(24), out(24);
    const int i = run.host.addTensor(kTfLiteFloat32, {1, 4, 6}, in.data());
    const int o = run.host.addTensor(kTfLiteFloat32, {1, 4, 6}, out.data());
    run.host.setInputs({i});
    run.host.setOutputs({o});
    if (prepares) {
      EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(run.invoke(), kTfLiteOk);
    } else {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      // The refusal message carries the failing condition's own text, so the whole expression is
      // matched literally.
      EXPECT_NE(run.lastMessage().find("params->group > 0 && channels % params->group == 0"), std::string::npos)
          << run.lastMessage();
    }
  }
}

}  // namespace
