// The op config validation dispatch on the host: refusals of configs it
// cannot dispatch, the native road through the op validation library and
// the DSP check, and which op types the DSP backend validates at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Core/Validation/src/Operations/BuiltinValidatorMap.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspCheckMap.hpp"
#include "DSP/src/OpValidator.hpp"
#include "DSP/src/support/DspCheckCases.hpp"

namespace ume::dsp::test {
namespace {

using ume::test::uint32Param;

struct DispatchCase {
  std::string label;
  OpConfigBuilder config;
  Ume_ErrorHandle_t status;
  std::vector<std::string> errors;  // the error-level lines, in order
};

std::vector<std::string> errorLines() {
  std::vector<std::string> errors;
  for (const LogLine& line : LogCapture::lines())
    if (line.level == UME_LOG_LEVEL_ERROR) errors.push_back(line.text);
  return errors;
}

OpConfigBuilder relu(Ume_DataType_t dataType = UQ8) { return op("Relu", {t(dataType, {1, 4})}, {t(dataType, {1, 4})}); }

const std::string kNullNames = "UmeDsp <E> opCfg packageName or typeName is NULL\n";

TEST(OpValidatorTest, DispatchCases) {
  std::vector<DispatchCase> cases;
  cases.push_back({"an accepted native op", relu(), UME_SUCCESS, {}});
  cases.push_back({"a config of version 2",
                   [] {
                     OpConfigBuilder b = relu();
                     b.setVersion(2);
                     return b;
                   }(),
                   UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND,
                   {kNullNames}});
  cases.push_back({"no package name",
                   [] {
                     OpConfigBuilder b = relu();
                     b.setPackageName(std::nullopt);
                     return b;
                   }(),
                   UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND,
                   {kNullNames}});
  cases.push_back({"no type name",
                   [] {
                     OpConfigBuilder b = relu();
                     b.setTypeName(std::nullopt);
                     return b;
                   }(),
                   UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND,
                   {kNullNames}});
  cases.push_back({"a library op type without a DSP check",
                   op("Relu1", {t(UQ8, {1, 4})}, {t(UQ8, {1, 4})}),
                   UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND,
                   {}});
  cases.push_back({"an op type nobody knows",
                   op("Swish", {t(UQ8, {1, 4})}, {t(UQ8, {1, 4})}),
                   UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND,
                   {}});
  cases.push_back({"a checked op type off the supported list",
                   with(op("LogSoftmax", {t(UQ8, {1, 2, 3, 4})}, {t(UQ8, {1, 2, 3, 4})}), uint32Param("axis", 3)),
                   UME_SUCCESS,
                   {}});
  cases.push_back({"a native op without a name fails the library's common checks",
                   [] {
                     OpConfigBuilder b = relu();
                     b.setName(std::nullopt);
                     return b;
                   }(),
                   UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE,
                   {}});
  cases.push_back({"a native op the DSP check refuses",
                   relu(F32),
                   UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE,
                   {dataTypeMessage("Input[0]", 0x232)}});
  cases.push_back({"the package name is compared with its case",
                   [] {
                     OpConfigBuilder b = relu();
                     b.setPackageName("ORU.nexo");
                     return b;
                   }(),
                   UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE,
                   // No backend: no RPC memory for the request.
                   {"UmeDsp <E> Fail to allocate memory for opConfigFlat.\n"}});
  for (DispatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture capture(UME_LOG_LEVEL_INFO);
    EXPECT_EQ(processOpValidator().validateOpConfig(c.config.build()), c.status);
    EXPECT_EQ(errorLines(), c.errors);
  }
}

TEST(OpValidatorTest, EachRoadAnnouncesItself) {
  LogCapture capture(UME_LOG_LEVEL_INFO);
  OpConfigBuilder native = relu();
  processOpValidator().validateOpConfig(native.build());
  OpConfigBuilder foreign = relu();
  foreign.setPackageName("acme.ops");
  processOpValidator().validateOpConfig(foreign.build());
  const std::vector<std::string> texts = LogCapture::texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "UmeDsp <I> NATIVE OpValidator::validateOpConfig op:oru.nexo:Relu\n"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "UmeDsp <I> EXT OpValidator::validateOpConfig op:acme.ops:Relu\n"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "UmeDsp <I> OpPackageValidator::validateOpConfig op:acme.ops:Relu\n"),
            texts.end());
}

