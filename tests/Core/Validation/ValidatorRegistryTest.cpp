// The registry road: common checks, built-in validator, backend validator.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Core/Validation/src/Operations/BuiltinValidatorMap.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"
#include "Core/Validation/src/Operations/ValidatorRegistryImpl.hpp"
#include "Core/Validation/support/ValidationCases.hpp"

namespace ume::test {
namespace {

using namespace ume::core;

// The op types of the built-in package.
const std::set<std::string>& builtinOpTypes() {
  // clang-format off
  static const std::set<std::string> types = {
      "ArgbToRgb", "Argmax", "Argmin", "AxisAlignedBboxTransform", "BatchPermutation", "BatchToSpace", "Batchnorm",
      "BboxTransform", "BoxWithNmsLimit", "Cast", "ChannelShuffle", "CollectRpnProposals", "Concat",
      "ConstantOfShape", "Conv1d", "Conv2d", "Conv3d", "Convert", "Correlation1D", "CropAndResize", "CumulativeSum",
      "DepthToSpace", "DepthWiseConv1d", "DepthWiseConv2d", "Dequantize", "DetectionOutput",
      "DistributeFpnProposals", "ElementWiseAbs", "ElementWiseAdd", "ElementWiseAnd", "ElementWiseAsin",
      "ElementWiseAtan", "ElementWiseBinary", "ElementWiseCeil", "ElementWiseCos", "ElementWiseDivide",
      "ElementWiseEqual", "ElementWiseExp", "ElementWiseFloor", "ElementWiseFloorDiv", "ElementWiseFmod",
      "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess", "ElementWiseLessEqual", "ElementWiseLog",
      "ElementWiseMaximum", "ElementWiseMinimum", "ElementWiseMod", "ElementWiseMultiply", "ElementWiseNeg",
      "ElementWiseNeuron", "ElementWiseNot", "ElementWiseNotEqual", "ElementWiseOr", "ElementWisePower",
      "ElementWiseRound", "ElementWiseRsqrt", "ElementWiseSelect", "ElementWiseSign", "ElementWiseSin",
      "ElementWiseSoftplus", "ElementWiseSquareRoot", "ElementWiseSquaredDifference", "ElementWiseSubtract",
      "ElementWiseUnary", "ElementWiseXor", "Elu", "ExpandDims", "ExtractGlimpse", "ExtractPatches", "FullyConnected",
      "Gather", "GatherElements", "GatherNd", "Gelu", "GenerateProposals", "GridSample", "GroupNorm", "Gru",
      "HardSwish", "HeatMapMaxKeyPoint", "If", "ImageProjectionTransform", "InstanceNorm", "L2Norm", "L2Pool2d",
      "LayerNorm", "LogSoftmax", "Lrn", "Lstm", "MaskedSoftmax", "MatMul", "Moments", "MultiClassNms",
      "NonMaxSuppression", "NonZero", "Nv12ToRgb", "Nv21ToRgb", "OneHot", "Pack", "Pad", "PoolAvg2d", "PoolAvg3d",
      "PoolMax2d", "PoolMax3d", "Prelu", "Quantize", "ReduceMax", "ReduceMean", "ReduceMin", "ReduceProd",
      "ReduceSum", "Relu", "Relu1", "Relu6", "ReluMinMax", "Reshape", "Resize", "ResizeBilinear",
      "ResizeNearestNeighbor", "RoiAlign", "RoiPooling", "ScatterElements", "ScatterNd", "Shape", "Sigmoid",
      "Softmax", "SpaceToBatch", "SpaceToDepth", "Split", "Squeeze", "StridedSlice", "Tanh", "Tile", "TopK",
      "Transpose", "TransposeConv1d", "TransposeConv2d", "TransposeConv3d", "UnPack"};
  // clang-format on
  return types;
}

// Walks every validator family's table. Each entry must name a built-in op type, appear nowhere
// earlier in this or another table, and carry a validator. The final counts then tie the families
// to createBuiltinValidatorMap.
TEST(BuiltinValidatorMapTest, HoldsOnlyBuiltinOpTypesEachFromOneFamily) {
  std::set<std::string> seen;
  for (size_t f = 0; f < kValidatorFamilyCount; ++f) {
    const ValidatorTable table = kValidatorFamilies[f].table();
    for (size_t i = 0; i < table.count; ++i) {
      SCOPED_TRACE(table.entries[i].opType);
      EXPECT_EQ(builtinOpTypes().count(table.entries[i].opType), 1u) << "not a built-in op type";
      // insert returns false for a name already seen, which is how a duplicate within or across
      // families shows up.
      EXPECT_TRUE(seen.insert(table.entries[i].opType).second) << "registered twice";
      EXPECT_NE(table.entries[i].validator, nullptr);
    }
  }
  // Each family entry is a distinct built-in op type, so as many entries as
  // built-in op types means none is left without a family.
  EXPECT_EQ(seen.size(), builtinOpTypes().size());
  // The built map has as many entries as all the families together, so building it neither drops
  // nor adds any.
  const auto map = createBuiltinValidatorMap();
  EXPECT_EQ(map->size(), seen.size());
}

// Compares names, not only sizes: the map's keys must equal the built-in set exactly, so a
// misspelt key fails here even when the counts agree.
TEST(BuiltinValidatorMapTest, HoldsExactlyTheBuiltinOpTypes) {
  const auto map = createBuiltinValidatorMap();
  std::set<std::string> names;
  for (const auto& entry : *map) names.insert(entry.first);
  EXPECT_EQ(names, builtinOpTypes());
  EXPECT_EQ(map->size(), builtinOpTypes().size());
}

TEST(BuiltinValidatorMapTest, HoldsTheElementWiseAndActivationFamilies) {
  const auto map = createBuiltinValidatorMap();
  size_t members = 0;
  for (const std::string& type : builtinOpTypes()) {
    // rfind from position 0 can only match at the start, so this is a prefix test for ElementWise.
    const bool family = type.rfind("ElementWise", 0) == 0 ||
                        std::set<std::string>{"Elu",   "Gelu",  "HardSwish",  "Prelu",   "Quantize", "Relu",
                                              "Relu1", "Relu6", "ReluMinMax", "Sigmoid", "Tanh"}
                                .count(type) == 1;
    if (!family) continue;
    ++members;
    EXPECT_NE(lookupOpFunction(*map, type), nullptr) << type;
  }
  // The built-in list holds forty ElementWise names; with the eleven others listed above that
  // makes 51.
  EXPECT_EQ(members, 51u);
}

// lookupOpFunction matches keys exactly: case and a trailing space both count, and the empty name
// finds nothing. A key stored with a null function reads the same as an absent key.
TEST(LookupOpFunctionTest, ExactNamesOnlyAndNullEntriesAreAbsent) {
  OpValidatorMap map;
  map["Relu"] = [](const Ume_OpConfig_t&) -> Ume_ErrorHandle_t { return 0; };
  map["Empty"] = nullptr;
  EXPECT_NE(lookupOpFunction(map, "Relu"), nullptr);
  EXPECT_EQ(lookupOpFunction(map, "relu"), nullptr);
  EXPECT_EQ(lookupOpFunction(map, "Relu "), nullptr);
  EXPECT_EQ(lookupOpFunction(map, "Empty"), nullptr);
  EXPECT_EQ(lookupOpFunction(map, ""), nullptr);
}

// Relu with a 1x4 float input and output, ids 1 and 2 in that order, named relu_1 so that messages
// show which config they refer to.
OpConfigBuilder reluConfig() {
  OpConfigBuilder builder("Relu", "relu_1");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {1, 4})).output(tensor(UME_DATATYPE_FLOAT_32, {1, 4}));
  return builder;
}

