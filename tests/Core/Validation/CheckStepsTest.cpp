// The validation context, the message printer, the shared helpers and the
// standard check steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "Core/Validation/src/Operations/CheckSteps.hpp"
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"
#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "Core/Validation/support/ValidationLogCapture.hpp"

namespace ume::test {
namespace {

using namespace ume::core;

// Verbose-level texts are the progress lines that steps log as they go.
std::vector<std::string> progressLines(const ValidationLogCapture& capture) {
  return capture.textsAtLevel(UME_LOG_LEVEL_VERBOSE);
}

// getValidationContext returns a per-thread object. A new thread sees the initial state: null
// kind, index 0, handle 0 and an empty message. Its changes do not reach the main thread's
// context.
TEST(ValidationContextTest, EachThreadHasItsOwnContext) {
  ValidationContext& mine = getValidationContext();
  mine.setKind(kKindOutput);
  mine.setIndex(7);
  mine.setLogHandle(1234);
  mine.clearMessage();
  // The message is cleared before appending, so the final check sees exactly "main".
  mine.appendMessage("main");

  std::thread other([] {
    ValidationContext& theirs = getValidationContext();
    EXPECT_EQ(theirs.getKind(), nullptr);
    EXPECT_EQ(theirs.getIndex(), 0);
    EXPECT_EQ(theirs.getLogHandle(), 0u);
    EXPECT_EQ(theirs.getMessage(), "");
    // Changes made here must stay in the second thread; the checks after join show the main
    // context unchanged.
    theirs.setKind(kKindParam);
    theirs.resetIndex();
    theirs.appendMessage("other");
  });
  other.join();

  EXPECT_EQ(mine.getKind(), kKindOutput);
  EXPECT_EQ(mine.getIndex(), 7);
  EXPECT_EQ(mine.getLogHandle(), 1234u);
  EXPECT_EQ(mine.getMessage(), "main");
  // The handle is reset, so later tests on this thread do not log through 1234.
  mine.setLogHandle(0);
}

TEST(ValidationContextTest, IndexOperations) {
  ValidationContext& context = getValidationContext();
  // resetIndex leaves -1, so the first increment yields 0; two increments give 1.
  context.resetIndex();
  EXPECT_EQ(context.getIndex(), -1);
  context.incrementIndex();
  context.incrementIndex();
  EXPECT_EQ(context.getIndex(), 1);
  context.setIndex(5);
  EXPECT_EQ(context.getIndex(), 5);
}

TEST(ValidationMessageTest, LoggerReceivesAdmittedLevelsAndContextKeepsAll) {
  ValidationLogCapture capture;
  // A second logger that admits errors and warnings only.
  uint64_t status = 1;
  // A second logger with the capture's callback but admitting WARN and above, so the progress
  // message is filtered out while errors and warnings arrive.
  const uint64_t handle = log::Logger::create(ValidationLogCapture::callback(), UME_LOG_LEVEL_WARN, &status);
  ASSERT_EQ(status, UME_SUCCESS);
  ValidationContext& context = getValidationContext();
  // Messages now go to this logger, not the capture's own handle; the handle is restored at the
  // end.
  context.setLogHandle(handle);
  context.clearMessage();

  logValidationMessage(kLevelError, "error %u.\n", 1u);
  logValidationMessage(kLevelWarning, "warning %s.\n", "two");
  logValidationMessage(kLevelProgress, "progress %d.\n", -3);

  ASSERT_EQ(capture.messages().size(), 2u);
  // Level 1 is the error and level 2 the warning, as the capture records them.
  EXPECT_EQ(capture.messages()[0].level, 1u);
  EXPECT_EQ(capture.messages()[0].text, "error 1.\n");
  EXPECT_EQ(capture.messages()[1].level, 2u);
  EXPECT_EQ(capture.messages()[1].text, "warning two.\n");
  // The context keeps every message whatever the logger admits, joined without separators.
  EXPECT_EQ(context.getMessage(), "error 1.\nwarning two.\nprogress -3.\n");

  // The logger is erased and the capture's handle restored, so later tests log as before.
  log::loggerRegistry().erase(handle);
  context.setLogHandle(capture.logHandle());
}

TEST(ValidationMessageTest, WithoutLoggerMessagesOnlyReachTheContext) {
  ValidationContext& context = getValidationContext();
  const uint64_t previous = context.getLogHandle();
  // With handle 0 no logger is called; the text still builds up in the context.
  context.setLogHandle(0);
  context.clearMessage();
  logValidationMessage(kLevelError, "lonely %s", "text");
  EXPECT_EQ(context.getMessage(), "lonely text");
  context.setLogHandle(previous);
}

// formatValidationMessage takes a va_list, so this variadic wrapper starts and ends the list
// around the call.
std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatValidationMessage(format, args);
  va_end(args);
  return text;
}

TEST(ValidationMessageTest, FormatsLongTextsCompletely) {
  const std::string longText(5000, 'x');
  // A 5000-character argument comes back whole, so formatting is not cut at a fixed buffer size.
  EXPECT_EQ(formatted("%s|%u", longText.c_str(), 42u), longText + "|42");
  EXPECT_EQ(formatted("%s", ""), "");
  // A null format gives an empty string.
  EXPECT_EQ(formatted(nullptr), "");
}

// Dimensions are joined with ", " inside brackets; an empty list gives "[]", and the largest
// 32-bit value is printed unsigned.
TEST(ValidationHelpersTest, DimensionsToString) {
  EXPECT_EQ(dimensionsToString({}), "[]");
  EXPECT_EQ(dimensionsToString({7}), "[7]");
  EXPECT_EQ(dimensionsToString({1, 224, 224, 3}), "[1, 224, 224, 3]");
  EXPECT_EQ(dimensionsToString({4294967295u}), "[4294967295]");
}

// Each code is fed as an input's data type and its expected byte size checked; codes given 0 here,
// including unknown ones, yield 0.
TEST(ValidationHelpersTest, DataTypeSizes) {
  const struct {
    uint32_t code;
    uint32_t size;
  } rows[] = {{0x008, 1}, {0x108, 1}, {0x308, 1}, {0x408, 1}, {0x508, 1}, {0x016, 2},      {0x116, 2}, {0x216, 2},
              {0x316, 2}, {0x416, 2}, {0x032, 4}, {0x132, 4}, {0x232, 4}, {0x332, 4},      {0x432, 4}, {0x064, 8},
              {0x164, 8}, {0x264, 8}, {0x304, 0}, {0x404, 0}, {0x608, 0}, {0x7FFFFFFF, 0}, {0x123, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    OpConfigBuilder builder("Any");
    builder.input(tensor(static_cast<Ume_DataType_t>(row.code), {1}));
    // SCOPED_TRACE above names the code whose row failed.
    EXPECT_EQ(getDataTypeSize(builder.build().v1.inputTensors[0]), row.size);
  }
  OpConfigBuilder builder("Any");
  // A tensor record of version 2 yields size 0 even for a known data type, since only version-1
  // records are read.
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {1}).withVersion(2));
  EXPECT_EQ(getDataTypeSize(builder.build().v1.inputTensors[0]), 0u);
}

