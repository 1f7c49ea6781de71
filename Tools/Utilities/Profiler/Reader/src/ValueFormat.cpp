/*
 * Converts the raw 64-bit payload of a profile event to text or numbers according to its
 * Ume_DataType_t. Integers sit in the low bits and floats as IEEE bit patterns, reinterpreted
 * through memcpy rather than pointer casts. widenValue moves a value into its family's 64-bit
 * form, valueAsDouble reads a value as a double, and narrowValue turns the 64-bit form back into
 * what the type stores; only FLOAT_32 changes on that way back.
 */
#include "ValueFormat.hpp"

#include <cstdio>
#include <cstring>

#include "api/UmeCommon.h"

namespace ume::profiling {
namespace {

float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// snprintf cuts the text short rather than overrunning the buffer if it ever gets longer.
std::string printed(const char* fmt, double value) {
  // "%f" of the largest double needs 317 characters.
  char text[400];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

}  // namespace

uint64_t doubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double bitsToDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The casts keep only the type's low bits, so raw 0xFF prints "-1" as INT_8 and "255" as UINT_8 or
// BOOL_8. Floats print with six decimals, so 1.5 gives "1.500000". FLOAT_16, fixed point, string
// and undefined types return an empty string.
std::string formatValue(int32_t dataType, uint64_t raw) {
  switch (dataType) {
    case UME_DATATYPE_INT_8: return std::to_string(static_cast<int8_t>(raw));
    case UME_DATATYPE_INT_16: return std::to_string(static_cast<int16_t>(raw));
    case UME_DATATYPE_INT_32: return std::to_string(static_cast<int32_t>(raw));
    case UME_DATATYPE_INT_64: return std::to_string(static_cast<int64_t>(raw));
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return std::to_string(static_cast<uint8_t>(raw));
    case UME_DATATYPE_UINT_16: return std::to_string(static_cast<uint16_t>(raw));
    case UME_DATATYPE_UINT_32: return std::to_string(static_cast<uint32_t>(raw));
    case UME_DATATYPE_UINT_64: return std::to_string(raw);
    // The float is taken from the low 32 bits and promoted to double for the variadic call.
    case UME_DATATYPE_FLOAT_32: return printed("%f", bitsToFloat(static_cast<uint32_t>(raw)));
    case UME_DATATYPE_FLOAT_64: return printed("%f", bitsToDouble(raw));
    default: return {};
  }
}

ValueFamily valueFamily(int32_t dataType) {
  switch (dataType) {
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_INT_16:
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_INT_64: return ValueFamily::Signed;
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_UINT_16:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_UINT_64:
    case UME_DATATYPE_BOOL_8: return ValueFamily::Unsigned;
    case UME_DATATYPE_FLOAT_32:
    case UME_DATATYPE_FLOAT_64: return ValueFamily::Float;
    default: return ValueFamily::None;
  }
}

// Sign extension example: INT_16 raw 0xFFFE is -2 and widens to 0xFFFFFFFFFFFFFFFE. FLOAT_32
// becomes the bits of the equal double, so both float types share one Float form.
uint64_t widenValue(int32_t dataType, uint64_t raw) {
  switch (dataType) {
    case UME_DATATYPE_INT_8: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(raw)));
    case UME_DATATYPE_INT_16: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(raw)));
    case UME_DATATYPE_INT_32: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)));
    case UME_DATATYPE_INT_64:
    case UME_DATATYPE_UINT_64:
    case UME_DATATYPE_FLOAT_64: return raw;
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return static_cast<uint8_t>(raw);
    case UME_DATATYPE_UINT_16: return static_cast<uint16_t>(raw);
    case UME_DATATYPE_UINT_32: return static_cast<uint32_t>(raw);
    case UME_DATATYPE_FLOAT_32: return doubleBits(bitsToFloat(static_cast<uint32_t>(raw)));
    default: return 0;
  }
}

// Widens first so that one switch on the family covers every width: INT_8 raw 0x80 becomes -128.0.
double valueAsDouble(int32_t dataType, uint64_t raw) {
  const uint64_t wide = widenValue(dataType, raw);
  switch (valueFamily(dataType)) {
    case ValueFamily::Signed: return static_cast<double>(static_cast<int64_t>(wide));
    case ValueFamily::Unsigned: return static_cast<double>(wide);
    case ValueFamily::Float: return bitsToDouble(wide);
    case ValueFamily::None: break;
  }
  return 0.0;
}

uint64_t narrowValue(int32_t dataType, uint64_t wide) {
  // Integer types keep the 64-bit form: a mean of values of a type fits the
  // type, and the renderers read only the type's low bits.
  if (dataType == UME_DATATYPE_FLOAT_32) return floatBits(static_cast<float>(bitsToDouble(wide)));
  return wide;
}

}  // namespace ume::profiling
