// The fuzz input read front to back: little-endian words, zeros once the
// bytes run out, so that seeds can be written by hand (write_seeds.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ume::fuzz {

class FuzzInput {
public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
    return value;
  }
  // One of `count` table entries, or (top bit set) a raw 32-bit word: enum
  // fields get both plausible and arbitrary values.
  uint32_t pick(const uint32_t* table, size_t count) {
    const uint8_t selector = byte();
    if ((selector & 0x80) != 0) return word();
    return table[selector % count];
  }
  bool done() const { return m_pos >= m_size; }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// The byte size of one element of a data type: its code's low byte spells
// the bit width in hex digits (0x08, 0x16, 0x32, 0x64); bool and 4-bit
// codes take a byte.
inline size_t elementBytes(uint32_t dataType) {
  switch (dataType & 0xFFu) {
    case 0x16: return 2;
    case 0x32: return 4;
    case 0x64: return 8;
    default: return 1;
  }
}

}  // namespace ume::fuzz