// The nodes let a later param of a name override an earlier one.
TEST(ValidationHelpersTest, GetParamByNameTakesTheLastExactMatch) {
  OpConfigBuilder builder("Any");
  // Two params share the name "axis"; the lookup returns the second, at index 1.
  builder.param(uint32Param("axis", 1)).param(uint32Param("axis", 2)).param(uint32Param("Mode", 3));
  const Ume_OpConfig_t& config = builder.build();
  EXPECT_EQ(getParamByName(config, "axis"), &config.v1.params[1]);
  // Names match case-sensitively: "mode" does not find "Mode".
  EXPECT_EQ(getParamByName(config, "mode"), nullptr);
  EXPECT_EQ(getParamByName(config, "Mode"), &config.v1.params[2]);

  // A config of version 2 has no readable params, so the lookup returns null.
  builder.setVersion(2);
  EXPECT_EQ(getParamByName(builder.build(), "axis"), nullptr);
}

// The nodes refuse a param of the other kind wherever it stands: asked for
// one kind, the lookup returns the first param of the name of another kind
// (for the kind step to refuse), else the last of the name.
TEST(ValidationHelpersTest, GetParamByNameOfAKindReturnsAParamOfTheOtherKindFirst) {
  const ParamSpec scalar = uint32Param("axis", 1);
  const ParamSpec tensorOne = tensorParam("axis", tensor(UME_DATATYPE_UINT_32, {1}).withData(std::vector<uint32_t>{1}));
  const struct {
    const char* label;
    std::vector<ParamSpec> params;
    int asScalar, asTensor;  // the index returned; -1 for none
  } rows[] = {
      {"two scalars", {scalar, scalar}, 1, 0},
      {"two tensors", {tensorOne, tensorOne}, 0, 1},
      {"a scalar, then a tensor", {scalar, tensorOne}, 1, 0},
      {"a tensor, then a scalar", {tensorOne, scalar}, 0, 1},
      {"a scalar between other names", {uint32Param("other", 0), scalar, uint32Param("more", 0)}, 1, 1},
      {"no param of the name", {uint32Param("other", 0)}, -1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    OpConfigBuilder builder("Any");
    for (const ParamSpec& param : row.params) builder.param(param);
    const Ume_OpConfig_t& config = builder.build();
    // Maps the row's -1 to nullptr and any other index to that param's address.
    auto at = [&config](int index) { return index < 0 ? nullptr : &config.v1.params[index]; };
    // In the "a scalar between other names" row, asking for a tensor returns the scalar at index
    // 1: it is the first "axis" of the other kind.
    EXPECT_EQ(getParamByName(config, "axis", UME_PARAMTYPE_SCALAR), at(row.asScalar));
    EXPECT_EQ(getParamByName(config, "axis", UME_PARAMTYPE_TENSOR), at(row.asTensor));
  }
}

// Only the first input is a version-1 client buffer holding data. The memory handle, the version-2
// record and the record without data each give null.
TEST(ValidationHelpersTest, ClientBufferDataOnlyForVersion1ClientBuffers) {
  const uint32_t words[] = {1, 2};
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_UINT_32, {2}).withData(std::vector<uint32_t>(words, words + 2)))
      .input(tensor(UME_DATATYPE_UINT_32, {2}).withMemType(UME_TENSORMEMTYPE_MEMHANDLE))
      .input(tensor(UME_DATATYPE_UINT_32, {2}).withData(std::vector<uint32_t>(words, words + 2)).withVersion(2))
      .input(tensor(UME_DATATYPE_UINT_32, {2}));
  const Ume_OpConfig_t& config = builder.build();
  EXPECT_NE(getTensorClientBufData(config.v1.inputTensors[0]), nullptr);
  EXPECT_EQ(getTensorClientBufData(config.v1.inputTensors[1]), nullptr);
  EXPECT_EQ(getTensorClientBufData(config.v1.inputTensors[2]), nullptr);
  EXPECT_EQ(getTensorClientBufData(config.v1.inputTensors[3]), nullptr);
}

