/*
 * Builds the text of a record error, cut to fit 256 bytes, and throws it as MalformedRecord.
 */
#include "Platform/DspSkel/ByteView.hpp"

#include <cstdarg>
#include <cstdio>

namespace ume::dspskel {

void malformed(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  throw MalformedRecord(text);
}

}  // namespace ume::dspskel
