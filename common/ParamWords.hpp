// Decoding the 32-bit words of a parameter tensor ("stride", "filter_size",
// "pad_amount", axis lists): validation reads them from the op config's
// client buffer and the CPU nodes from the graph tensor, both through
// these, so that a parameter's values are decoded one way.
#pragma once

#include <cstdint>
#include <cstring>

namespace ume {

// Word `index` of `bytes`, in the machine's byte order (as the application
// wrote it). The caller has checked that the bytes hold it.
inline uint32_t loadParamWord(const uint8_t* bytes, uint64_t index) {
  uint32_t word = 0;
  std::memcpy(&word, bytes + index * sizeof word, sizeof word);
  return word;
}

// The first `count` words of `size` bytes at `data`, in buffer order. False,
// leaving `words` as they were, when `data` is null or holds fewer words.
inline bool loadParamWords(const void* data, uint64_t size, uint64_t count, uint32_t* words) {
  if (data == nullptr || size / sizeof(uint32_t) < count) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint64_t i = 0; i < count; ++i) words[i] = loadParamWord(bytes, i);
  return true;
}

}  // namespace ume
