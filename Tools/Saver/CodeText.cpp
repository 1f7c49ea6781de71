/*
 * Turns C++ values and client-supplied names into text that the replay program compiles back into
 * the same values. Floats are written by their exact bits, names as identifiers, byte strings as
 * escaped literals and integers in decimal. The helpers are independent and keep no state.
 */
#include "Tools/Saver/CodeText.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ume::saver {

namespace {

// memcpy copies the bits without type punning.
uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

std::string formatFloat(float value) {
  if (std::isinf(value)) return value > 0 ? "INFINITY" : "-INFINITY";
  if (std::isnan(value)) {
    // Bits are compared because a NaN compares unequal even to itself.
    if (bitsOf(value) == bitsOf(std::numeric_limits<float>::quiet_NaN())) return "NAN";
    // Any other NaN (sign, payload) has no literal: its bits, read as a float.
    char text[64];
    std::snprintf(text, sizeof text, "((union { uint32_t u; float f; }){0x%08" PRIx32 "u}).f", bitsOf(value));
    return text;
  }
  // "%.9g" gives "-0", which C reads as the integer 0.
  if (value == 0.0f && std::signbit(value)) return "-0.0f";
  char text[32];
  // Example: 0.1f prints as 0.100000001 and 1.0f as 1. Nine significant digits are enough for
  // every finite float to read back to the same bits.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isSeparator(unsigned char c) {
  switch (c) {
    case ' ':
    case '/':
    case '|':
    case '-':
    case ':':
    case ';':
    case '.':
    case ',':
    case '+': return true;
    default: return false;
  }
}

}  // namespace

// Example: "conv-1/weight" becomes conv_1_weight, "3x3 conv" becomes _3x3_conv and "a(b)" becomes
// ab. A name made only of dropped bytes comes back empty.
std::string sanitizeIdentifier(const std::string& name) {
  std::string result;
  for (unsigned char c : name) {
    if (isAsciiAlnum(c) || c == '_') {
      result.push_back(static_cast<char>(c));
    } else if (isSeparator(c)) {
      result.push_back('_');
    }
  }
  if (!result.empty() && result[0] >= '0' && result[0] <= '9') result.insert(result.begin(), '_');
  return result;
}

std::string cStringLiteral(const std::string& text) {
  std::string out = "\"";
  char previous = '\0';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '?': out += previous == '?' ? "\\?" : "?"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Always three octal digits, so a following digit cannot extend it.
          char octal[5];
          // Example: byte 0xC3 becomes \303 and byte 0x01 becomes \001.
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          out += octal;
        } else {
          out.push_back(ch);
        }
    }
    previous = ch;
  }
  out += '"';
  return out;
}

std::string cStringLiteral(const char* text) { return text == nullptr ? "NULL" : cStringLiteral(std::string(text)); }

std::string toText(int32_t value) { return std::to_string(value); }
std::string toText(uint32_t value) { return std::to_string(value); }
std::string toText(uint64_t value) { return std::to_string(value); }

}  // namespace ume::saver