// A version-2 record reads as empty: ID 0, data type 0x7FFFFFFF, rank 0 and no dimensions. It does
// not count as null, even though its type was set to NULL.
TEST(ValidationHelpersTest, NonVersion1RecordsReadAsEmpty) {
  OpConfigBuilder builder("Relu");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {2, 3}).withId(9).withVersion(2).withType(UME_TENSOR_TYPE_NULL));
  const Ume_Tensor_t& record = builder.build().v1.inputTensors[0];
  EXPECT_EQ(tensorId(record), 0u);
  EXPECT_EQ(tensorDataType(record), 0x7FFFFFFFu);
  EXPECT_EQ(tensorRank(record), 0u);
  EXPECT_TRUE(tensorDimensions(record).empty());
  EXPECT_FALSE(isNullTensor(record));

  // A version-2 config has no type name and no inputs; inputAt returns null even for position 0.
  builder.setVersion(2);
  const Ume_OpConfig_t& config = builder.build();
  EXPECT_EQ(opTypeName(config), nullptr);
  EXPECT_EQ(numInputs(config), 0u);
  EXPECT_EQ(inputAt(config, 0), nullptr);
}

// Shorter shapes are padded on the left with 1s up to the target rank: [3, 4] to rank 4 gives [1,
// 1, 3, 4].
TEST(ValidationHelpersTest, PaddedDimensionsAlignRight) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {3, 4}));
  const Ume_Tensor_t& record = builder.build().v1.inputTensors[0];
  EXPECT_EQ(paddedDimensions(record, 4), (std::vector<uint32_t>{1, 1, 3, 4}));
  EXPECT_EQ(paddedDimensions(record, 2), (std::vector<uint32_t>{3, 4}));
}

// The value is truncated toward zero (2.7 gives 2, -2.7 gives -2), NaN gives 0, and values out of
// range, infinity included, clamp to the int32 limits.
TEST(ValidationHelpersTest, FloatsShownThroughIntegerPlaceholdersAreDefined) {
  EXPECT_EQ(floatForIntPlaceholder(2.7f), 2);
  EXPECT_EQ(floatForIntPlaceholder(-2.7f), -2);
  EXPECT_EQ(floatForIntPlaceholder(std::nanf("")), 0);
  EXPECT_EQ(floatForIntPlaceholder(1e20f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(floatForIntPlaceholder(-1e20f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(floatForIntPlaceholder(std::numeric_limits<float>::infinity()), std::numeric_limits<int32_t>::max());
}

TEST(RuleTest, ListsAndRanges) {
  // Braced values form a list of admitted values, not a range: 2 lies between 1 and 3 yet is
  // refused.
  const Rule list{1, 3};
  EXPECT_TRUE(list.admits(1));
  EXPECT_FALSE(list.admits(2));
  EXPECT_TRUE(list.admits(3));
  EXPECT_TRUE(Rule::atLeast(1).admits(4294967295u));
  EXPECT_FALSE(Rule::atLeast(1).admits(0));
  EXPECT_TRUE(Rule::between(2, 4).admits(4));
  EXPECT_FALSE(Rule::between(2, 4).admits(5));
  EXPECT_TRUE(Rule::exactly(0).admits(0));
  // between(1, 0) has its lower bound above its upper, so it admits nothing.
  EXPECT_FALSE(Rule::between(1, 0).admits(0));  // an empty range
  EXPECT_TRUE(isOneOf(0x508, {0x232, 0x508}));
  EXPECT_FALSE(isOneOf(0x216, {0x232, 0x508}));
}

// Steps driven directly, with the messages they log.
class CheckStepTest : public ::testing::Test {
protected:
  // Each test gets a fresh capture, so its progress, warnings and errors hold only what that
  // test's steps logged.
  ValidationLogCapture capture;
};

TEST_F(CheckStepTest, OpTypeIsExactAndCaseSensitive) {
  OpConfigBuilder builder("relu");
  // The progress line is logged before the comparison, so it shows up even when the check fails.
  EXPECT_FALSE(checkOpType(builder.build(), "Relu"));
  EXPECT_EQ(progressLines(capture), std::vector<std::string>{"Validating Op Type relu == Relu.\n"});
  EXPECT_EQ(capture.errors(), std::vector<std::string>{"Incorrect Op Type relu. Expected Relu.\n"});
  // Cleared so the check after the type name is fixed sees only messages from the second call.
  capture.clear();
  builder.setTypeName(std::string("Relu"));
  EXPECT_TRUE(checkOpType(builder.build(), "Relu"));
  EXPECT_TRUE(capture.errors().empty());
}

TEST_F(CheckStepTest, OpTypeOfAConfigWithoutTypeNameFails) {
  OpConfigBuilder builder("Relu");
  builder.setTypeName(std::nullopt);
  EXPECT_FALSE(checkOpType(builder.build(), "Relu"));
  // A missing type name is printed as "(null)" in the error.
  EXPECT_EQ(capture.firstError(), "Incorrect Op Type (null). Expected Relu.\n");
}

TEST_F(CheckStepTest, PhaseStartAndCountMessages) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {1})).param(uint32Param("a", 1)).param(uint32Param("b", 1));
  const Ume_OpConfig_t& config = builder.build();
  // beginPhase logs the phase heading and leaves the index at -1, so the first operand taken
  // becomes index 0.
  beginPhase(kKindInput);
  EXPECT_EQ(getValidationContext().getIndex(), -1);
  // checkCount counts the operands of the current phase: one input against {2, 3}, two params
  // against {0}, and no outputs against at least 1.
  EXPECT_FALSE(checkCount(config, {2, 3}));
  beginPhase(kKindParam);
  EXPECT_FALSE(checkCount(config, {0}));
  beginPhase(kKindOutput);
  EXPECT_FALSE(checkCount(config, Rule::atLeast(1)));
  EXPECT_EQ(progressLines(capture),
            (std::vector<std::string>{"Validating Inputs.\n", "Validating Params.\n", "Validating Outputs.\n"}));
  EXPECT_EQ(capture.errors(),
            (std::vector<std::string>{"Wrong number of Inputs 1.\n", "Wrong number of Parameters 2.\n",
                                      "Wrong number of Outputs 0.\n"}));
}

// Each operand taken with nextInput raises the index and logs its ID. An input that is absent,
// NULL-typed or past the count takes no index. Position 2 is therefore logged as Input[1] with ID
// 3.
TEST_F(CheckStepTest, AbsentOptionalInputDoesNotTakeAnIndex) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {1}))
      .input(tensor(UME_DATATYPE_FLOAT_32, {1}).withType(UME_TENSOR_TYPE_NULL))
      .input(tensor(UME_DATATYPE_FLOAT_32, {1}));
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindInput);
  ASSERT_NE(nextInput(config, 0), nullptr);
  EXPECT_EQ(optionalInputAt(config, 1), nullptr);
  EXPECT_EQ(optionalInputAt(config, 3), nullptr);  // past the count
  ASSERT_NE(nextInput(config, 2), nullptr);
  EXPECT_EQ(progressLines(capture), (std::vector<std::string>{"Validating Inputs.\n", "Validating Input[0] of ID 1.\n",
                                                              "Validating Input[1] of ID 3.\n"}));
}