// Shortens the case table: returns a factory that rebuilds reluConfig and applies one mutation.
std::function<OpConfigBuilder()> relu(std::function<void(OpConfigBuilder&)> mutate) {
  return mutated(reluConfig, std::move(mutate));
}

// Each failing case expects the first error logged. The common checks look at the config's
// version, name, package name and type name, at tensor dimensions, ranks and data types, and at
// params, before Relu's own validator runs. A version-2 config is reported as missing its name.
TEST(ValidatorRegistryTest, CommonChecks) {
  // clang-format off
  expectValidationCases({
      passes("well formed", reluConfig),
      fails("version 2", relu([](OpConfigBuilder& b) { b.setVersion(2); }), "Op config missing name.\n"),
      fails("no name", relu([](OpConfigBuilder& b) { b.setName(std::nullopt); }), "Op config missing name.\n"),
      fails("no package name", relu([](OpConfigBuilder& b) { b.setPackageName(std::nullopt); }),
            "Op config relu_1 missing package name.\n"),
      fails("no type name", relu([](OpConfigBuilder& b) { b.setTypeName(std::nullopt); }),
            "Op config relu_1 missing opType.\n"),
      // The common checks skip it, so the first error is Relu's own.
      fails("NULL-typed input with null dimensions is skipped", relu([](OpConfigBuilder& b) {
              // A NULL-typed input is skipped even with rank 3 and null dimensions, yet it still
              // counts as a second input for Relu.
              b.input(tensor(UME_DATATYPE_FLOAT_32, {1, 2, 3}).withType(UME_TENSOR_TYPE_NULL));
              b.in(1).nullDimensions = true;
            }),
            "Wrong number of Inputs 2.\n"),
      fails("output with rank and null dimensions", relu([](OpConfigBuilder& b) { b.out(0).nullDimensions = true; }),
            "Tensor of id 2 has NULL dimensions.\n"),
      fails("rank 0 with dimensions", relu([](OpConfigBuilder& b) {
              // Dims {1} with the rank forced to 0 gives a rank-0 record with a non-null dimension
              // pointer, which the common check refuses.
              b.in(0).dims = {1};
              b.in(0).rankOverride = 0;
            }),
            "Tensor of id 1 has rank 0 and must have NULL dimensions.\n"),
      fails("string input", relu([](OpConfigBuilder& b) { b.in(0).dataType = UME_DATATYPE_STRING; }),
            "Tensor of id &u has invalid datatype: UME_DATATYPE_STRING.\n"),
      fails("string output", relu([](OpConfigBuilder& b) { b.out(0).dataType = UME_DATATYPE_STRING; }),
            "Tensor of id &u has invalid datatype: UME_DATATYPE_STRING.\n"),
      fails("string tensor param", relu([](OpConfigBuilder& b) {
              // withBytes gives the param a client buffer, so the only fault left is the STRING
              // data type.
              b.param(tensorParam("p", tensor(UME_DATATYPE_STRING, {1}).withBytes({1})));
            }),
            "Tensor of id &u has invalid datatype: UME_DATATYPE_STRING.\n"),
      fails("null params array", relu([](OpConfigBuilder& b) {
              // The param vector still holds one param, so the count says 1 while the array
              // pointer is null; the failure is reported at index 0.
              b.param(uint32Param("a", 1));
              b.nullParamArray();
            }),
            "Null param passed at index 0.\n"),
      fails("param without name", relu([](OpConfigBuilder& b) {
              b.param(uint32Param("a", 1)).param(uint32Param("b", 1));
              // Clearing the second param's name makes index 1 the first nameless one.
              b.paramNamed("b").name = std::nullopt;
            }),
            "Param at index 1 missing name.\n"),
      passes("scalar param needs only a name", relu([](OpConfigBuilder& b) {
               // A STRING scalar passes, so the common checks do not look at a scalar's data type.
               b.param(scalarParam("anything", UME_DATATYPE_STRING, 0));
             })),
      fails("tensor param outside a client buffer", relu([](OpConfigBuilder& b) {
              // A memory-handle tensor param gets a handle but no client buffer, and it is
              // reported as a NULL buffer just like a param with no data.
              b.param(tensorParam("weights", tensor(UME_DATATYPE_FLOAT_32, {2}).withMemType(UME_TENSORMEMTYPE_MEMHANDLE)));
            }),
            "NULL buffer provided to param weights.\n"),
      fails("tensor param without data", relu([](OpConfigBuilder& b) {
              b.param(tensorParam("weights", tensor(UME_DATATYPE_FLOAT_32, {2})));
            }),
            "NULL buffer provided to param weights.\n"),
      fails("tensor param with null dimensions", relu([](OpConfigBuilder& b) {
              // One byte of data passes the buffer check. The explicit id 77 makes the message
              // show that the param's tensor is the one being checked.
              b.param(tensorParam("weights", tensor(UME_DATATYPE_FLOAT_32, {2}).withId(77).withBytes({0})));
              b.paramNamed("weights").tensor.nullDimensions = true;
            }),
            "Tensor of id 77 has NULL dimensions.\n"),
      fails("tensor param of another version", relu([](OpConfigBuilder& b) {
              // The record is marked version 2 although its v1 fields hold a buffer. The NULL
              // buffer report shows that v1 contents of another version are ignored.
              b.param(tensorParam("weights", tensor(UME_DATATYPE_FLOAT_32, {2}).withVersion(2).withBytes({0})));
            }),
            "NULL buffer provided to param weights.\n"),
      // Counts that promise records behind a null array.
      fails("null input array", relu([](OpConfigBuilder& b) { b.nullInputArray(); }),
            "Op config was not well formed.\n"),
      fails("null output array", relu([](OpConfigBuilder& b) { b.nullOutputArray(); }),
            "Op config was not well formed.\n"),
  });
  // clang-format on
}

