// Blocks of the backend calls, byte for byte.
#include <gtest/gtest.h>

#include "Tools/Saver/Recorders.hpp"
#include "support/RecorderFixture.hpp"

namespace ume::saver {
namespace {

using test::LogCapture;

using BackendRecordersTest = test::RecorderFixture;

// Backend handles come from a counter that starts at 1, while the replay names start at 0, so
// handle 1 is written as backend_0 and handle 2 as backend_1.
TEST_F(BackendRecordersTest, CreateHandsOutCountersAndDeclaresTheBackend) {
  Ume_BackendHandle_t first = 0;
  Ume_BackendHandle_t second = 0;
  // A null config list is still recorded, as a one-element array holding only NULL.
  ASSERT_EQ(recordBackendCreate(saver, nullptr, &first), UME_SUCCESS);
  UmeBackend_Config_t error{};
  error.option = UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
  // The reporting level is written into the replay as a numeric cast of the enum, not as its
  // constant name.
  error.errorConfig = {UME_ERROR_REPORTING_LEVEL_DETAILED, 0};
  UmeBackend_Config_t platform{};
  platform.option = UME_BACKEND_CONFIG_OPTION_PLATFORM;
  platform.platformOption = nullptr;
  UmeBackend_Config_t custom{};
  custom.option = UME_BACKEND_CONFIG_OPTION_CUSTOM;
  int payload = 0;
  custom.customConfig = &payload;  // left out with a warning: no backend id configured
  // The list is NULL-terminated like the real API's; because the custom entry is dropped, the
  // recorded array for backend_1 holds only two configs before NULL.
  const UmeBackend_Config_t* list[] = {&error, &platform, &custom, nullptr};
  ASSERT_EQ(recordBackendCreate(saver, list, &second), UME_SUCCESS);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  // The custom payload is left out with a warning rather than an error, so the call still succeeds
  // and gets its handle.
  EXPECT_TRUE(LogCapture::contains(
      "Custom config provided without specifying backend ID, provide a backend ID via UmeSaver_Initialize() to "
      "record custom configs."));
  // Each config is declared as its own named variable, each with its own counter, and only after
  // that is the pointer array built that the create call takes.
  EXPECT_EQ(blocks(),
            "\n"
            "   const UmeBackend_Config_t* backend_0_config_0[] = {NULL};\n"
            "   Ume_BackendHandle_t backend_0;\n"
            "   VALIDATE(error, interface.backendCreate(loghandle, backend_0_config_0, &backend_0));\n"
            "\n"
            "\n"
            "   UmeBackend_Config_t backendConfig_errorConfig_0 = {UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING, "
            ".errorConfig={(Ume_ErrorReportingLevel_t)2, 0}};\n"
            "\n"
            "   UmeBackend_Config_t backendConfig_platformOption_0 = {UME_BACKEND_CONFIG_OPTION_PLATFORM, "
            ".platformOption=NULL};\n"
            "\n"
            "\n"
            "   const UmeBackend_Config_t* backend_1_config_0[] = {&backendConfig_errorConfig_0, "
            "&backendConfig_platformOption_0, NULL};\n"
            "   Ume_BackendHandle_t backend_1;\n"
            "   VALIDATE(error, interface.backendCreate(loghandle, backend_1_config_0, &backend_1));\n"
            "\n");
}

// Once a backend id is set, a custom config refuses the whole create: the status is
// INVALID_ARGUMENT, no handle is handed out and no block is kept.
TEST_F(BackendRecordersTest, CustomPayloadWithABackendIdIsRefusedWhole) {
  setBackendId(5);
  // This snapshot proves the refusal appends nothing, not even the declarations of the configs
  // before the custom one.
  const std::string before = blocks();
  UmeBackend_Config_t custom{};
  custom.option = UME_BACKEND_CONFIG_OPTION_CUSTOM;
  int payload = 0;
  custom.customConfig = &payload;
  const UmeBackend_Config_t* list[] = {&custom, nullptr};
  Ume_BackendHandle_t backend = 0;
  EXPECT_EQ(recordBackendCreate(saver, list, &backend), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogCapture::contains("Unknown backend ID provided: 5"));
  // The out-parameter keeps its 0, so no counter value is used up by the refused call.
  EXPECT_EQ(backend, 0u);
  EXPECT_EQ(blocks(), before);
}

TEST_F(BackendRecordersTest, CallsOnARecordedBackend) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(recordBackendCreate(saver, nullptr, &backend), UME_SUCCESS);
  // Later calls are compared only by the text they add after the create block.
  const std::string afterCreate = blocks();
  // 77 is a marker: the recorder must leave the caller's count untouched, because it records the
  // query and does not answer it.
  uint32_t count = 77;
  // The quotes in the package path come out escaped in the C literal, so the replay still
  // compiles.
  EXPECT_EQ(recordBackendRegisterOpPackage(saver, backend, "pkg \"x\".so", "provider", nullptr), UME_SUCCESS);
  // With a null count, no variable is declared and NULL is passed. With a count pointer, a fresh
  // numOperations_N variable is declared for the replay to fill.
  EXPECT_EQ(recordBackendGetSupportedOperations(saver, backend, nullptr, nullptr), 4950u);
  EXPECT_EQ(recordBackendGetSupportedOperations(saver, backend, &count, nullptr), 4950u);
  EXPECT_EQ(count, 77u);
  // The property key goes into the replay as a numeric cast of UmeProperty_Key_t.
  EXPECT_EQ(recordPropertyHasCapability(saver, 7), 4950u);
  // SetConfig draws the next config-array index of the same backend (config_1 after create's
  // config_0). A null list still becomes a declared {NULL} array.
  EXPECT_EQ(recordBackendSetConfig(saver, backend, nullptr), UME_SUCCESS);
  EXPECT_EQ(recordBackendFree(saver, backend), UME_SUCCESS);
  EXPECT_EQ(blocks().substr(afterCreate.size()),
            "   VALIDATE(error, interface.backendRegisterOpPackage(backend_0, \"pkg \\\"x\\\".so\", \"provider\", "
            "NULL));\n"
            "\n"
            "   VALIDATE(error, interface.backendGetSupportedOperations(backend_0, NULL, NULL));\n"
            "\n"
            "   uint32_t numOperations_0;\n"
            "   VALIDATE(error, interface.backendGetSupportedOperations(backend_0, &numOperations_0, NULL));\n"
            "\n"
            "   VALIDATE(error, interface.propertyHasCapability((UmeProperty_Key_t)7));\n"
            "\n"
            "\n"
            "   const UmeBackend_Config_t* backend_0_config_1[] = {NULL};\n"
            "   VALIDATE(error, interface.backendSetConfig(backend_0, backend_0_config_1));\n"
            "\n"
            "   VALIDATE(error, interface.backendFree(backend_0));\n"
            "\n");
}

// "conv-1" becomes the identifier conv_1, and a per-name counter adds _0. Null params, inputs and
// outputs are each declared as a NULL pointer, so the V1 struct can name them in the same
// positions as the input's fields.
TEST_F(BackendRecordersTest, ValidateDeclaresTheOpConfigUnderItsSanitisedName) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(recordBackendCreate(saver, nullptr, &backend), UME_SUCCESS);
  const std::string before = blocks();
  Ume_OpConfig_t op{};
  op.version = UME_OPCONFIG_VERSION_1;
  op.v1 = {"conv-1", "oru.nexo", "Conv2d", 0, nullptr, 0, nullptr, 0, nullptr};
  ASSERT_EQ(recordBackendValidateOpConfig(saver, backend, op), UME_SUCCESS);
  EXPECT_EQ(blocks().substr(before.size()),
            "   Ume_Param_t* conv_1_0_params = NULL;\n"
            "   Ume_Tensor_t* conv_1_0_inputs = NULL;\n"
            "   Ume_Tensor_t* conv_1_0_outputs = NULL;\n"
            "   Ume_OpConfigV1_t conv_1_0_v1 = {\"conv-1\", \"oru.nexo\", \"Conv2d\", 0, conv_1_0_params, 0, "
            "conv_1_0_inputs, 0, conv_1_0_outputs};\n"
            "   Ume_OpConfig_t conv_1_0 = {(Ume_OpConfigVersion_t)1, .v1 = conv_1_0_v1};\n"
            "   VALIDATE(error, interface.backendValidateOpConfig(backend_0, conv_1_0));\n"
            "\n");
}

