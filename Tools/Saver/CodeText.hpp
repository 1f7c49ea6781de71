// Turning values and client-given names into text that is valid C in the
// replay program.
#pragma once

#include <cstdint>
#include <string>

namespace ume::saver {

// Text that C reads back as the same bits: 9 significant digits ("%.9g")
// with -0.0f for negative zero; infinities as INFINITY and -INFINITY and the
// quiet NaN as NAN from math.h, any other NaN by its bits.
std::string formatFloat(float value);

// Letters, digits and '_' are kept, the separators " /|-:;.,+" become '_',
// every other byte is dropped; a leading digit gets a '_' in front.
std::string sanitizeIdentifier(const std::string& name);

// A C string literal holding exactly the bytes of text, or the bare word NULL
// for a null pointer. The replay program is compiled from application
// strings, so nothing reaches it raw: quote, backslash and control bytes are
// escaped, bytes outside printable ASCII are written in octal and "??" is
// broken so that no trigraph forms.
std::string cStringLiteral(const char* text);
std::string cStringLiteral(const std::string& text);

std::string toText(int32_t value);
std::string toText(uint32_t value);
std::string toText(uint64_t value);

}  // namespace ume::saver
