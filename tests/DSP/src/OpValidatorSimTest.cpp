// Validation of op-package ops on the simulated signal processor: the
// request as the skeleton received it, the package's verdict handed on,
// every failure of the call refusing the op, and the shared memory of the
// request always given back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <string>
#include <vector>

#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"

namespace ume::dsp {
namespace {

using test::Bytes;
using test::libraryDirectory;
using test::readSimLog;
using test::SharedLog;
using test::socOf26;

// The request tag of op-config validation: the request log entry is checked against it, and the
// fault rules match on it.
constexpr uint32_t kOpConfigTag = 30;
// The scripted verdicts are keyed on this package name, and the error messages name it.
const char* const kPackage = "acme.ops";

using ume::test::OpConfigBuilder;

// One op "swish_1" of a package with an input and an output of [1, 4].
OpConfigBuilder packageOp(const std::string& typeName, const std::string& package = kPackage) {
  // Input and output share type, shape [1, 4] and scale 0.5 with offset 0, and differ only in
  // tensor kind; the op is always named "swish_1", which is why the logged errors read
  // "swish_1(<type>)".
  ume::test::TensorSpec in = ume::test::tensor(UQ8, {1, 4}).withType(UME_TENSOR_TYPE_APP_WRITE);
  Ume_QuantizeParams_t quantization{};
  quantization.encodingDefinition = UME_DEFINITION_DEFINED;
  quantization.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  quantization.scaleOffsetEncoding = {0.5f, 0};
  in.quantizeParams = quantization;
  ume::test::TensorSpec out = in;
  out.type = UME_TENSOR_TYPE_APP_READ;
  OpConfigBuilder builder(typeName, "swish_1", package);
  builder.input(in).output(out);
  return builder;
}

// A rule that matches requests by tag; because it uses ASSERT inside a helper, a failed add
// returns only from this helper, not from the calling test.
void faultOnTag(uint32_t tag, DspSim_FaultAction_t action, uint32_t status = 0) {
  DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, tag, action, status, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
}

class OpValidatorSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The simulator is reset here and again in TearDown, so neither scripted verdicts nor fault
    // rules carry over between cases.
    DspSim_reset();
    // The cases read what reached the simulator from its request log.
    DspSim_setRecording(1);
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
    setLibraryDirectorySource(&libraryDirectory);
    setDspSocSource(&socOf26);
    SharedLog::instance().clear();
    // Logging is captured at INFO so the failure cases can look up the backend's error messages
    // with contains().
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
    ASSERT_EQ(api::backendCreate(0, nullptr, &m_backend), UME_SUCCESS);
    // The package is registered so that ops of it go to the skeleton for validation, while ops of
    // other packages, such as the native ones, stay on the host.
    ASSERT_EQ(api::backendRegisterOpPackage(m_backend, "/pkg/libAcmeOps.so", "AcmeOpsProvider", nullptr), UME_SUCCESS);
  }
  void TearDown() override {
    // A crashed domain may refuse the terminate record; the backend goes all the same.
    if (findBackend(m_backend)) api::backendFree(m_backend);
    EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "no shared buffer outstanding";
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
    DspSim_setRecording(0);
  }

  // Compares the count of outstanding shared buffers before and after the call, so every case
  // through here checks that the request's memory was given back, whatever the verdict.
  Ume_ErrorHandle_t validate(OpConfigBuilder& builder) {
    const uint32_t buffers = DspSim_getOutstandingBuffers();
    const Ume_ErrorHandle_t result = api::backendValidateOpConfig(m_backend, builder.build());
    EXPECT_EQ(DspSim_getOutstandingBuffers(), buffers) << "the request's buffers are given back";
    EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
    return result;
  }

  Ume_BackendHandle_t m_backend = 0;
};

TEST_F(OpValidatorSimTest, ThePackageVerdictIsHandedOn) {
  ASSERT_EQ(DspSim_scriptVerdict(kPackage, "Swish", 0), 0);
  ASSERT_EQ(DspSim_scriptVerdict(kPackage, "Mish", UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND), 0);
  ASSERT_EQ(DspSim_scriptVerdict(kPackage, "Gelu", 0x12345), 0);
  // Each scripted verdict, including a word with no named code, comes back from validation
  // unchanged.
  const std::pair<const char*, Ume_ErrorHandle_t> verdicts[] = {
      {"Swish", UME_SUCCESS}, {"Mish", UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND}, {"Gelu", 0x12345}};
  for (const auto& [typeName, verdict] : verdicts) {
    SCOPED_TRACE(typeName);
    OpConfigBuilder config = packageOp(typeName);
    EXPECT_EQ(validate(config), verdict);
  }
}

