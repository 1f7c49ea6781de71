// The harness itself, driven through the test op package ("AddOne",
// "Scale") so that it does not depend on any built-in node class.
#include "support/OpHarness.hpp"

#include <gtest/gtest.h>

#include "support/OpCompare.hpp"

namespace ume::test {
namespace {

// "AddOne" and "Scale" exist only in the test package, so every test here registers it from
// UME_TEST_PKG_DIR, together with its provider symbol.
RunOptions withTestPackage() {
  RunOptions options;
  options.opPackagePath = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  options.opPackageProvider = "TestPkg_interfaceProvider";
  return options;
}

TEST(OpHarnessTest, SingleOpRunsTwiceAndReportsEveryStep) {
  // AddOne adds 1 to each element: {0, 1.5, -2, 3} becomes {1, 2.5, -1, 4}. The package "test.pkg"
  // is where the harness looks the op up.
  OpCase c{"AddOne", {}, {tensorF32("in", {2, 2}, {0, 1.5f, -2, 3})}, {outputF32("out", {2, 2})}, "test.pkg"};
  const RunResult r = runOp(c, withTestPackage());
  ASSERT_TRUE(r.ok()) << r.describe();
  // There are two entries because RunOptions::executions defaults to 2. executionsAgree compares
  // their bytes.
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_TRUE(r.executionsAgree());
  EXPECT_TRUE(nearFloats(r.output<float>(0), {1, 2.5f, -1, 4}));
  // "out" is the only APP_READ tensor, so the lookup by name and the lookup by index 0 must return
  // the same values.
  EXPECT_EQ(r.output<float>("out"), r.output<float>(0));
  std::vector<std::string> steps;
  for (const auto& entry : r.statuses) steps.push_back(entry.first);
  // This pins the call order: logger around everything, package registration before the context,
  // tensors before the node, and teardown in reverse order of creation.
  const std::vector<std::string> expected = {"logCreate",        "backendCreate",   "backendRegisterOpPackage",
                                             "contextCreate",    "graphCreate",     "tensorCreate in",
                                             "tensorCreate out", "graphAddNode op", "graphFinalize",
                                             "graphExecute 1",   "graphExecute 2",  "contextFree",
                                             "backendFree",      "logFree"};
  EXPECT_EQ(steps, expected);
}

TEST(OpHarnessTest, GraphWithParamsNativeTensorAndCapturedNodes) {
  GraphCase g;
  // "mid" is NATIVE, so it links the two nodes without being read back. Only "y" stays APP_READ,
  // which is why outputNames holds "y" alone.
  g.tensors = {tensorF32("x", {3}, {1, 2, 3}), outputF32("mid", {3}).as(UME_TENSOR_TYPE_NATIVE), outputF32("y", {3})};
  g.nodes = {{"add", "AddOne", {}, {"x"}, {"mid"}, "test.pkg"},
             {"scale", "Scale", {scalarF32("factor", 2.0f)}, {"mid"}, {"y"}, "test.pkg"}};
  RunOptions options = withTestPackage();
  options.captureNodes = true;
  const RunResult r = runGraph(g, options);
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.outputNames, std::vector<std::string>{"y"});
  // Each element is (x + 1) * 2: 1 gives 4, 2 gives 6, 3 gives 8.
  EXPECT_TRUE(nearFloats(r.output<float>("y"), {4, 6, 8}));
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(r.nodes[0].name, "add");
  EXPECT_EQ(r.nodes[1].typeName, "Scale");
  ASSERT_EQ(r.nodes[0].inputs.size(), 1u);
  EXPECT_EQ(r.nodes[0].inputs[0].dims, std::vector<uint32_t>{3});
  // The captured data is the raw bytes the callback saw, so it must equal x's little-endian
  // floats.
  EXPECT_EQ(r.nodes[0].inputs[0].data, toBytes(std::vector<float>{1, 2, 3}));

  // Capture is switched off here because capture mode also turns fusion off. A count of 2 then
  // shows that the two nodes ran unfused.
  options.captureNodes = false;
  options.countNodes = true;
  const RunResult counted = runGraph(g, options);
  ASSERT_TRUE(counted.ok()) << counted.describe();
  EXPECT_EQ(counted.nodesRun, 2u);
}

TEST(OpHarnessTest, FailedStepStopsTheRunButTeardownStillRuns) {
  // The package does not know this op type, so graphAddNode fails.
  OpCase c{"NoSuchOp", {}, {tensorF32("in", {1}, {0})}, {outputF32("out", {1})}, "test.pkg"};
  const RunResult r = runOp(c, withTestPackage());
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.status("graphAddNode op"), UME_SUCCESS);
  EXPECT_EQ(r.firstFailure(), r.status("graphAddNode op"));
  // No execute ran, so no output set was recorded.
  EXPECT_TRUE(r.outputs.empty());
  ASSERT_FALSE(r.statuses.empty());
  // Steps after the failed add are skipped, graphFinalize among them, but teardown still runs, so
  // logFree comes last.
  EXPECT_EQ(r.statuses.back().first, "logFree");
  for (const auto& entry : r.statuses) EXPECT_NE(entry.first, "graphFinalize");
}

TEST(OpHarnessTest, ValidationAnswersAreRecordedAndDoNotStopTheRun) {
  GraphCase g;
  g.tensors = {tensorF32("x", {3}, {1, 2, 3}), outputF32("mid", {3}).as(UME_TENSOR_TYPE_NATIVE), outputF32("y", {3})};
  g.nodes = {{"add", "AddOne", {}, {"x"}, {"mid"}, "test.pkg"},
             {"scale", "Scale", {scalarF32("factor", 2.0f)}, {"mid"}, {"y"}, "test.pkg"}};
  RunOptions options = withTestPackage();
  options.validateNodes = true;
  const RunResult r = runGraph(g, options);
  ASSERT_TRUE(r.ok()) << r.describe();
  const std::vector<std::pair<std::string, Ume_ErrorHandle_t>> accepted = {{"add", UME_SUCCESS},
                                                                           {"scale", UME_SUCCESS}};
  EXPECT_EQ(r.validations, accepted);

  OpCase unknown{"NoSuchOp", {}, {tensorF32("in", {1}, {0})}, {outputF32("out", {1})}, "test.pkg"};
  const RunResult refused = runOp(unknown, options);
  ASSERT_EQ(refused.validations.size(), 1u);
  EXPECT_NE(refused.validations[0].second, UME_SUCCESS);
  // Validation refuses the unknown op, yet the harness still calls graphAddNode. The add then
  // fails on its own and is the first failed status.
  EXPECT_EQ(refused.firstFailure(), refused.status("graphAddNode op")) << "the node is still added";
}

TEST(OpHarnessTest, UnknownTensorNameReachesTheBackendAsAnUnknownId) {
  GraphCase g;
  g.tensors = {tensorF32("in", {1}, {0}), outputF32("out", {1})};
  // "typo" names no tensor of the case. The test expects graphAddNode to fail, not the harness to
  // stop before it.
  g.nodes = {{"op", "AddOne", {}, {"typo"}, {"out"}, "test.pkg"}};
  const RunResult r = runGraph(g, withTestPackage());
  EXPECT_NE(r.status("graphAddNode op"), UME_SUCCESS);
}

}  // namespace
}  // namespace ume::test
