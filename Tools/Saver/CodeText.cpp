#include "Tools/Saver/CodeText.hpp"

#include <cmath>
#include <cstdio>

namespace ume::saver {

std::string formatFloat(float value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INFINITY" : "-INFINITY";
  char text[32];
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
