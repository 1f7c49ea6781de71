// The work a whole log may cause when decoded, in proportion to the bytes
// read from it. Events are copied out of the chunks: a string or payload
// stored once may be referenced by any number of events, so a small log
// could otherwise decode to far more memory and output than it holds.
#pragma once

#include <cstdint>

namespace ume::profiling {

class DecodeBudget {
public:
  // A log that stores each string and payload once decodes to about its own
  // size; the factor leaves room for a writer that shares repeated names.
  static constexpr uint64_t kBytesPerByteRead = 16;
  // What an event or message costs beyond the bytes it copies: the least a
  // table and the reference that reaches it take in a log.
  static constexpr uint64_t kTableCost = 8;

  void reset() { *this = DecodeBudget(); }
  // Bytes read from the log: they widen what may be decoded.
  void grant(uint64_t bytesRead);
  // Spends on one decoded table and the bytes it copies; false once the
  // budget is spent, and from then on.
  bool charge(uint64_t copiedBytes);
  bool exhausted() const { return m_exhausted; }
  uint64_t bytesRead() const { return m_bytesRead; }

private:
  uint64_t m_bytesRead = 0;
  uint64_t m_left = 0;
  bool m_exhausted = false;
};

}  // namespace ume::profiling
