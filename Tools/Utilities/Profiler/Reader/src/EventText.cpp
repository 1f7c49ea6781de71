/*
 * Builds the short texts that the CSV and console writers share: unit names, with any unknown unit
 * falling back to microseconds; resource bit names; event level labels; RFC 4180 CSV fields; and a
 * UTF-8 filter that keeps valid sequences and replaces broken ones.
 */
#include "EventText.hpp"

#include "ProfileEvent.hpp"

namespace ume::profiling {

const char* unitSuffix(int32_t unit) {
  switch (unit) {
    case UNIT_BYTES: return " bytes";
    case UNIT_CYCLES: return " cycles";
    case UNIT_COUNT: return " count";
    case UNIT_OBJECT: return " object";
    default: return " us";
  }
}

const char* unitCsvName(int32_t unit) {
  switch (unit) {
    case UNIT_BYTES: return "BYTES";
    case UNIT_CYCLES: return "CYCLES";
    case UNIT_COUNT: return "COUNT";
    case UNIT_OBJECT: return "OBJECT";
    default: return "US";
  }
}

std::string resourcesText(uint64_t bits) {
  static const char* const kUnits[] = {"ZPU", "KTU", "DMA"};
  std::vector<std::string> used;
  // Only bits 0 to 2 are read, so 0b1011 gives "ZPU, KTU" and higher bits are dropped.
  for (int bit = 0; bit < 3; ++bit) {
    if (bits & (uint64_t{1} << bit)) used.push_back(kUnits[bit]);
  }
  return joinNames(used);
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ", ";
    text += names[i];
  }
  return text;
}

std::string eventLevelText(uint64_t depth) {
  if (depth == 0) return "ROOT";
  std::string level;
  // Depth 2 gives SUB-SUB-EVENT.
  for (uint64_t i = 0; i < depth; ++i) level += "SUB-";
  return level + "EVENT";
}

std::string csvField(const std::string& text) {
  // Text without a special character comes back as it is; a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Decodes one well-formed sequence at a time (no overlongs, surrogates or
// code points past U+10FFFF); each maximal invalid prefix becomes U+FFFD.
std::string toValidUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    size_t length = 0;
    // The second-byte bounds narrow for E0, ED, F0 and F4 to refuse overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Bytes 80 to C1 and F5 to FF can never start a sequence, so each one becomes its own
    // replacement.
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t valid = 1;
    // The end of the text also stops the check, so a sequence cut short there becomes one
    // replacement.
    while (valid < length && i + valid < size) {
      const unsigned char b = bytes[i + valid];
      const bool ok = valid == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    if (valid == length) {
      out.append(text, i, length);
    } else {
      out += kReplacement;
    }
    // Advancing by valid rather than length resumes at the first bad byte and reads it again as a
    // possible lead: E2 41 gives U+FFFD then A.
    i += valid;
  }
  return out;
}

}  // namespace ume::profiling
