/*
 * Tests errorGetMessage and errorTextTable. The parameterized cases pin the exact text for a
 * spread of statuses from each code range. Separate tests cover an unknown code, a null
 * out-pointer, and the table's shape: the row count, unique codes, the "UME_" prefix, and the
 * "NAME: description" form for every nonzero code.
 */
#include "common/ErrorText.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/UmeError.h"

namespace ume {
namespace {

// One expected pair: a status and the exact text errorGetMessage must return for it.
struct MessageCase {
  Ume_ErrorHandle_t status;
  const char* text;
};

class ErrorTextCases : public ::testing::TestWithParam<MessageCase> {};

// Each case must succeed and return the text character for character.
TEST_P(ErrorTextCases, TextForStatus) {
  const char* text = nullptr;
  EXPECT_EQ(errorGetMessage(GetParam().status, &text), UME_SUCCESS);
  EXPECT_STREQ(text, GetParam().text);
}

// Each case is a separate test instance, so a wrong text names its own status. In the last case,
// 65536+6001 is 71537, and keeping its low 16 bits gives back 6001.
INSTANTIATE_TEST_SUITE_P(
    QuotedTexts, ErrorTextCases,
    ::testing::Values(
        MessageCase{0, "UME_SUCCESS"},
        MessageCase{1000, "UME_COMMON_ERROR_NOT_SUPPORTED: API or feature is not supported by implementation."},
        MessageCase{1002, "UME_COMMON_ERROR_MEM_ALLOC: Memory allocation related error."},
        MessageCase{1004, "UME_COMMON_ERROR_INVALID_ARGUMENT: Invalid function argument"},
        MessageCase{1006, "UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED: Attempt to use UME API on an unsupported platform"},
        MessageCase{1100,
                    "UME_COMMON_ERROR_GENERAL: General error, which has not been identified as any other error type."},
        MessageCase{2000, "UME_PROPERTY_ERROR_UNKNOWN_KEY: Backend did not recognize the property key."},
        MessageCase{
            3101, "UME_OP_PACKAGE_ERROR_INVALID_INFO: Invalid op package info object used in initializing op package"},
        MessageCase{3110, "UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE: Op configuration failed validation"},
        MessageCase{4003, "UME_BACKEND_ERROR_NOT_SUPPORTED: Backend does not support requested functionality"},
        MessageCase{4004, "UME_BACKEND_ERROR_INVALID_ARGUMENT: Invalid function argument"},
        MessageCase{4005, "UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND: Could not find specified op package"},
        MessageCase{4006,
                    "UME_BACKEND_ERROR_OP_PACKAGE_IF_PROVIDER_NOT_FOUND: Could not load interface provider "
                    "from op package library"},
        MessageCase{4007, "UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED: Failed to register op package"},
        MessageCase{4008,
                    "UME_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION: Backend does not support the op "
                    "config's interface version"},
        MessageCase{4011, "UME_BACKEND_ERROR_INVALID_HANDLE: Invalid backend handle"},
        MessageCase{4012, "UME_BACKEND_ERROR_INVALID_CONFIG: Invalid config"},
        MessageCase{
            5000, "UME_CONTEXT_ERROR_INVALID_ARGUMENT: An argument to UME context API is deemed invalid by a backend"},
        MessageCase{5002, "UME_CONTEXT_ERROR_INVALID_HANDLE: Invalid/NULL UME context handle"},
        MessageCase{6000, "UME_GRAPH_ERROR_INVALID_ARGUMENT: An argument to UME API is deemed invalid by a backend"},
        MessageCase{6001, "UME_GRAPH_ERROR_INVALID_HANDLE: Invalid graph handle"},
        MessageCase{6002,
                    "UME_GRAPH_ERROR_GRAPH_DOES_NOT_EXIST: No graph with specified info is registered in the backend"},
        MessageCase{6003, "UME_GRAPH_ERROR_INVALID_NAME: Invalid or duplicate graph name"},
        MessageCase{6004, "UME_GRAPH_ERROR_INVALID_TENSOR: Invalid or NULL UME tensor"},
        MessageCase{6005, "UME_GRAPH_ERROR_INVALID_OP_CONFIG: Some elements in the op config data are invalid"},
        MessageCase{6007, "UME_GRAPH_ERROR_UNCONNECTED_NODE: Node added before its dependent node(s)"},
        MessageCase{6022, "UME_GRAPH_ERROR_FINALIZE_FAILED: Graph finalize failed"},
        MessageCase{6023, "UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED: Attempt to execute graph before finalizing it"},
        MessageCase{7001, "UME_TENSOR_ERROR_INVALID_HANDLE: Invalid context/graph handle in creating tensor."},
        MessageCase{7004, "UME_TENSOR_ERROR_INVALID_TENSOR_PARAM: Invalid tensor param."},
        MessageCase{7005, "UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM: This tensor param is currently unsupported."},
        MessageCase{10000, "UME_ERROR_INVALID_ARGUMENT: Invalid function argument"},
        MessageCase{10001, "UME_ERROR_INVALID_ERROR_HANDLE: Unrecognized or invalid error handle"},
        MessageCase{11003, "UME_LOG_ERROR_INVALID_ARGUMENT: Invalid argument passed"},
        MessageCase{11004, "UME_LOG_ERROR_INVALID_HANDLE: Invalid log handle passed"},
        MessageCase{12000, "UME_PROFILE_ERROR_INVALID_HANDLE: Invalid/NULL UME profile handle"},
        MessageCase{12002, "UME_PROFILE_ERROR_INCOMPATIBLE_EVENT: Event is incompatible with API"},
        // Only the low 16 bits name the code.
        MessageCase{65536 + 6001, "UME_GRAPH_ERROR_INVALID_HANDLE: Invalid graph handle"}));

// 1001 lies between the listed 1000 and 1002 but has no row. Starting text as "untouched" shows
// the call overwrites the out-pointer with null on failure.
TEST(ErrorTextTest, UnknownCodeGivesNullTextAnd10001) {
  const char* text = "untouched";
  EXPECT_EQ(errorGetMessage(1001, &text), UME_ERROR_INVALID_ERROR_HANDLE);
  EXPECT_EQ(text, nullptr);
}

// Even status 0, which normally succeeds, fails once the out-pointer is null. The pointer is
// checked regardless of the code.
TEST(ErrorTextTest, NullOutPointerGives10000WhateverTheStatus) {
  for (Ume_ErrorHandle_t status : {0ull, 1001ull, 6001ull}) {
    EXPECT_EQ(errorGetMessage(status, nullptr), UME_ERROR_INVALID_ARGUMENT);
  }
}

// Checks the raw table rather than the lookup, so a duplicate row hidden by lookup order still
// fails the test.
TEST(ErrorTextTest, TableHasUniqueCodesNamedByTheirConstants) {
  size_t rows = 0;
  const ErrorTextRow* table = errorTextTable(&rows);
  // The row count is pinned, so adding or dropping a row also fails until this number changes.
  EXPECT_EQ(rows, 94u);
  std::set<uint16_t> codes;
  for (size_t i = 0; i < rows; ++i) {
    // insert reports false for a code already seen, and the failure message names that code.
    EXPECT_TRUE(codes.insert(table[i].code).second) << table[i].code;
    const std::string text = table[i].text;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("UME_", 0), 0u) << text;
    // The row for code 0 is exempt because its text is only the constant's name, "UME_SUCCESS",
    // with no description.
    if (table[i].code != 0) {
      EXPECT_NE(text.find(": "), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace ume