TEST_F(OpValidatorSimTest, TheRequestAsTheSkeletonGotIt) {
  ASSERT_EQ(DspSim_scriptVerdict(kPackage, "Swish", 0), 0);
  OpConfigBuilder config = packageOp("Swish");
  ASSERT_EQ(validate(config), UME_SUCCESS);
  // The newest log entry is the request that this validation sent.
  const uint32_t last = DspSim_getLogCount() - 1;
  DspSim_LogEntry_t entry{};
  ASSERT_EQ(DspSim_getLogEntry(last, &entry), 0);
  EXPECT_EQ(entry.tag, kOpConfigTag);
  // The request buffer is padded to a multiple of 8, there is no in-out buffer, and the reply
  // buffer is 16 bytes.
  EXPECT_EQ(entry.sizes[0] % 8, 0u);
  EXPECT_EQ(entry.sizes[1], 0u) << "no in-out buffer";
  EXPECT_EQ(entry.sizes[2], 16u);
  // The reply as the host prepared it: the header and the verdict word
  // preset to a refusal, so a verdict the skeleton never wrote refuses.
  Bytes reply(16);
  DspSim_getLogBytes(last, DSPSIM_BUFFER_OUTPUT, reply.data(), 16);
  EXPECT_EQ(reply, (Bytes{16, 0, 0, 0, 17, 0, 0, 0, 0x26, 0x0C, 0, 0, 0, 0, 0, 0}));
}

// A package op's config holding words outside their enums: each is read as
// the word stored. A tensor that cannot be described refuses the op before
// the skeleton is asked; a static input travels as its description, its
// quantization words taken as no record.
TEST_F(OpValidatorSimTest, ForeignEnumWordsAreReadAsStored) {
  ASSERT_EQ(DspSim_scriptVerdict(kPackage, "Swish", 0), 0);
  constexpr Ume_ErrorHandle_t kRefused = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  // memcpy puts the 32-bit word into an enum field of any type without a cast.
  const auto store = [](auto& field) {
    const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
    std::memcpy(&field, &foreignWord, sizeof field);
  };
  struct Case {
    const char* label;
    bool staticInput;
    std::function<void(Ume_OpConfig_t&)> change;
    Ume_ErrorHandle_t expected;
  };
  // The version of the config itself makes the package unknown. A foreign word in the description
  // of a tensor refuses it. Foreign words in a static input's quantization and memory type, an
  // output's memory type or a param's kind pass through as stored.
  const Case cases[] = {
      {"config version", false, [&](Ume_OpConfig_t& c) { store(c.version); }, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND},
      {"input version", false, [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].version); }, kRefused},
      {"input kind", false, [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.type); }, kRefused},
      {"input data type", false, [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.dataType); }, kRefused},
      {"input definition", false,
       [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.quantizeParams.encodingDefinition); }, kRefused},
      {"input encoding", false,
       [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.quantizeParams.quantizationEncoding); }, kRefused},
      {"static input data type", true, [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.dataType); }, kRefused},
      {"static input definition", true,
       [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.quantizeParams.encodingDefinition); }, UME_SUCCESS},
      {"static input encoding", true,
       [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.quantizeParams.quantizationEncoding); }, UME_SUCCESS},
      {"static input memory type", true, [&](Ume_OpConfig_t& c) { store(c.v1.inputTensors[0].v1.memType); },
       UME_SUCCESS},
      {"output memory type", false, [&](Ume_OpConfig_t& c) { store(c.v1.outputTensors[0].v1.memType); }, UME_SUCCESS},
      {"param kind", false, [&](Ume_OpConfig_t& c) { store(c.v1.params[0].paramType); }, UME_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpConfigBuilder builder = packageOp("Swish");
    // The extra param gives the "param kind" case a params[0] to change.
    builder.param(ume::test::uint32Param("mode", 1));
    if (c.staticInput) builder.in(0).withType(UME_TENSOR_TYPE_STATIC).withBytes({1, 2, 3, 4});
    Ume_OpConfig_t config = builder.build();
    // The word goes into the built config, so it reaches the backend exactly as stored; the buffer
    // check is made here because validate() would rebuild the config from the builder.
    c.change(config);
    const uint32_t buffers = DspSim_getOutstandingBuffers();
    EXPECT_EQ(api::backendValidateOpConfig(m_backend, config), c.expected);
    EXPECT_EQ(DspSim_getOutstandingBuffers(), buffers);
  }
}

