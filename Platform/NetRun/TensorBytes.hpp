// Byte sizes of API tensors, for the tools that allocate their buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/UmeTensor.h"

namespace ume::tools {

// Bytes of one element: the low two hex digits of the code hold the bit width
// written in decimal. 0 for a width that is not a whole number of bytes.
inline size_t elementBytes(Ume_DataType_t type) {
  const uint32_t code = static_cast<uint32_t>(type);
  const uint32_t bits = ((code >> 4) & 0xF) * 10 + (code & 0xF);
  return bits % 8 == 0 ? bits / 8 : 0;
}

inline size_t tensorBytes(const Ume_Tensor_t& t) {
  size_t bytes = elementBytes(t.v1.dataType);
  for (uint32_t i = 0; i < t.v1.rank; ++i) bytes *= t.v1.dimensions[i];
  return bytes;
}

}  // namespace ume::tools
