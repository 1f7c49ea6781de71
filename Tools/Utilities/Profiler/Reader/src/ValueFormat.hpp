// Typed event values: decimal rendering and the families in which values
// of one type are summed and averaged.
#pragma once

#include <cstdint>
#include <string>

namespace ume::profiling {

// Decimal text of a value of the given data type; empty for a type that
// has no numeric rendering.
std::string formatValue(int32_t dataType, uint64_t rawValue);

enum class ValueFamily { Signed, Unsigned, Float, None };

ValueFamily valueFamily(int32_t dataType);

// The value in its family's 64-bit form: sign-extended int64, zero-extended
// uint64, or the bits of a double. Types of family None give 0.
uint64_t widenValue(int32_t dataType, uint64_t rawValue);
// The value as a double, from its own (narrow) form.
double valueAsDouble(int32_t dataType, uint64_t rawValue);
// Back from the family's 64-bit form to the bits the type stores.
uint64_t narrowValue(int32_t dataType, uint64_t wideValue);

uint64_t doubleBits(double value);
double bitsToDouble(uint64_t bits);

}  // namespace ume::profiling
