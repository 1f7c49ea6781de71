// Checks of what the readers write, as other programs read it: CSV by a
// strict RFC 4180 parser, the Chrome trace by RapidJSON and the trace-event
// schema kept beside the tests.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace ume::profiling::test {

// Fields separated by commas, records by CRLF or LF; a quoted field may hold
// commas, quotes (doubled) and line breaks; a quote anywhere else, or a last
// record without its line break, is an error.
bool parseCsv(const std::string& text, std::vector<std::vector<std::string>>& records);

rapidjson::Document parseJson(const std::string& text);

// Validates against the draft-04 schema of the trace-event format; the text
// of the first violation, or empty.
std::string traceSchemaViolation(const rapidjson::Document& trace);

}  // namespace ume::profiling::test