// A common failure logs three errors from the inside out: the tensor's own fault, then which
// output failed, then the config as a whole.
TEST(ValidatorRegistryTest, CommonFailureNamesTheTensorThenTheConfig) {
  ValidationHarness harness;
  OpConfigBuilder builder = reluConfig();
  builder.out(0).nullDimensions = true;
  EXPECT_EQ(harness.validate(builder).status, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(harness.capture().errors(), (std::vector<std::string>{"Tensor of id 2 has NULL dimensions.\n",
                                                                  "Output tensor 2 failed common validation.\n",
                                                                  "Op config was not well formed.\n"}));
}

// Type names are matched case-sensitively, and an unmatched one returns NOT_FOUND without logging
// any error.
TEST(ValidatorRegistryTest, UnknownOpTypesAreNotFoundWithoutMessage) {
  ValidationHarness harness;
  for (const char* type : {"NotAnOp", "relu", "RELU"}) {
    SCOPED_TRACE(type);
    OpConfigBuilder builder = reluConfig();
    builder.setTypeName(std::string(type));
    const ValidationOutcome outcome = harness.validate(builder);
    EXPECT_EQ(outcome.status, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
    EXPECT_TRUE(harness.capture().errors().empty());
  }
}

TEST(ValidatorRegistryTest, EntryLineGoesToTheLoggerOnly) {
  ValidationHarness harness;
  OpConfigBuilder builder = reluConfig();
  harness.validate(builder);
  ASSERT_FALSE(harness.capture().messages().empty());
  // The first message of a validation is the level-5 entry line naming the config.
  EXPECT_EQ(harness.capture().messages()[0].level, 5u);
  EXPECT_EQ(harness.capture().messages()[0].text, "Validating Op Config relu_1.\n");
  builder.setVersion(2);
  harness.validate(builder);
  // messages()[0] now holds the second run's entry line. Its (null) in place of relu_1 shows the
  // name is not read from a version-2 config.
  EXPECT_EQ(harness.capture().messages()[0].text, "Validating Op Config (null).\n");
}

// Validators with fixed results: a refusal, an unexpected code, success, and a distinctive code
// that shows when a backend result is passed through.
Ume_ErrorHandle_t refuses(const Ume_OpConfig_t&) { return UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE; }
Ume_ErrorHandle_t answersOddly(const Ume_OpConfig_t&) { return 77; }
Ume_ErrorHandle_t accepts(const Ume_OpConfig_t&) { return UME_SUCCESS; }
Ume_ErrorHandle_t backendSays1234(const Ume_OpConfig_t&) { return 1234; }

// Builds a registry body from a hand-made built-in map, including a key whose function is null.
std::unique_ptr<ValidatorRegistryImpl> registryBody() {
  auto builtin = std::make_unique<OpValidatorMap>();
  (*builtin)["Refuses"] = refuses;
  (*builtin)["Odd"] = answersOddly;
  (*builtin)["Accepts"] = accepts;
  (*builtin)["NullBuiltin"] = nullptr;
  auto impl = std::make_unique<ValidatorRegistryImpl>(std::move(builtin));
  // Refuses already fails in its built-in validator, so the backend entry under the same key is
  // not called. The error list for it holds only the built-in message.
  impl->backendValidators["Refuses"] = backendSays1234;  // never reached
  return impl;
}

TEST(ValidatorRegistryTest, ValidatorAndBackendResults) {
  auto impl = registryBody();
  // The raw pointer stays valid after ownership moves into registry, which lets the test edit
  // backendValidators directly later on.
  ValidatorRegistryImpl* body = impl.get();
  ValidatorRegistry registry(std::move(impl));
  ValidationLogCapture capture;
  // Level 5 lets every message through to the capture.
  ASSERT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 5), UME_SUCCESS);

  // Each call rebuilds the Relu config under another type name and clears the capture first, so
  // the checks after it see only that run.
  auto statusOf = [&](const char* type) {
    OpConfigBuilder builder = reluConfig();
    builder.setTypeName(std::string(type));
    capture.clear();
    return registry.validateOpConfig(builder.build());
  };
  EXPECT_EQ(statusOf("Refuses"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(capture.errors(), std::vector<std::string>{"Op specific validation failed.\n"});
  // Odd's 77 comes back as VALIDATION_FAILURE, not as 77.
  EXPECT_EQ(statusOf("Odd"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(statusOf("Accepts"), UME_SUCCESS);
  // A null built-in function means the op type is not found, even though its key exists.
  EXPECT_EQ(statusOf("NullBuiltin"), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);

  // Backend validators: its own code passes through; a null entry is not found.
  EXPECT_EQ(registry.registerOpValidator(backendSays1234, "Accepts"), UME_SUCCESS);
  // Once the built-in validator accepts, the backend validator runs and its 1234 is returned
  // unchanged, with no error logged.
  EXPECT_EQ(statusOf("Accepts"), 1234u);
  EXPECT_TRUE(capture.errors().empty());
  // Registering again under a taken name still reports success, but the status stays 1234, so the
  // earlier function is kept.
  EXPECT_EQ(registry.registerOpValidator(accepts, "Accepts"), UME_SUCCESS);  // the first entry stays
  EXPECT_EQ(statusOf("Accepts"), 1234u);
  // Nulling the entry directly shows that a null backend function turns a built-in success into
  // NOT_FOUND.
  body->backendValidators["Accepts"] = nullptr;
  EXPECT_EQ(statusOf("Accepts"), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  // Registering a null function is refused with NOT_FOUND and leaves no key behind.
  EXPECT_EQ(registry.registerOpValidator(nullptr, "Other"), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  EXPECT_EQ(body->backendValidators.count("Other"), 0u);

  EXPECT_EQ(registry.terminateLogging(), UME_SUCCESS);
}

TEST(ValidatorRegistryTest, Logging) {
  ValidatorRegistry registry;
  // Logging state on a fresh registry: terminating before any init fails, levels 0 and 6 are
  // refused while 1 is accepted, and a second init without terminating fails.
  EXPECT_EQ(registry.terminateLogging(), UME_LOG_ERROR_INITIALIZATION);
  EXPECT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 0), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 6), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 1), UME_SUCCESS);
  EXPECT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 1), UME_LOG_ERROR_INITIALIZATION);

  // A logger at level 1 sees only the errors.
  ValidationLogCapture capture;
  OpConfigBuilder builder = reluConfig();
  // The output's second dimension, 5, no longer matches the input's 4; Relu reports this after the
  // common checks pass.
  builder.out(0).dims = {1, 5};
  EXPECT_EQ(registry.validateOpConfig(builder.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  // At level 1 every captured message is an error, so the level-5 entry line is filtered out.
  for (const CapturedMessage& message : capture.messages()) EXPECT_EQ(message.level, 1u) << message.text;
  EXPECT_EQ(capture.errors(),
            (std::vector<std::string>{"Tensor 1 and 2 have mismatching dimension at index 1. 4 != 5.\n",
                                      "Op specific validation failed.\n"}));

  EXPECT_EQ(registry.terminateLogging(), UME_SUCCESS);
  // Terminating twice is not allowed: the second call fails the same way a call before any init
  // does.
  EXPECT_EQ(registry.terminateLogging(), UME_LOG_ERROR_INITIALIZATION);
  capture.clear();
  // With logging terminated, the validation still fails, but nothing reaches the capture.
  EXPECT_EQ(registry.validateOpConfig(builder.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_TRUE(capture.messages().empty());
  // After termination, the registry can be initialized again.
  EXPECT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 2), UME_SUCCESS);
  EXPECT_EQ(registry.terminateLogging(), UME_SUCCESS);
}

// Validations on different threads do not share a context: each thread's
// messages name its own operands.
TEST(ValidatorRegistryTest, ConcurrentValidationsKeepTheirOwnContext) {
  ValidatorRegistry registry;
  ASSERT_EQ(registry.initializeLogging(ValidationLogCapture::callback(), 5), UME_SUCCESS);
  // Each worker has its own capture, builder and wrong dimension. A message carrying another
  // thread's number would mean the context was shared.
  auto worker = [&registry](uint32_t wrongDim, bool* clean) {
    ValidationLogCapture capture;
    OpConfigBuilder builder = reluConfig();
    builder.out(0).dims = {1, wrongDim};
    const std::string expected =
        "Tensor 1 and 2 have mismatching dimension at index 1. 4 != " + std::to_string(wrongDim) + ".\n";
    *clean = true;
    for (int i = 0; i < 200; ++i) {
      capture.clear();
      const bool refused = registry.validateOpConfig(builder.build()) == UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
      // After each refused run, this thread's context still reports the output kind, the operand
      // that failed.
      if (!refused || capture.firstError() != expected || getValidationContext().getKind() != kKindOutput) {
        *clean = false;
      }
    }
  };
  // One flag per thread, written only by that thread and read after join, so the flags need no
  // locking.
  bool clean[4] = {};
  std::vector<std::thread> threads;
  // Threads get wrong dimensions 5 to 8, none of them equal to the input's 4.
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(worker, 5 + t, &clean[t]);
  for (std::thread& thread : threads) thread.join();
  for (bool threadClean : clean) EXPECT_TRUE(threadClean);
  EXPECT_EQ(registry.terminateLogging(), UME_SUCCESS);
}

}  // namespace
}  // namespace ume::test
