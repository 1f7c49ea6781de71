// The collect-proposals record on the fake kernel context: missing optional
// levels are skipped, rows must be five wide, and a node without the
// first level's scores is refused instead of read.
#include "CPU/CpuCustomOp/CollectRpnProposals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::CollectRpnProposalsParams;
using ume::test::KernelRun;

// Prepare must refuse rows narrower than five before reading any data, and must refuse a node that
// has no score inputs. When both checks pass, the three collected rows come out ordered by score,
// highest first.
TEST(CollectRpnProposals, SkipsAbsentLevelsAndRefusesOtherRowWidths) {
  struct Case {
    const char* label;
    int width;
    bool withScores;
    const char* message;
  };
  const Case cases[] = {
      {"two present levels", 5, true, nullptr},
      {"four-wide rows", 4, true, "SizeOfDimension(boxes, 1) == kRowWidth"},
      {"no score inputs", 5, false, "NumInputs(node) > kLevels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CollectRpnProposalsParams params{2, 6, 3};
    KernelRun run(tflite::ops::custom::Register_COLLECT_RPN_PROPOSALS(), &params);
    // The boxes are stored five floats per row. In the four-wide case the same buffers are
    // declared with width 4, and only prepare runs on them.
    std::vector<float> level0{0, 1, 1, 2, 2, 0, 5, 5, 6, 6}, level2{1, 3, 3, 4, 4};
    // The output starts filled with -1, so any entry the kernel leaves unwritten shows up as a
    // mismatch.
    std::vector<float> score0{0.2f, 0.9f}, score2{0.5f}, out(15, -1.0f);
    const int b0 = run.host.addFloatTensor({2, c.width}, level0.data());
    const int b2 = run.host.addFloatTensor({1, c.width}, level2.data());
    const int s0 = run.host.addFloatTensor({2}, score0.data());
    const int s2 = run.host.addFloatTensor({1}, score2.data());
    const int o = run.host.addFloatTensor({3, 5}, out.data());
    const int absent = kTfLiteOptionalTensor;
    if (c.withScores) {
      // Ten inputs: box levels at positions 0 to 4, then score levels at 5 to 9. Levels 1, 3 and 4
      // are marked optional and missing in both halves.
      run.host.setInputs({b0, absent, b2, absent, absent, s0, absent, s2, absent, absent});
    } else {
      // Only two inputs are given, so the input count never exceeds the level count and prepare
      // fails.
      run.host.setInputs({b0, b2});
    }
    run.host.setOutputs({o});
    if (c.message != nullptr) {
      EXPECT_EQ(run.prepare(), kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
      continue;
    }
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    // The order follows the scores: 0.9 comes first (row 0,5,5,6,6 of level 0), then 0.5 (level
    // 2's only row), then 0.2 (row 0,1,1,2,2).
    EXPECT_EQ(out, (std::vector<float>{0, 5, 5, 6, 6, 1, 3, 3, 4, 4, 0, 1, 1, 2, 2}));
  }
}

}  // namespace
