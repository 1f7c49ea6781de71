// Status-or-value result of the node layer: the value counts only when the
// status is 0.
#pragma once

#include <utility>

#include "api/UmeCommon.h"

namespace ume::util {

template <typename T>
struct Return {
  Ume_ErrorHandle_t status = 0;
  T value{};

  Return() = default;
  Return(Ume_ErrorHandle_t failure) : status(failure) {}  // NOLINT: a status converts implicitly
  Return(Ume_ErrorHandle_t code, T result) : status(code), value(std::move(result)) {}

  bool ok() const { return status == 0; }
};

}  // namespace ume::util
