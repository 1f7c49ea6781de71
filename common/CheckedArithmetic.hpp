// Shape arithmetic without wrapping: dims are unsigned 32-bit in the API
// and int in the kernels, so a product or sum of dims, block sizes,
// strides, pads or crops can leave either range. Validators, nodes and
// kernels form such values here in 64 bits, and use one only when it fits
// the dimension type that will hold it.
#pragma once

#include <cstdint>
#include <optional>

namespace ume {

// a x b and a + b, or nothing when an operand is nothing or the exact
// result does not fit int64: chains such as
// checkedAdd(checkedMul(extent - 1, stride), window) carry a failure through.
inline std::optional<int64_t> checkedMul(std::optional<int64_t> a, std::optional<int64_t> b) {
  int64_t result = 0;
  if (!a || !b || __builtin_mul_overflow(*a, *b, &result)) return std::nullopt;
  return result;
}
inline std::optional<int64_t> checkedAdd(std::optional<int64_t> a, std::optional<int64_t> b) {
  int64_t result = 0;
  if (!a || !b || __builtin_add_overflow(*a, *b, &result)) return std::nullopt;
  return result;
}

// The largest dimension both an API record (uint32) and a kernel shape
// (int) can hold.
constexpr int64_t kMaxDimension = INT32_MAX;

// True when the value is a dimension every layer can hold: 0 to kMaxDimension.
inline bool fitsDimension(std::optional<int64_t> value) {
  return value.has_value() && *value >= 0 && *value <= kMaxDimension;
}

// True when the value was formed and is not above kMaxDimension (it may
// be negative: a caller that refuses those says why itself).
inline bool belowDimensionBound(std::optional<int64_t> value) { return value.has_value() && *value <= kMaxDimension; }

}  // namespace ume