// getParamByName takes no index, so after the unfound "second" the param "third" becomes Param[1].
// The datatype error uses that current index.
TEST_F(CheckStepTest, AbsentOptionalParamDoesNotTakeAnIndex) {
  OpConfigBuilder builder("Any");
  builder.param(uint32Param("first", 1)).param(uint32Param("third", 3));
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindParam);
  ASSERT_NE(nextParam(config, "first", UME_PARAMTYPE_SCALAR), nullptr);
  EXPECT_EQ(getParamByName(config, "second"), nullptr);
  const Ume_Param_t* third = nextParam(config, "third", UME_PARAMTYPE_SCALAR);
  ASSERT_NE(third, nullptr);
  EXPECT_FALSE(checkDatatype(*third, {UME_DATATYPE_INT_32}));
  EXPECT_EQ(progressLines(capture), (std::vector<std::string>{"Validating Params.\n", "Validating Param[0]: first.\n",
                                                              "Validating Param[1]: third.\n"}));
  EXPECT_EQ(capture.firstError(), "Param[1] has incorrect Datatype 0x132.\n");
}

TEST_F(CheckStepTest, MissingMandatoryOperands) {
  OpConfigBuilder builder("Any");
  // Two records exist but the count says 1, so the second record lies past the count.
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {1})).input(tensor(UME_DATATYPE_FLOAT_32, {1})).setInputCount(1);
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindInput);
  // Position 1 lies past the count of 1: it reads as absent, not as the record behind it.
  EXPECT_EQ(nextInput(config, 1), nullptr);
  // The index in the message counts the mandatory operands taken in this phase, 0 here, not the
  // position asked for.
  EXPECT_EQ(capture.firstError(), "Received NULL for mandatory Input at index 0.\n");

  capture.clear();
  OpConfigBuilder nullArray("Any");
  // The config claims one output but its output array is null, so taking it fails.
  nullArray.output(tensor(UME_DATATYPE_FLOAT_32, {1})).nullOutputArray();
  beginPhase(kKindOutput);
  EXPECT_EQ(nextOutput(nullArray.build(), 0), nullptr);
  EXPECT_EQ(capture.firstError(), "Received NULL for mandatory Output at index 0.\n");

  capture.clear();
  beginPhase(kKindParam);
  // A mandatory param that no name matches gives the same message form, with "Param".
  EXPECT_EQ(nextParam(config, "axis", UME_PARAMTYPE_SCALAR), nullptr);
  EXPECT_EQ(capture.firstError(), "Received NULL for mandatory Param at index 0.\n");
}

TEST_F(CheckStepTest, NullTypedMandatoryTensor) {
  OpConfigBuilder builder("Any");
  builder.output(tensor(UME_DATATYPE_FLOAT_32, {1}).withId(42).withType(UME_TENSOR_TYPE_NULL));
  beginPhase(kKindOutput);
  // A NULL-typed mandatory tensor gets its own message, naming the position and the ID.
  EXPECT_EQ(nextOutput(builder.build(), 0), nullptr);
  EXPECT_EQ(capture.firstError(), "Output[0] of ID 42 was NULL but is mandatory.\n");
}

