// Small texts the writers share: unit names, resource bits, CSV fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::profiling {

// " bytes", " cycles", " count", " object", or " us" for any other unit.
const char* unitSuffix(int32_t unit);
// "BYTES", "CYCLES", "COUNT", "OBJECT", or "US".
const char* unitCsvName(int32_t unit);
// "ZPU", "KTU" and "DMA" for bits 0, 1 and 2, joined with ", ".
std::string resourcesText(uint64_t bits);
// The names joined with ", ".
std::string joinNames(const std::vector<std::string>& names);

// The event level column: "ROOT" at depth 0, else "SUB-" depth times and "EVENT".
std::string eventLevelText(uint64_t depth);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string toValidUtf8(const std::string& text);

// A CSV field as RFC 4180 wants it: quoted, with inner quotes doubled, when
// it holds a comma, a double quote, CR or LF; unchanged otherwise.
std::string csvField(const std::string& text);

}  // namespace ume::profiling
