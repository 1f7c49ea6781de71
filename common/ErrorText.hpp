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

// errorGetMessage: 10000 for a null out-pointer, 10001 (and a null text) for
// a code outside the table, else 0 with the static text.
Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t errorHandle, const char** errorMessage);

}  // namespace ume