TEST_F(CheckStepTest, ParamKindAndNullTensorParam) {
  OpConfigBuilder builder("Any");
  builder.param(uint32Param("scalar", 1))
      .param(tensorParam("tensor", tensor(UME_DATATYPE_UINT_32, {1}).withType(UME_TENSOR_TYPE_NULL)))
      .param(scalarParam("odd", UME_DATATYPE_UINT_32, 0));
  // An unknown param type code: the scalar check refuses it and prints the code in hex.
  builder.paramNamed("odd").paramType = 0x7FFFFFFF;
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindParam);
  const Ume_Param_t* scalar = nextParam(config, "scalar", UME_PARAMTYPE_SCALAR);
  EXPECT_TRUE(checkParamIsScalar(*scalar));
  // Only the scalar check refusal logs; the successful checks above it log no error.
  EXPECT_FALSE(checkParamIsTensor(*scalar));
  const Ume_Param_t* tensorOne = nextParam(config, "tensor", UME_PARAMTYPE_TENSOR);
  EXPECT_TRUE(checkParamIsTensor(*tensorOne));
  const Ume_Param_t* odd = nextParam(config, "odd", UME_PARAMTYPE_SCALAR);
  EXPECT_FALSE(checkParamIsScalar(*odd));
  // Three params have been taken (0, 1, 2), so the NULL-typed tensor param is reported by the
  // current index, 2.
  EXPECT_FALSE(checkParamPresent(*tensorOne));  // shows the current index, 2
  EXPECT_EQ(capture.errors(), (std::vector<std::string>{"Param scalar expected to be tensor but is of type 0x0.\n",
                                                        "Param odd expected to be scalar but is of type 0x7fffffff.\n",
                                                        "Param 2 is null but is mandatory.\n"}));
}

TEST_F(CheckStepTest, DatatypeRankAndValueMessages) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_16, {2, 2})).input(tensor(UME_DATATYPE_FLOAT_32, {2}).withVersion(2));
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindInput);
  const Ume_Tensor_t* first = nextInput(config, 0);
  // A data type outside the list only warns; no error is recorded.
  warnDatatype(*first, {UME_DATATYPE_FLOAT_32});
  EXPECT_TRUE(capture.errors().empty());
  // Rank 2 is not in the list {1, 3}.
  EXPECT_FALSE(checkRank(*first, {1, 3}));
  const Ume_Tensor_t* second = nextInput(config, 1);
  // The version-2 record reads as data type 0x7FFFFFFF and rank 0, which gives the two errors for
  // Input[1].
  EXPECT_FALSE(checkDatatype(*second, {UME_DATATYPE_FLOAT_32}));
  EXPECT_FALSE(checkRank(*second, Rule::atLeast(1)));
  // 0xFFFFFFFF is printed as signed, giving "Value -1"; the error uses the current input index, 1.
  EXPECT_FALSE(checkValue(0xFFFFFFFFu, Rule::between(0, 8)));
  EXPECT_EQ(capture.warnings(), std::vector<std::string>{"Input[0] has Datatype 0x216.\n"});
  EXPECT_EQ(capture.errors(), (std::vector<std::string>{
                                  "Input[0] has incorrect Rank 2.\n", "Input[1] has incorrect Datatype 0x7fffffff.\n",
                                  "Input[1] has incorrect Rank 0.\n", "Input[1] has incorrect Value -1.\n"}));
  // The version-2 record's ID reads as 0 in the progress line.
  EXPECT_EQ(progressLines(capture)[2], "Validating Input[1] of ID 0.\n");
}

TEST_F(CheckStepTest, SameDatatypeRankAndShape) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {2, 3}))
      .input(tensor(UME_DATATYPE_FLOAT_16, {2, 3}))
      .input(tensor(UME_DATATYPE_FLOAT_32, {2}))
      .input(tensor(UME_DATATYPE_FLOAT_32, {2, 4}));
  const Ume_Tensor_t* t = builder.build().v1.inputTensors;
  // Comparing a tensor with itself logs a Shape line and then a Rank line, so the shape check
  // compares ranks before dimensions.
  EXPECT_TRUE(checkSameShape(t[0], t[0]));
  EXPECT_FALSE(checkSameDatatype(t[0], t[1]));
  // A rank mismatch stops the shape check before any dimension is compared.
  EXPECT_FALSE(checkSameShape(t[0], t[2]));
  // For [2, 3] against [2, 4], the first differing dimension is index 1; the messages name tensors
  // by ID.
  EXPECT_FALSE(checkSameShape(t[0], t[3]));
  EXPECT_EQ(capture.errors(),
            (std::vector<std::string>{"Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n",
                                      "Tensor 1 and 3 have mismatching rank. 2 != 1",
                                      "Tensor 1 and 4 have mismatching dimension at index 1. 3 != 4.\n"}));
  const std::vector<std::string> progress = progressLines(capture);
  EXPECT_EQ(progress[0], "Validating tensor 1 and 1 have the same Shape.\n");
  EXPECT_EQ(progress[1], "Validating tensor 1 and 1 have the same Rank.\n");
  EXPECT_EQ(progress[2], "Validating tensor 1 and 2 have the same Datatype.\n");
}

