/*
 * Tracks how much decoding a log has earned: grant adds kBytesPerByteRead per byte read, charge
 * spends on each table, and exhaustion, once reached, stays.
 */
#include "DecodeBudget.hpp"

#include <limits>

namespace ume::profiling {

void DecodeBudget::grant(uint64_t bytesRead) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Both sums saturate at the maximum instead of wrapping.
  m_bytesRead = bytesRead > kMax - m_bytesRead ? kMax : m_bytesRead + bytesRead;
  const uint64_t more = bytesRead > kMax / kBytesPerByteRead ? kMax : bytesRead * kBytesPerByteRead;
  m_left = more > kMax - m_left ? kMax : m_left + more;
}

bool DecodeBudget::charge(uint64_t copiedBytes) {
  if (m_exhausted || copiedBytes > m_left || m_left - copiedBytes < kTableCost) {
    m_exhausted = true;
    return false;
  }
  m_left -= copiedBytes + kTableCost;
  return true;
}

}  // namespace ume::profiling