// Free removes the handle from the saver's map, so a second free or a never-issued handle such as
// 99 is refused with INVALID_HANDLE.
TEST_F(BackendRecordersTest, UnknownAndFreedHandles) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(recordBackendCreate(saver, nullptr, &backend), UME_SUCCESS);
  ASSERT_EQ(recordBackendFree(saver, backend), UME_SUCCESS);
  const std::string before = blocks();
  EXPECT_EQ(recordBackendFree(saver, backend), UME_BACKEND_ERROR_INVALID_HANDLE);
  EXPECT_EQ(recordBackendSetConfig(saver, 99, nullptr), UME_BACKEND_ERROR_INVALID_HANDLE);
  EXPECT_TRUE(LogCapture::contains("No backend associated with the provided handle"));
  // Refusals for unknown handles leave the recorded blocks exactly as they were.
  EXPECT_EQ(blocks(), before);
  // A null handle gets as far as the call line, then has nothing to forget.
  EXPECT_EQ(recordBackendFree(saver, 0), 4999u);
  EXPECT_TRUE(LogCapture::contains("Could not free backend handle"));
  // No name exists for handle 0, so the literal 0 goes into the call.
  EXPECT_EQ(blocks().substr(before.size()), "   VALIDATE(error, interface.backendFree(0));\n\n");
}

}  // namespace
}  // namespace ume::saver