TEST_F(CheckStepTest, FoundParams) {
  OpConfigBuilder builder("Any");
  builder.param(uint32Param("a", 1)).param(uint32Param("a", 2));
  // checkFoundParams compares the number of params the validator recognized with the config's
  // param count, here 2.
  EXPECT_FALSE(checkFoundParams(builder.build(), 1));
  EXPECT_TRUE(checkFoundParams(builder.build(), 2));
  EXPECT_EQ(capture.firstError(), "Found incorrect number of found Parameters. Found 1 expected 2.\n");
}

TEST_F(CheckStepTest, ParamDataIsReadWithinTheBuffer) {
  OpConfigBuilder builder("Any");
  builder.param(tensorParam("short", tensor(UME_DATATYPE_UINT_32, {3}).withData(std::vector<uint32_t>{1, 2})))
      .param(tensorParam("exact", tensor(UME_DATATYPE_UINT_32, {3}).withData(std::vector<uint32_t>{1, 2, 3})))
      .param(tensorParam("claims",
                         tensor(UME_DATATYPE_UINT_32, {3}).withData(std::vector<uint32_t>{1, 2, 3}).withDataSize(4)))
      .param(tensorParam("handle", tensor(UME_DATATYPE_UINT_32, {3}).withMemType(UME_TENSORMEMTYPE_MEMHANDLE)));
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindParam);
  // checkParamData returns the client buffer only if it holds at least the requested bytes. 8
  // bytes given against 12 needed is refused, at Param[0].
  EXPECT_EQ(checkParamData(nextParam(config, "short", UME_PARAMTYPE_TENSOR)->tensorParam, 12), nullptr);
  const uint8_t* exact = checkParamData(nextParam(config, "exact", UME_PARAMTYPE_TENSOR)->tensorParam, 12);
  ASSERT_NE(exact, nullptr);
  // Word 2 of the exact buffer is its third entry, 3.
  EXPECT_EQ(loadWord(exact, 2), 3u);
  // A data size set to 4 below the 8 requested is refused although the buffer was filled with 12
  // bytes, so the recorded size is what counts.
  EXPECT_EQ(checkParamData(nextParam(config, "claims", UME_PARAMTYPE_TENSOR)->tensorParam, 8), nullptr);
  // A memory handle has no client data to read; as the fourth param taken it is reported at index
  // 3.
  EXPECT_EQ(checkParamData(nextParam(config, "handle", UME_PARAMTYPE_TENSOR)->tensorParam, 4), nullptr);
  EXPECT_EQ(capture.errors(), (std::vector<std::string>{"Received NULL for mandatory Param at index 0.\n",
                                                        "Received NULL for mandatory Param at index 2.\n",
                                                        "Received NULL for mandatory Param at index 3.\n"}));
}

TEST_F(CheckStepTest, OptionalOperandDataIsSkippedWhenAbsentAndBoundedWhenPresent) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_UINT_32, {2}))
      .input(tensor(UME_DATATYPE_UINT_32, {2}).withData(std::vector<uint32_t>{5}))
      .input(tensor(UME_DATATYPE_UINT_32, {2}).withData(std::vector<uint32_t>{5, 6}));
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindInput);
  // A non-null start value shows that an input with no data sets the pointer to null.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(&config);
  // With no data the optional operand reads as absent and the step succeeds.
  EXPECT_TRUE(readOptionalOperandData(*nextInput(config, 0), 8, &data));
  EXPECT_EQ(data, nullptr);
  // One 4-byte word against 8 needed is refused, reported at Input[1].
  EXPECT_FALSE(readOptionalOperandData(*nextInput(config, 1), 8, &data));
  EXPECT_TRUE(readOptionalOperandData(*nextInput(config, 2), 8, &data));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(loadWord(data, 1), 6u);
  EXPECT_EQ(capture.errors(), std::vector<std::string>{"Received NULL for mandatory Input at index 1.\n"});
}

// Words start at an odd byte offset. The bytes 01 00 00 00 read as 1, so words are read
// little-endian and need no alignment.
TEST_F(CheckStepTest, LoadWordReadsUnalignedData) {
  const uint8_t bytes[] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(loadWord(bytes + 1, 0), 1u);
  EXPECT_EQ(loadWord(bytes + 1, 1), 2u);
}

TEST_F(CheckStepTest, RankStepForACountTheValidatorChecked) {
  beginPhase(kKindParam);
  getValidationContext().setIndex(1);
  // This overload passes on true. On false it reports the given rank with the current index,
  // Param[1].
  EXPECT_TRUE(checkRank(true, 7));
  EXPECT_FALSE(checkRank(false, 5));
  EXPECT_EQ(capture.errors(), std::vector<std::string>{"Param[1] has incorrect Rank 5.\n"});
}

