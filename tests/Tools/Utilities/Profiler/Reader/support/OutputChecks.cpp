/*
 * Parses the CSV and JSON text the readers produce, and validates a trace document against the
 * schema file named by UME_TRACE_SCHEMA.
 */
#include "OutputChecks.hpp"

#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include "ReaderTestSupport.hpp"

namespace ume::profiling::test {

// Records are appended to the caller's vector, which is not cleared first. fieldStarted records
// whether the current field already holds content. For example, "a,b\n" yields {a,b}, while "a,b"
// without the line break fails.
bool parseCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  bool fieldStarted = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // A quote after unquoted text in the same field is rejected.
      if (fieldStarted) return false;
      ++i;
      for (;;) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      // After a closing quote, only a comma, a line break or the end of the text may follow.
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') return false;
      fieldStarted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      fieldStarted = false;
      ++i;
    } else if (c == '\n' || c == '\r') {
      // A CR not followed by LF is rejected.
      if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
      i += c == '\r' ? 2 : 1;
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      fieldStarted = false;
    } else {
      field += c;
      fieldStarted = true;
      ++i;
    }
  }
  // Empty text succeeds with no records. A trailing comma with nothing after it leaves the record
  // non-empty, so the parse fails.
  return !fieldStarted && record.empty();
}

// Parse errors are left in the document for the caller to check with HasParseError.
rapidjson::Document parseJson(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  return document;
}

// The schema file is read and compiled again on every call. On failure the result is the failing
// keyword followed by a URI-fragment pointer to the place in the trace.
std::string traceSchemaViolation(const rapidjson::Document& trace) {
  const rapidjson::Document schemaJson = parseJson(readText(UME_TRACE_SCHEMA));
  if (schemaJson.HasParseError()) return "schema does not parse";
  const rapidjson::SchemaDocument schema(schemaJson);
  rapidjson::SchemaValidator validator(schema);
  if (trace.Accept(validator)) return "";
  rapidjson::StringBuffer where;
  validator.GetInvalidDocumentPointer().StringifyUriFragment(where);
  return std::string(validator.GetInvalidSchemaKeyword()) + " at " + where.GetString();
}

}  // namespace ume::profiling::test
