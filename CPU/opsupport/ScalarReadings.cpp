/*
 * Reads a scalar param's 64-bit value word as a float or as an unsigned 32-bit value. The data
 * type code decides how many low bits count and whether they are signed. Float and double codes
 * reinterpret the word's bits with memcpy instead of converting the integer. Doubles narrow to
 * float through narrowToFloat, which settles out-of-range values itself, and floats and doubles
 * reach unsigned values through saturatingToUnsigned32. Unknown codes read 0 in both readings.
 */
#include "CPU/opsupport/ScalarReadings.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace ume::cpu {

namespace {

// The float sits in the low 32 bits of the word, and memcpy reinterprets them without type-punning
// through a pointer.
float floatBits(uint64_t word) {
  const uint32_t bits = static_cast<uint32_t>(word);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double doubleBits(uint64_t word) {
  double value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// Round-to-nearest narrowing that stays defined for doubles beyond the float
// range: those within half a step of the largest float round to it, larger
// ones to infinity.
float narrowToFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  constexpr double kOverflowBound = 0x1.ffffffp127;  // largest float plus half a step
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  const double magnitude = std::fabs(value);
  // Exactly halfway past the largest float, a round-to-nearest-even cast would give infinity, so
  // `>=` sends the tie there too.
  if (magnitude >= kOverflowBound) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  // Between the largest float and the bound, the value rounds down to the largest float, so the
  // cast below only sees in-range values, where it is defined.
  if (magnitude > kLargest) {
    return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

}  // namespace

float getScalarAsFloat(uint32_t dataType, uint64_t valueWord) {
  switch (dataType) {
    case UME_DATATYPE_INT_8: return static_cast<float>(static_cast<int8_t>(valueWord));
    case UME_DATATYPE_INT_16: return static_cast<float>(static_cast<int16_t>(valueWord));
    case UME_DATATYPE_INT_32: return static_cast<float>(static_cast<int32_t>(valueWord));
    case UME_DATATYPE_INT_64: return static_cast<float>(static_cast<int64_t>(valueWord));
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return static_cast<float>(static_cast<uint8_t>(valueWord));
    case UME_DATATYPE_UINT_16: return static_cast<float>(static_cast<uint16_t>(valueWord));
    case UME_DATATYPE_UINT_32: return static_cast<float>(static_cast<uint32_t>(valueWord));
    case UME_DATATYPE_UINT_64: return static_cast<float>(valueWord);
    case UME_DATATYPE_FLOAT_32: return floatBits(valueWord);
    case UME_DATATYPE_FLOAT_64: return narrowToFloat(doubleBits(valueWord));
    default: return 0.0f;
  }
}

uint32_t getScalarAsUnsigned(uint32_t dataType, uint64_t valueWord) {
  switch (dataType) {
    // The value is sign-extended first, so INT_8 -1 reads 0xFFFFFFFF, not 0xFF.
    case UME_DATATYPE_INT_8: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(valueWord)));
    case UME_DATATYPE_INT_16: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(valueWord)));
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_INT_64:
    // Wider integers keep only their low 32 bits, so INT_64 0x100000005 reads 5.
    case UME_DATATYPE_UINT_64: return static_cast<uint32_t>(valueWord);
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return static_cast<uint8_t>(valueWord);
    case UME_DATATYPE_UINT_16: return static_cast<uint16_t>(valueWord);
    case UME_DATATYPE_FLOAT_32: return saturatingToUnsigned32(floatBits(valueWord));
    case UME_DATATYPE_FLOAT_64: return saturatingToUnsigned32(doubleBits(valueWord));
    default: return 0;
  }
}

}  // namespace ume::cpu
