// The answer of every interface slot whose feature a backend lacks:
// UME_COMMON_ERROR_NOT_SUPPORTED, whatever the arguments, without logging. One
// typed instance per slot type keeps calls through the table well-defined.
#pragma once

#include "api/UmeError.h"

namespace ume {

template <typename Fn>
struct NotSupported;

template <typename... Args>
struct NotSupported<Ume_ErrorHandle_t (*)(Args...)> {
  static Ume_ErrorHandle_t fn(Args...) { return UME_COMMON_ERROR_NOT_SUPPORTED; }
};

// notSupportedFor(table.slot) gives the function to put into that slot.
template <typename Fn>
constexpr Fn notSupportedFor(Fn) {
  return &NotSupported<Fn>::fn;
}

}  // namespace ume
