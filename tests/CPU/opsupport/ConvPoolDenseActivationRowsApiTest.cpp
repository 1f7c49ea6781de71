// The convolution support rows through the loaded library: for each config,
// backendValidateOpConfig gives the answer graphAddNode gives, so that what
// the rows list is what the nodes take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// The cast wraps 7 + 37 * i modulo 256, so i = 7 gives 266, stored as 10.
std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(7 + 37 * i);
  return v;
}

// Product of the extents; empty dims give 1.
size_t count(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Stride plus an all-zero pad_amount of shape {axes, 2}: three axes give six zeros.
std::vector<ParamSpec> window(uint32_t axes, const std::vector<uint32_t>& stride, uint32_t group) {
  std::vector<ParamSpec> p{tensorParamU32("stride", {axes}, stride),
                           tensorParamU32("pad_amount", {axes, 2}, std::vector<uint32_t>(2 * axes, 0))};
  if (group != 0) p.push_back(scalarU32("group", group));
  return p;
}

// A convolution of `opType` on uint8 (or float) operands of these shapes,
// weights STATIC; `group` 0 leaves the parameter out.
OpCase conv(const char* opType, bool quantized, const std::vector<uint32_t>& input,
            const std::vector<uint32_t>& weights, const std::vector<uint32_t>& output,
            const std::vector<uint32_t>& stride, uint32_t group,
            Ume_DataType_t weightCode = UME_DATATYPE_UFIXED_POINT_8) {
  // Rank minus the batch and channel dimensions: a rank-5 input gives 3 spatial axes.
  const uint32_t axes = static_cast<uint32_t>(input.size() - 2);
  OpCase op{opType, window(axes, stride, group), {}, {}};
  if (quantized) {
    op.inputs.push_back(tensorU8("in", input, ramp(count(input)), 0.02f, -128));
    // The zero point is -120 for uint8 weights and -3 for any other weight code.
    TensorSpec w = tensorU8("weights", weights, ramp(count(weights)), 0.01f,
                            weightCode == UME_DATATYPE_UFIXED_POINT_8 ? -120 : -3);
    // The data type is overwritten after tensorU8, so the same bytes are read as weightCode.
    w.dataType = weightCode;
    op.inputs.push_back(w.as(UME_TENSOR_TYPE_STATIC));
    op.outputs.push_back(outputU8("out", output, 0.1f, -128));
  } else {
    op.inputs.push_back(tensorF32("in", input, std::vector<float>(count(input), 0.5f)));
    op.inputs.push_back(
        tensorF32("weights", weights, std::vector<float>(count(weights), 0.25f)).as(UME_TENSOR_TYPE_STATIC));
    op.outputs.push_back(outputF32("out", output));
  }
  return op;
}

// Each case is both validated and added; the two statuses must agree, and acceptance must match
// the expectation.
TEST(ConvPoolDenseActivationRowsApi, ValidationAndGraphAddNodeGiveOneAnswer) {
  struct Case {
    const char* label;
    OpCase op;
    bool accepted;
  };
  const auto S8 = UME_DATATYPE_SFIXED_POINT_8;
  const Case cases[] = {
      {"TransposeConv3d float",
       conv("TransposeConv3d", false, {1, 2, 2, 2, 2}, {2, 2, 2, 2, 3}, {1, 3, 3, 3, 3}, {1, 1, 1}, 0), true},
      {"TransposeConv3d float, group 1",
       conv("TransposeConv3d", false, {1, 2, 2, 2, 2}, {2, 2, 2, 2, 3}, {1, 3, 3, 3, 3}, {1, 1, 1}, 1), true},
      {"TransposeConv3d float, two groups",
       conv("TransposeConv3d", false, {1, 2, 2, 2, 2}, {2, 2, 2, 2, 3}, {1, 3, 3, 3, 6}, {1, 1, 1}, 2), false},
      {"TransposeConv3d uint8: the kernel computes float only",
       conv("TransposeConv3d", true, {1, 2, 2, 2, 2}, {2, 2, 2, 2, 3}, {1, 3, 3, 3, 3}, {1, 1, 1}, 0), false},
      {"Conv3d uint8", conv("Conv3d", true, {1, 3, 3, 3, 4}, {2, 2, 2, 4, 4}, {1, 2, 2, 2, 4}, {1, 1, 1}, 1), true},
      {"Conv3d uint8, two groups: the kernel computes one group",
       conv("Conv3d", true, {1, 3, 3, 3, 4}, {2, 2, 2, 2, 4}, {1, 2, 2, 2, 4}, {1, 1, 1}, 2), false},
      {"TransposeConv2d uint8, two groups, int8 weights",
       conv("TransposeConv2d", true, {1, 3, 3, 2}, {2, 2, 2, 1}, {1, 4, 4, 2}, {1, 1}, 2, S8), true},
      {"TransposeConv2d uint8, two groups, 3x2 at stride [3,1]",
       conv("TransposeConv2d", true, {1, 3, 3, 4}, {3, 2, 4, 2}, {1, 9, 4, 4}, {3, 1}, 2), true},
  };
  RunOptions validateFirst;
  validateFirst.validateNodes = true;
  // With no executions, only validation and graph building run, so a rejected config never reaches
  // execute.
  validateFirst.executions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op, validateFirst);
    // Exactly one validation, for the single op, must be recorded.
    ASSERT_EQ(r.validations.size(), 1u) << r.describe();
    // The validation status must equal the status graphAddNode returned for the same config.
    EXPECT_EQ(r.validations[0].second, r.status("graphAddNode op")) << r.describe();
    // accepted states the answer both paths are expected to give.
    EXPECT_EQ(r.status("graphAddNode op") == UME_SUCCESS, c.accepted) << r.describe();
  }
}

}  // namespace
}  // namespace ume::test
