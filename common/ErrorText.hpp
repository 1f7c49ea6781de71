// The status-code table behind errorGetMessage.
#pragma once

#include <cstdint>

#include "api/UmeCommon.h"

namespace ume {

struct ErrorTextRow {
  uint16_t code;
  const char* text;
};

// Every known status with "CONSTANT_NAME: message" ("UME_SUCCESS" for 0).
const ErrorTextRow* errorTextTable(size_t* rows);

// The row's text for the low 16 bits of the status, or null.
const char* findErrorText(Ume_ErrorHandle_t status);

// errorGetMessage: UME_ERROR_INVALID_ARGUMENT for a null out-pointer,
// UME_ERROR_INVALID_ERROR_HANDLE (and a null text) for a code outside the
// table, else UME_SUCCESS with the static text.
Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t errorHandle, const char** errorMessage);

}  // namespace ume