TEST_F(OpValidatorSimTest, AVerdictTheSkeletonNeverWroteRefuses) {
  // The skeleton answers success without running the package's validator.
  faultOnTag(kOpConfigTag, DSPSIM_FAULT_SKELETON_STATUS, 0);
  OpConfigBuilder config = packageOp("Swish");
  EXPECT_EQ(validate(config), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
}

struct CallFailure {
  const char* label;
  DspSim_FaultAction_t action;
  uint32_t status;
  const char* message;
};

class OpValidatorCallFailure : public OpValidatorSimTest, public ::testing::WithParamInterface<CallFailure> {};

// A verdict of acceptance stands ready: only the failure of the call refuses.
TEST_P(OpValidatorCallFailure, Refuses) {
  // Acceptance is scripted, so a refusal here can come only from the injected failure; every
  // failure except the crash logs the same rpc error.
  const CallFailure& c = GetParam();
  ASSERT_EQ(DspSim_scriptVerdict(kPackage, "Swish", 0), 0);
  faultOnTag(kOpConfigTag, c.action, c.status);
  OpConfigBuilder config = packageOp("Swish");
  EXPECT_EQ(validate(config), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_TRUE(SharedLog::instance().contains(c.message));
}

const char* const kRpcError = "UmeDsp <E> Error from rpc for op swish_1(Swish) in op package acme.ops\n";

INSTANTIATE_TEST_SUITE_P(Calls, OpValidatorCallFailure,
                         ::testing::Values(CallFailure{"SkeletonStatus", DSPSIM_FAULT_SKELETON_STATUS, 5, kRpcError},
                                           CallFailure{"TransportError", DSPSIM_FAULT_TRANSPORT_ERROR, 0, kRpcError},
                                           CallFailure{"StubFailure", DSPSIM_FAULT_STUB_FAILURE, 0, kRpcError},
                                           // This road neither tears the transport down nor reconnects.
                                           CallFailure{"ConnectionReset", DSPSIM_FAULT_RESET, 0, kRpcError},
                                           CallFailure{"Crash", DSPSIM_FAULT_CRASH, 0, "UmeDsp <E> ZDSP crashed\n"}),
                         [](const ::testing::TestParamInfo<CallFailure>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(OpValidatorSimTest, AnOpTheSkeletonCannotJudgeIsRefused) {
  // No verdict is scripted for this type, so the skeleton cannot judge the op, and the call's
  // failure refuses it.
  OpConfigBuilder config = packageOp("Unscripted");
  EXPECT_EQ(validate(config), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_TRUE(
      SharedLog::instance().contains("UmeDsp <E> Error from rpc for op swish_1(Unscripted) in op package acme.ops\n"));
}

TEST_F(OpValidatorSimTest, NativeOpsStayOnTheHost) {
  // The log count is taken first, so the check at the end shows that neither validation sent a
  // request to the simulator.
  const uint32_t requests = DspSim_getLogCount();
  OpConfigBuilder accepted = packageOp("Relu", "oru.nexo");
  EXPECT_EQ(validate(accepted), UME_SUCCESS);
  OpConfigBuilder refused = packageOp("Relu", "oru.nexo");
  // A float output on an op with quantized 8-bit input is refused by the host's own check.
  refused.out(0).dataType = F32;
  EXPECT_EQ(validate(refused), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(DspSim_getLogCount(), requests);
}

TEST_F(OpValidatorSimTest, AFreedBackendValidatesNothing) {
  const Ume_BackendHandle_t backend = m_backend;
  // Once the handle is freed, findBackend fails for it in TearDown, so the backend is not freed a
  // second time.
  ASSERT_EQ(api::backendFree(backend), UME_SUCCESS);
  OpConfigBuilder config = packageOp("Swish");
  EXPECT_EQ(api::backendValidateOpConfig(backend, config.build()), UME_BACKEND_ERROR_INVALID_HANDLE);
  EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
}

}  // namespace
}  // namespace ume::dsp
