// The detection node classes: how configure fills the kernels' parameter
// blocks from the op config and which configs it refuses (the core's
// accept-all support check stands in for validation).
#include "CPU/nodes/DetectionNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// An op config of `inputs` float [2, 4] inputs and float outputs of the
// given shapes.
NodeConfig detectionConfig(GraphHarness& harness, size_t inputs, const std::vector<std::vector<uint32_t>>& outputs) {
  // Every input gets the same float [2, 4] shape, so cases vary only the input count and the
  // output shapes.
  return NodeConfig::withTensors(harness, std::vector<std::vector<uint32_t>>(inputs, {2, 4}), outputs);
}

// Four outputs for DetectionOutput; the detection counts the first test expects come from this 23:
// regular mode expects 23, fast mode 23 / 5 = 4 with five classes per detection.
const std::vector<std::vector<uint32_t>> kDetectionOutputs{{1, 23}, {1, 23, 4}, {1, 23}, {1}};

// The scalars every DetectionOutput case shares; it returns the same config so calls chain. The
// expected scaleHScalar of 5 comes from these factors.
NodeConfig& detectionBase(NodeConfig& c) {
  return c.floats("delta_scaling_factors", {10, 10, 5, 5}).f32("confidence_threshold", 0.3f).f32("iou_threshold", 0.6f);
}

