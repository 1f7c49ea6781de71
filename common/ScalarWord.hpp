// The 8-byte value word of an API scalar, as the scalar readers take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/UmeOpConfig.h"

namespace ume {

inline uint64_t scalarValueWord(const Ume_Scalar_t& scalar) {
  static_assert(sizeof(Ume_Scalar_t) - offsetof(Ume_Scalar_t, int32Value) >= sizeof(uint64_t), "value word size");
  uint64_t word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&scalar) + offsetof(Ume_Scalar_t, int32Value), sizeof word);
  return word;
}

// Writes the 8-byte value word (a 64-bit value of the scalar's data type).
inline void setScalarValueWord(Ume_Scalar_t& scalar, uint64_t word) {
  std::memcpy(reinterpret_cast<unsigned char*>(&scalar) + offsetof(Ume_Scalar_t, int32Value), &word, sizeof word);
}

}  // namespace ume
