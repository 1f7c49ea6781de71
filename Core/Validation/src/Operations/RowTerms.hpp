// The terms per-op rows are written in: a set of accepted data type codes
// and a reference to operand positions. The CPU backend's support rows and
// the DSP backend's op checks share them, so a row reads the same in both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace ume::core {

// One to eight accepted codes; an empty set accepts any code (used for
// params whose data type a row leaves open).
class CodeSet {
public:
  static constexpr size_t kCapacity = 8;
  constexpr CodeSet() = default;
  constexpr CodeSet(uint32_t code) { add(code); }
  constexpr CodeSet(std::initializer_list<uint32_t> codes) {
    for (uint32_t code : codes) add(code);
  }
  constexpr bool admits(uint32_t code) const {
    if (m_count == 0) return true;
    for (size_t i = 0; i < m_count; ++i) {
      if (m_codes[i] == code) return true;
    }
    return false;
  }
  constexpr size_t size() const { return m_count; }

private:
  // Past the capacity the index is out of range, which stops a constant
  // (table) evaluation at compile time.
  constexpr void add(uint32_t code) { m_codes[m_count++] = code; }
  std::array<uint32_t, kCapacity> m_codes{};
  size_t m_count = 0;
};

constexpr CodeSet anyCode{};

enum class Side : uint8_t { Input, Output };

// Operand positions first..last on one side, each tested on its own: in(i)
// or out(i) for one, ins(a, b) for in[a] to in[b], eachIn / eachOut for
// every one the config holds.
struct OperandRef {
  Side side = Side::Input;
  uint32_t position = 0;
  uint32_t last = 0;
};
constexpr uint32_t kLastPosition = UINT32_MAX;
constexpr OperandRef in(uint32_t position) { return {Side::Input, position, position}; }
constexpr OperandRef out(uint32_t position) { return {Side::Output, position, position}; }
constexpr OperandRef ins(uint32_t first, uint32_t last) { return {Side::Input, first, last}; }
constexpr OperandRef outs(uint32_t first, uint32_t last) { return {Side::Output, first, last}; }
constexpr OperandRef eachIn = ins(0, kLastPosition);
constexpr OperandRef eachOut = outs(0, kLastPosition);

}  // namespace ume::core