TEST_F(CheckStepTest, InputPhaseOpenings) {
  struct Case {
    const char* label;
    std::vector<std::vector<uint32_t>> inputs;
    Rule count;
    Rule rank;
    bool passes;
    std::string firstError;
  };
  const Case cases[] = {
      {"count and default rank", {{2, 3}, {3}}, {2}, Rule::atLeast(1), true, ""},
      {"count refused", {{2, 3}}, {2, 3}, Rule::atLeast(1), false, "Wrong number of Inputs 1.\n"},
      {"rank 0 refused by default", {{}}, {1}, Rule::atLeast(1), false, "Input[0] has incorrect Rank 0.\n"},
      {"rank rule given", {{1, 2, 2, 3}}, {1}, {4}, true, ""},
      {"rank rule refused", {{2, 3}}, {1}, {4}, false, "Input[0] has incorrect Rank 2.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    capture.clear();
    OpConfigBuilder builder("Any");
    for (const std::vector<uint32_t>& dims : c.inputs) builder.input(tensor(UME_DATATYPE_FLOAT_32, dims));
    // firstInput opens the Inputs phase, checks the input count, then in[0]'s rank. The rules
    // passed here admit at least rank 1 or exactly rank 4.
    const Ume_Tensor_t* in0 = firstInput(builder.build(), c.count, c.rank);
    EXPECT_EQ(in0 != nullptr, c.passes);
    EXPECT_EQ(capture.firstError(), c.firstError);
    // Every row logs the phase heading first, whether it passes or not.
    EXPECT_EQ(progressLines(capture).front(), "Validating Inputs.\n");
  }
}

TEST_F(CheckStepTest, WarnedInputWarnsThenChecksTheRank) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_16, {2})).input(tensor(UME_DATATYPE_INT_32, {}));
  const Ume_OpConfig_t& config = builder.build();
  beginPhase(kKindInput);
  // FLOAT_16 is in the list, so the input is taken without a warning.
  EXPECT_NE(nextWarnedInput(config, 0, {UME_DATATYPE_FLOAT_32, UME_DATATYPE_FLOAT_16}), nullptr);
  // The data type only warns; the rank-0 input is then refused by the rank check, so null is
  // returned after a warning and an error.
  EXPECT_EQ(nextWarnedInput(config, 1, {UME_DATATYPE_BOOL_8}), nullptr);
  EXPECT_EQ(capture.warnings(), std::vector<std::string>{"Input[1] has Datatype 0x32.\n"});
  EXPECT_EQ(capture.errors(), std::vector<std::string>{"Input[1] has incorrect Rank 0.\n"});
}

TEST_F(CheckStepTest, NoParamsAndSingleOutputPhases) {
  OpConfigBuilder builder("Any");
  builder.param(uint32Param("a", 1))
      .output(tensor(UME_DATATYPE_FLOAT_32, {2}))
      .output(tensor(UME_DATATYPE_FLOAT_32, {2}));
  // checkNoParams opens the Params phase and refuses any param; singleOutput opens Outputs and
  // needs exactly one.
  EXPECT_FALSE(checkNoParams(builder.build()));
  EXPECT_EQ(singleOutput(builder.build()), nullptr);
  // With the param and the second output gone, both pass, and singleOutput logs the output taken
  // with its ID.
  builder.removeParam("a").removeOutput(1);
  EXPECT_TRUE(checkNoParams(builder.build()));
  EXPECT_NE(singleOutput(builder.build()), nullptr);
  EXPECT_EQ(capture.errors(),
            (std::vector<std::string>{"Wrong number of Parameters 1.\n", "Wrong number of Outputs 2.\n"}));
  EXPECT_EQ(progressLines(capture),
            (std::vector<std::string>{"Validating Params.\n", "Validating Outputs.\n", "Validating Params.\n",
                                      "Validating Outputs.\n", "Validating Output[0] of ID 1.\n"}));
}

TEST_F(CheckStepTest, OutputLikeInputNamesTheChosenTensorFirst) {
  OpConfigBuilder builder("Any");
  builder.input(tensor(UME_DATATYPE_FLOAT_32, {2, 3})).output(tensor(UME_DATATYPE_FLOAT_16, {2, 3}));
  const Ume_OpConfig_t& config = builder.build();
  const Ume_Tensor_t& in0 = config.v1.inputTensors[0];
  // The data type is compared first; NamedFirst picks whether the input's ID or the output's leads
  // the message.
  EXPECT_FALSE(checkOutputLikeInput(config, in0, NamedFirst::Input));
  EXPECT_FALSE(checkOutputLikeInput(config, in0, NamedFirst::Output));
  // Once the data types match, only the shape differs, and the first mismatch is at dimension 0.
  builder.out(0).withDataType(UME_DATATYPE_FLOAT_32).withDims({3, 2});
  const Ume_OpConfig_t& reshaped = builder.build();
  EXPECT_FALSE(checkOutputLikeInput(reshaped, reshaped.v1.inputTensors[0], NamedFirst::Output));
  EXPECT_EQ(capture.errors(),
            (std::vector<std::string>{"Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n",
                                      "Tensor 2 and 1 have mismatching datatypes. 0x216 != 0x232.\n",
                                      "Tensor 2 and 1 have mismatching dimension at index 0. 3 != 2.\n"}));
}

TEST_F(CheckStepTest, ExpectedDimensionsAreComparedAsFarAsBothReach) {
  OpConfigBuilder builder("Any");
  builder.output(tensor(UME_DATATYPE_FLOAT_32, {1, 4, 4}));
  const Ume_Tensor_t& out0 = builder.build().v1.outputTensors[0];
  const char* format = "Dimension %u: expected %u, got %u.\n";
  // Only as many dimensions as both lists have are compared. {1, 4} and {1, 4, 4, 9} pass against
  // [1, 4, 4].
  EXPECT_TRUE(checkExpectedDimensions(out0, {1, 4}, format));
  EXPECT_TRUE(checkExpectedDimensions(out0, {1, 4, 4, 9}, format));
  // The format gets the index, the expected value and the actual value: index 2, 5 expected, 4
  // found.
  EXPECT_FALSE(checkExpectedDimensions(out0, {1, 4, 5}, format));
  EXPECT_EQ(capture.errors(), std::vector<std::string>{"Dimension 2: expected 5, got 4.\n"});
}