TEST(DetectionNodes, DetectionOutputLimitFollowsTheFinalMode) {
  struct Case {
    const char* label;
    bool limitFirst;
    uint32_t nmsType;
    int32_t maxNum, classesPerDetection, perClass;
  };
  // The same detection_limit of 5 with nms_type 0 (fast) or 1 (regular): in fast mode the limit
  // becomes maxClassesPerDetection and detectionsPerClass stays -1; in regular mode it becomes
  // detectionsPerClass and maxClassesPerDetection is -1.
  const Case cases[] = {
      {"fast, limit then type", true, 0, 4, 5, -1},  // 23 / 5
      {"fast, type then limit", false, 0, 4, 5, -1},
      {"regular", false, 1, 23, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    NodeConfig config = detectionConfig(harness, 3, kDetectionOutputs);
    detectionBase(config);
    // Setting the limit before or after nms_type must give the same parameters: the mode in force
    // at the end decides.
    if (c.limitFirst) config.i32("detection_limit", 5);
    config.scalar("nms_type", UME_DATATYPE_UINT_32, c.nmsType);
    if (!c.limitFirst) config.i32("detection_limit", 5);
    const auto result = config.create<UmeNode_TfDetectionOutput>("DetectionOutput");
    ASSERT_EQ(result.status, UME_SUCCESS);
    const auto& p = paramsOf<UmeNode_TfDetectionOutput>(result);
    EXPECT_EQ(p.maxNumDetections, c.maxNum);
    EXPECT_EQ(p.maxClassesPerDetection, c.classesPerDetection);
    EXPECT_EQ(p.detectionsPerClass, c.perClass);
    EXPECT_EQ(p.scaleHScalar, 5.0f);
    EXPECT_TRUE(p.shareLocation);
    EXPECT_TRUE(p.outputBackground);
    EXPECT_EQ(p.nmsEta, 1.0f);
  }
}

TEST(DetectionNodes, RefusedConfigs) {
  struct Case {
    const char* label;
    // A plain function pointer, so each case is a captureless lambda that owns its harness for the
    // length of one call.
    Ume_ErrorHandle_t (*create)();
  };
  const Case cases[] = {
      {"DetectionOutput, detection_limit 0 in fast mode",
       [] {
         GraphHarness harness;
         NodeConfig config = detectionConfig(harness, 3, kDetectionOutputs);
         // No nms_type is set, so the limit of 0 meets the mode configure uses when none is given.
         detectionBase(config).i32("detection_limit", 0);
         return config.create<UmeNode_TfDetectionOutput>("DetectionOutput").status;
       }},
      {"DetectionOutput, two inputs",
       [] {
         GraphHarness harness;
         NodeConfig config = detectionConfig(harness, 2, kDetectionOutputs);
         return detectionBase(config).create<UmeNode_TfDetectionOutput>("DetectionOutput").status;
       }},
      {"DetectionOutput, confidence_threshold as a tensor",
       [] {
         GraphHarness harness;
         NodeConfig config = detectionConfig(harness, 3, kDetectionOutputs);
         // confidence_threshold as a one-element float tensor instead of an f32 scalar; configure
         // refuses it rather than reading it.
         config.floats("delta_scaling_factors", {1, 1, 1, 1}).floats("confidence_threshold", {0.1f});
         return config.f32("iou_threshold", 0.5f).create<UmeNode_TfDetectionOutput>("DetectionOutput").status;
       }},
      {"CollectRpnProposals, nine inputs",
       [] {
         GraphHarness harness;
         // Nine inputs for CollectRpnProposals; the accepted case below uses ten.
         return detectionConfig(harness, 9, {{4, 5}})
             .create<UmeNode_TfCollectRpnProposals>("CollectRpnProposals")
             .status;
       }},
      {"NonMaxSuppression, three outputs",
       [] {
         GraphHarness harness;
         // NonMaxSuppression with three outputs; the accepted case below has one.
         return detectionConfig(harness, 2, {{4, 3}, {1}, {1}})
             .f32("iou_threshold", 0.5f)
             .create<UmeNode_TfNms>("NonMaxSuppression")
             .status;
       }},
      {"BoxWithNmsLimit, a tensor parameter",
       [] {
         GraphHarness harness;
         NodeConfig config = detectionConfig(harness, 3, {{4, 4}, {4}, {4}, {4}});
         // Every other parameter is a scalar, so the refusal comes from score_threshold given as a
         // tensor.
         config.i32("nms_kernel_method", 0).f32("nms_score_threshold", 0.1f).f32("iou_threshold", 0.5f);
         return config.f32("sigma", 0.5f)
             .floats("score_threshold", {0.1f})
             .create<UmeNode_TfBoxWithNmsLimit>("BoxWithNmsLimit")
             .status;
       }},
      {"GenerateProposals without img_size_ratio",
       [] {
         GraphHarness harness;
         // GenerateProposals without img_size_ratio; the accepted case below supplies it.
         return detectionConfig(harness, 4, {{4}, {4, 4}, {4}})
             .f32("iou_threshold", 0.5f)
             .create<UmeNode_TfGenerateProposals>("GenerateProposals")
             .status;
       }},
  };
  // Every case must fail with the same status, which the accept-all support check cannot have
  // produced.
  for (const Case& c : cases) EXPECT_EQ(c.create(), UME_GRAPH_ERROR_INVALID_ARGUMENT) << c.label;
}

TEST(DetectionNodes, ScalarConversionsAndSkippedTensors) {
  {
    // A tensor under a level's name is skipped: the default stays.
    GraphHarness harness;
    // post_nms_top given as a tensor is skipped without an error, so its default of 2000 stays,
    // while the scalar rpn_max_level is still read.
    const auto result = detectionConfig(harness, 10, {{4, 5}})
                            .floats("post_nms_top", {7})
                            .scalar("rpn_max_level", UME_DATATYPE_UINT_32, 5)
                            .create<UmeNode_TfCollectRpnProposals>("CollectRpnProposals");
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfCollectRpnProposals>(result).postNmsTop, 2000u);
    EXPECT_EQ(paramsOf<UmeNode_TfCollectRpnProposals>(result).rpnMaxLevel, 5);
  }
  {
    // max_boxes_selected goes through float: 16777217 becomes 16777216.
    GraphHarness harness;
    // 16777217 is 2^24 + 1, which a float cannot hold; it rounds to 2^24 = 16777216 on the way.
    const auto result = detectionConfig(harness, 2, {{12, 3}})
                            .f32("iou_threshold", 0.5f)
                            .i32("max_boxes_selected", 16777217)
                            .create<UmeNode_TfNms>("NonMaxSuppression");
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfNms>(result).maxBoxesSelected, 16777216);
    // maxOutputRows follows the output's first extent of 12, not max_boxes_selected.
    EXPECT_EQ(paramsOf<UmeNode_TfNms>(result).maxOutputRows, 12);
  }
  {
    GraphHarness harness;
    // The two ratio elements become heightStride 16 and widthStride 8 in that order; the top-N
    // counts keep -1 and useNchw stays false when not given.
    const auto result = detectionConfig(harness, 4, {{9}, {9, 4}, {9}})
                            .floats("img_size_ratio", {16.0f, 8.0f})
                            .f32("iou_threshold", 0.7f)
                            .scalar("bbox_xform_clip", UME_DATATYPE_BOOL_8, 1)
                            .create<UmeNode_TfGenerateProposals>("GenerateProposals");
    ASSERT_EQ(result.status, UME_SUCCESS);
    const auto& p = paramsOf<UmeNode_TfGenerateProposals>(result);
    EXPECT_EQ(p.heightStride, 16.0f);
    EXPECT_EQ(p.widthStride, 8.0f);
    EXPECT_EQ(p.preNmsTopN, -1);
    EXPECT_EQ(p.postNmsTopN, -1);
    EXPECT_TRUE(p.bboxXformClip);
    EXPECT_FALSE(p.useNchw);
  }
  {
    GraphHarness harness;
    const auto result = detectionConfig(harness, 2, {{1, 6, 4}, {1, 6}, {1, 6}, {1}})
                            .f32("iou_threshold", 0.5f)
                            .create<UmeNode_TfMultiClassNms>("MultiClassNms");
    ASSERT_EQ(result.status, UME_SUCCESS);
    // No box limit is given, so maxNumBoxes takes the 6 of the outputs' second extent.
    EXPECT_EQ(paramsOf<UmeNode_TfMultiClassNms>(result).maxNumBoxes, 6);
  }
}

}  // namespace
}  // namespace ume::cpu::test
