/*
 * Implements the two string helpers: strlcpy measures the whole source and copies only what fits,
 * while duplicateString measures at most maxLength characters and copies exactly those.
 */
#include "DSP/src/DspStrings.hpp"

#include <cstdlib>
#include <cstring>

namespace ume::dsp {

size_t strlcpy(char* destination, const char* source, size_t size) {
  if (source == nullptr) source = "";
  const size_t length = std::strlen(source);
  if (destination != nullptr && size != 0) {
    // For example, a 10-character source with size 4 copies 3 characters, puts the terminator at
    // index 3 and returns 10.
    const size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
  }
  return length;
}

char* duplicateString(const char* source, size_t maxLength) {
  if (source == nullptr) return nullptr;
  const size_t length = strnlen(source, maxLength);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, source, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace ume::dsp
