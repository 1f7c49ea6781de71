/*
 * Converts a scalar parameter's 64-bit value word into the type a caller asks for, in two stages.
 * readScalar first decodes the word by its data type into a signed, unsigned or floating value,
 * and each getScalarParam specialization then converts that value. Integer-to-integer conversions
 * keep only the low 32 bits. Floating values become integers through saturateFloating, which
 * truncates and clamps.
 */
#include "CPU/src/ScalarParam.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace ume::cpu {

namespace {

// A scalar's value as read by its data type: an integer (signed or
// unsigned) or a floating value.
struct ScalarValue {
  // Only the member matching kind is set; the other two stay zero and are never read.
  enum class Kind { Signed, Unsigned, Floating } kind = Kind::Signed;
  int64_t s = 0;
  uint64_t u = 0;
  double f = 0.0;
};

// Narrow types read only the low bits of the word: a word of 0xFF reads as -1 for INT_8 and as 255
// for UINT_8. Any data type without a case, FLOAT_32 among them, is read as a float held in the
// low 32 bits.
ScalarValue readScalar(Ume_DataType_t dataType, uint64_t word) {
  ScalarValue v;
  const auto low32 = static_cast<uint32_t>(word);
  // memcpy reinterprets the bits as a float without breaking aliasing rules.
  auto asFloat32 = [&] {
    float f = 0.0f;
    std::memcpy(&f, &low32, sizeof(f));
    return static_cast<double>(f);
  };
  switch (dataType) {
    case UME_DATATYPE_INT_8: v.s = static_cast<int8_t>(word); break;
    case UME_DATATYPE_INT_16: v.s = static_cast<int16_t>(word); break;
    case UME_DATATYPE_INT_32: v.s = static_cast<int32_t>(low32); break;
    case UME_DATATYPE_INT_64: v.s = static_cast<int64_t>(word); break;
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8:
      v.kind = ScalarValue::Kind::Unsigned;
      v.u = static_cast<uint8_t>(word);
      break;
    case UME_DATATYPE_UINT_16:
      v.kind = ScalarValue::Kind::Unsigned;
      v.u = static_cast<uint16_t>(word);
      break;
    case UME_DATATYPE_UINT_32:
      v.kind = ScalarValue::Kind::Unsigned;
      v.u = low32;
      break;
    case UME_DATATYPE_UINT_64:
      v.kind = ScalarValue::Kind::Unsigned;
      v.u = word;
      break;
    case UME_DATATYPE_FLOAT_64: {
      v.kind = ScalarValue::Kind::Floating;
      std::memcpy(&v.f, &word, sizeof(v.f));
      break;
    }
    default:
      v.kind = ScalarValue::Kind::Floating;
      v.f = asFloat32();
      break;
  }
  return v;
}

// Truncates toward zero, then clamps to Int's range. For uint32_t, 3.9 gives 3, -1.5 truncates to
// -1 and, being at or below the minimum 0, gives 0, and 1e20 gives the maximum.
template <typename Int>
Int saturateFloating(double f) {
  if (std::isnan(f)) return 0;
  const double t = std::trunc(f);
  if (t <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (t >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(t);
}

}  // namespace

template <>
uint32_t getScalarParam<uint32_t>(Ume_DataType_t dataType, uint64_t word) {
  const ScalarValue v = readScalar(dataType, word);
  switch (v.kind) {
    // A negative value wraps: -1 gives 4294967295.
    case ScalarValue::Kind::Signed: return static_cast<uint32_t>(static_cast<uint64_t>(v.s));
    case ScalarValue::Kind::Unsigned: return static_cast<uint32_t>(v.u);
    default: return saturateFloating<uint32_t>(v.f);
  }
}

template <>
int32_t getScalarParam<int32_t>(Ume_DataType_t dataType, uint64_t word) {
  const ScalarValue v = readScalar(dataType, word);
  switch (v.kind) {
    // Goes through uint32_t so only the low 32 bits are kept: an INT_64 of 2^32 + 5 gives 5.
    case ScalarValue::Kind::Signed: return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.s)));
    case ScalarValue::Kind::Unsigned: return static_cast<int32_t>(static_cast<uint32_t>(v.u));
    default: return saturateFloating<int32_t>(v.f);
  }
}

template <>
float getScalarParam<float>(Ume_DataType_t dataType, uint64_t word) {
  const ScalarValue v = readScalar(dataType, word);
  switch (v.kind) {
    case ScalarValue::Kind::Signed: return static_cast<float>(v.s);
    case ScalarValue::Kind::Unsigned: return static_cast<float>(v.u);
    default: return static_cast<float>(v.f);
  }
}

// Any nonzero value is true, whatever its kind.
template <>
bool getScalarParam<bool>(Ume_DataType_t dataType, uint64_t word) {
  const ScalarValue v = readScalar(dataType, word);
  switch (v.kind) {
    case ScalarValue::Kind::Signed: return v.s != 0;
    case ScalarValue::Kind::Unsigned: return v.u != 0;
    default: return v.f != 0.0;  // NaN compares unequal, so it reads as true
  }
}

}  // namespace ume::cpu