TEST(OpValidatorTest, RepeatedValidationsOfOneTypeAgree) {
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  OpConfigBuilder accepted = op("Tanh", {t(SQ8, {2, 2})}, {t(SQ8, {2, 2})});
  OpConfigBuilder refused = op("Tanh", {t(SQ8, {1, 1, 1, 2, 2})}, {t(SQ8, {1, 1, 1, 2, 2})});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(processOpValidator().validateOpConfig(accepted.build()), UME_SUCCESS);
    EXPECT_EQ(processOpValidator().validateOpConfig(refused.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  }
}

TEST(OpValidatorTest, TheEntryAsksForARegisteredBackend) {
  OpConfigBuilder config = relu();
  EXPECT_EQ(api::backendValidateOpConfig(0, config.build()), UME_BACKEND_ERROR_INVALID_HANDLE);
  EXPECT_EQ(api::backendValidateOpConfig(0x1234, config.build()), UME_BACKEND_ERROR_INVALID_HANDLE);
}

TEST(OpValidatorTest, IsNativeOpPackageComparesExactly) {
  const std::pair<const char*, bool> names[] = {
      {"oru.nexo", true}, {"ORU.NEXO", false}, {"oru.nexo ", false}, {"oru.nex", false}, {"", false}};
  for (const auto& [name, native] : names) {
    SCOPED_TRACE(name);
    OpConfigBuilder config = relu();
    config.setPackageName(std::string(name));
    EXPECT_EQ(isNativeOpPackage(config.build()), native);
  }
}

// The op types the DSP backend checks: each one the op validation library
// knows, and every other type the library knows is refused with 4005.
TEST(OpValidatorTest, TheCheckedOpTypes) {
  const std::vector<std::string> expected = {"ArgbToRgb",
                                             "Argmax",
                                             "Argmin",
                                             "BatchToSpace",
                                             "Batchnorm",
                                             "BoxWithNmsLimit",
                                             "Cast",
                                             "ChannelShuffle",
                                             "Concat",
                                             "Conv2d",
                                             "Conv3d",
                                             "Convert",
                                             "Correlation1D",
                                             "DepthToSpace",
                                             "DepthWiseConv2d",
                                             "Dequantize",
                                             "DetectionOutput",
                                             "ElementWiseAbs",
                                             "ElementWiseAdd",
                                             "ElementWiseBinary",
                                             "ElementWiseCeil",
                                             "ElementWiseDivide",
                                             "ElementWiseEqual",
                                             "ElementWiseExp",
                                             "ElementWiseFloor",
                                             "ElementWiseFloorDiv",
                                             "ElementWiseGreater",
                                             "ElementWiseGreaterEqual",
                                             "ElementWiseLess",
                                             "ElementWiseLessEqual",
                                             "ElementWiseLog",
                                             "ElementWiseMaximum",
                                             "ElementWiseMinimum",
                                             "ElementWiseMultiply",
                                             "ElementWiseNeg",
                                             "ElementWiseNeuron",
                                             "ElementWiseNotEqual",
                                             "ElementWisePower",
                                             "ElementWiseRound",
                                             "ElementWiseRsqrt",
                                             "ElementWiseSelect",
                                             "ElementWiseSquareRoot",
                                             "ElementWiseSquaredDifference",
                                             "ElementWiseSubtract",
                                             "ElementWiseUnary",
                                             "ElementWiseXor",
                                             "Elu",
                                             "ExtractGlimpse",
                                             "ExtractPatches",
                                             "FullyConnected",
                                             "Gather",
                                             "GatherElements",
                                             "GatherNd",
                                             "GenerateProposals",
                                             "HardSwish",
                                             "ImageProjectionTransform",
                                             "InstanceNorm",
                                             "L2Norm",
                                             "LogSoftmax",
                                             "Lrn",
                                             "Lstm",
                                             "MatMul",
                                             "Moments",
                                             "MultiClassNms",
                                             "Nv12ToRgb",
                                             "Nv21ToRgb",
                                             "Pack",
                                             "Pad",
                                             "PoolAvg2d",
                                             "PoolAvg3d",
                                             "PoolMax2d",
                                             "PoolMax3d",
                                             "Prelu",
                                             "Quantize",
                                             "ReduceMax",
                                             "ReduceMean",
                                             "ReduceMin",
                                             "ReduceSum",
                                             "Relu",
                                             "Relu6",
                                             "ReluMinMax",
                                             "Reshape",
                                             "ResizeBilinear",
                                             "ResizeNearestNeighbor",
                                             "RoiAlign",
                                             "RoiPooling",
                                             "Sigmoid",
                                             "Softmax",
                                             "SpaceToBatch",
                                             "SpaceToDepth",
                                             "Split",
                                             "Squeeze",
                                             "StridedSlice",
                                             "Tanh",
                                             "Tile",
                                             "TopK",
                                             "Transpose",
                                             "TransposeConv2d",
                                             "UnPack"};
  const std::unique_ptr<core::OpValidatorMap> checks = createDspCheckMap();
  std::vector<std::string> keys;
  for (const auto& [name, check] : *checks) {
    keys.push_back(name);
    EXPECT_NE(check, nullptr) << name;
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.size(), 99u);

  const std::unique_ptr<core::OpValidatorMap> library = core::createBuiltinValidatorMap();
  size_t unchecked = 0;
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  for (const auto& [name, validator] : *library) {
    if (checks->count(name) != 0) continue;
    ++unchecked;
    SCOPED_TRACE(name);
    OpConfigBuilder config = op(name, {t(UQ8, {1, 4})}, {t(UQ8, {1, 4})});
    EXPECT_EQ(processOpValidator().validateOpConfig(config.build()), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  }
  EXPECT_EQ(unchecked, 42u);
  for (const std::string& name : keys) EXPECT_EQ(library->count(name), 1u) << name;
  EXPECT_TRUE(LogCapture::lines().empty());
}

}  // namespace
}  // namespace ume::dsp::test