TEST_F(CheckStepTest, OptionalVectorInput) {
  struct Case {
    const char* label;
    std::vector<uint32_t> biasDims;  // empty: no bias given
    bool nullTyped;
    bool mayBeOne;
    bool passes;
    std::string firstError;
  };
  const Case cases[] = {
      {"absent", {}, false, false, true, ""},
      {"of type NULL", {7}, true, false, true, ""},
      {"matching", {6}, false, false, true, ""},
      {"one where allowed", {1}, false, true, true, ""},
      {"one where not allowed", {1}, false, false, false, "Bias 1 against 6.\n"},
      {"rank 2", {6, 1}, false, false, false, "Input[0] has incorrect Rank 2.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    capture.clear();
    OpConfigBuilder builder("Any");
    builder.input(tensor(UME_DATATYPE_FLOAT_32, {2})).input(tensor(UME_DATATYPE_FLOAT_32, {2}));
    // An empty biasDims means no third input; otherwise the third input is added, NULL-typed or
    // not.
    if (!c.biasDims.empty()) {
      builder.input(tensor(UME_DATATYPE_FLOAT_32, c.biasDims)
                        .withType(c.nullTyped ? UME_TENSOR_TYPE_NULL : UME_TENSOR_TYPE_NATIVE));
    }
    beginPhase(kKindInput);
    // Input position 2 must be absent, NULL-typed, or of rank 1 with length 6, or length 1 where
    // mayBeOne allows it. The format gets the actual and the expected length.
    EXPECT_EQ(checkOptionalVectorInput(builder.build(), 2, 6, c.mayBeOne, "Bias %u against %u.\n"), c.passes);
    EXPECT_EQ(capture.firstError(), c.firstError);
  }
}

TEST_F(CheckStepTest, AxesAreBelowTheRankAndDistinct) {
  beginPhase(kKindParam);
  getValidationContext().setIndex(0);
  // Every entry must be below the rank and none may repeat; an empty list passes.
  EXPECT_TRUE(checkDistinctAxes({}, 3));
  EXPECT_TRUE(checkDistinctAxes({2, 0, 1}, 3));
  EXPECT_FALSE(checkDistinctAxes({0, 3}, 3));
  // The duplicate message gives the later index first: the 1 at index 2 repeats the 1 at index 0.
  EXPECT_FALSE(checkDistinctAxes({1, 2, 1}, 3));
  EXPECT_EQ(capture.errors(), (std::vector<std::string>{"Param[0] has incorrect Value 3.\n",
                                                        "Duplicate value in axes 1 at indices 2 and 0.\n"}));
}

TEST_F(CheckStepTest, PadAmountShapePerSpatialRank) {
  struct Case {
    const char* label;
    uint32_t spatialDims;
    std::vector<uint32_t> dims;
    std::vector<uint32_t> values;
    std::string firstError;
  };
  const Case cases[] = {
      {"1-D [2]", 1, {2}, {3, 4}, ""},
      {"2-D [2, 2]", 2, {2, 2}, {1, 2, 3, 4}, ""},
      {"1-D given [1, 2]", 1, {1, 2}, {3, 4}, "Param[0] has incorrect Rank 2.\n"},
      {"2-D of three rows",
       2,
       {3, 2},
       {1, 2, 3, 4, 5, 6},
       "Incorrect Pad Amount dimension at index 0. Expected 2 but got 3.\n"},
      {"3-D of three columns",
       3,
       {3, 3},
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"},
      {"buffer too short", 2, {2, 2}, {1, 2, 3}, "Received NULL for mandatory Param at index 0.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    capture.clear();
    OpConfigBuilder builder("Any");
    // The pad amount is a U32 tensor param built from the row's dims and values.
    builder.param(tensorParam("pad_amount", words(c.dims, c.values)));
    beginPhase(kKindParam);
    // Both arrays start at zero and hold up to kMaxSpatialDims entries; only the first spatialDims
    // are filled.
    uint32_t before[kMaxSpatialDims] = {};
    uint32_t after[kMaxSpatialDims] = {};
    // One spatial dimension takes a rank-1 [2] tensor. More spatial dimensions take [spatialDims,
    // 2], with the first dimension checked before the second. A buffer shorter than the dims reads
    // as a missing param.
    EXPECT_EQ(readPadAmount(builder.build(), c.spatialDims, before, after), c.firstError.empty());
    EXPECT_EQ(capture.firstError(), c.firstError);
    if (c.firstError.empty()) {
      for (uint32_t j = 0; j < c.spatialDims; ++j) {
        // Values are read in pairs: for spatial dimension j, values[2j] is the amount before and
        // values[2j + 1] the amount after.
        EXPECT_EQ(before[j], c.values[2 * j]);
        EXPECT_EQ(after[j], c.values[2 * j + 1]);
      }
    }
  }
}

}  // namespace
}  // namespace ume::test
