// Value mappings applied alike when a tensor is written into the container
// and when it is read back: values the container does not know become
// undefined (0x7FFFFFFF).
#pragma once

#include <cstdint>

namespace ume::dsp {

constexpr uint32_t kContainerUndefined = 0x7FFFFFFF;

inline uint32_t containerTensorType(uint32_t type) { return type <= 5 ? type : kContainerUndefined; }

inline uint32_t containerEncodingDefinition(uint32_t definition) {
  return definition <= 1 ? definition : kContainerUndefined;
}

// The data types the container keeps.
constexpr uint32_t kContainerDataTypes[] = {0x008, 0x016, 0x032, 0x064, 0x108, 0x116, 0x132, 0x164, 0x216, 0x232, 0x264,
                                            0x304, 0x308, 0x316, 0x332, 0x404, 0x408, 0x416, 0x432, 0x508, 0x608};

inline uint32_t containerDataType(uint32_t dataType) {
  for (uint32_t known : kContainerDataTypes)
    if (known == dataType) return dataType;
  return kContainerUndefined;
}

}  // namespace ume::dsp
