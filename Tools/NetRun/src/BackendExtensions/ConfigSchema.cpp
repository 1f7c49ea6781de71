// Checking a configuration document against the JSON schema (draft 4) an
// extension carries, with a report of the first violation.
#include "common/CheckedJson.hpp"

#include <cstdint>
#include <limits>

#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"

namespace ume::tools::netrun {

namespace {

// The validator's pointers into the document and the schema.
using Pointer = ume::json::SchemaValidator::PointerType;
using ume::json::Value;
using Writer = ume::json::Writer<ume::json::StringBuffer>;

std::string plainText(const Pointer& pointer) {
  ume::json::StringBuffer buffer;
  pointer.Stringify(buffer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string fragmentText(const Pointer& pointer) {
  ume::json::StringBuffer buffer;
  pointer.StringifyUriFragment(buffer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Hands the document's values to the validator. The validator negates a
// negative 64-bit integer to test multipleOf, which overflows for the most
// negative value: that one goes on as its magnitude, all that the type and
// multipleOf checks look at (the schemas constrain no ranges).
class ValidatorInput {
public:
  explicit ValidatorInput(ume::json::SchemaValidator& validator) : m_validator(validator) {}

  bool Int64(int64_t value) {
    if (value == std::numeric_limits<int64_t>::min()) return m_validator.Uint64(uint64_t{1} << 63);
    return m_validator.Int64(value);
  }

  // clang-format off
  bool Null() { return m_validator.Null(); }
  bool Bool(bool value) { return m_validator.Bool(value); }
  bool Int(int value) { return m_validator.Int(value); }
  bool Uint(unsigned value) { return m_validator.Uint(value); }
  bool Uint64(uint64_t value) { return m_validator.Uint64(value); }
  bool Double(double value) { return m_validator.Double(value); }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_validator.String(text, length, copy); }
  bool StartObject() { return m_validator.StartObject(); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_validator.Key(text, length, copy); }
  bool EndObject(rapidjson::SizeType count) { return m_validator.EndObject(count); }
  bool StartArray() { return m_validator.StartArray(); }
  bool EndArray(rapidjson::SizeType count) { return m_validator.EndArray(count); }
  // clang-format on

private:
  ume::json::SchemaValidator& m_validator;
};

// The JSON-schema type name of a value.
const char* typeName(const Value& value) {
  if (value.IsNull()) return "null";
  if (value.IsBool()) return "boolean";
  if (value.IsObject()) return "object";
  if (value.IsArray()) return "array";
  if (value.IsString()) return "string";
  return value.IsInt64() || value.IsUint64() ? "integer" : "number";
}

// What the instance holds, as far as the failed keyword is concerned: its
// type for "type", the missing members for "required", else the value
// itself when it is not a container.
void writeActual(const std::string& keyword, const Value* instance, const Value* expected, Writer* writer) {
  if (instance == nullptr) {
    writer->Null();
  } else if (keyword == "required" && instance->IsObject() && expected != nullptr && expected->IsArray()) {
    writer->StartArray();
    for (const Value& name : expected->GetArray()) {
      if (name.IsString() && !instance->HasMember(name)) writer->String(name.GetString(), name.GetStringLength());
    }
    writer->EndArray();
  } else if (keyword == "type" || instance->IsObject() || instance->IsArray()) {
    writer->String(typeName(*instance));
  } else {
    instance->Accept(*writer);
  }
}

// The validator's report of the first violation, as JSON text:
// {keyword: {instanceRef, schemaRef, expected, actual}}.
std::string violationReport(const ume::json::SchemaValidator& validator, const ume::json::Document& schemaDocument,
                            const ume::json::Document& document) {
  const std::string keyword = validator.GetInvalidSchemaKeyword();
  const Value* schema = validator.GetInvalidSchemaPointer().Get(schemaDocument);
  const Value* expected = nullptr;
  if (schema != nullptr && schema->IsObject()) {
    const auto member = schema->FindMember(keyword.c_str());
    if (member != schema->MemberEnd()) expected = &member->value;
  }
  const Value* instance = validator.GetInvalidDocumentPointer().Get(document);

  ume::json::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key(keyword.c_str());
  writer.StartObject();
  writer.Key("instanceRef");
  const std::string instanceRef = fragmentText(validator.GetInvalidDocumentPointer());
  writer.String(instanceRef.c_str());
  writer.Key("schemaRef");
  const std::string schemaRef = fragmentText(validator.GetInvalidSchemaPointer());
  writer.String(schemaRef.c_str());
  writer.Key("expected");
  if (expected != nullptr) {
    expected->Accept(writer);
  } else {
    writer.Null();
  }
  writer.Key("actual");
  writeActual(keyword, instance, expected, &writer);
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

bool BackendCommon::validateConfig(const ume::json::Document& document, const char* schemaText) {
  ume::json::Document schemaDocument;
  if (schemaText == nullptr || schemaDocument.Parse(schemaText).HasParseError()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Backend provided schema is not valid JSON, check format");
    return false;
  }
  ume::json::PoolAllocator schemaPool;
  const ume::json::SchemaDocument schema(schemaDocument, nullptr, &schemaPool);
  ume::json::SchemaValidator validator(schema);
  ValidatorInput input(validator);
  document.Accept(input);
  if (validator.IsValid()) return true;
  const std::string key = plainText(validator.GetInvalidDocumentPointer());
  extensionLog(UME_LOG_LEVEL_ERROR, "Input file does not adhere to schema, error in key: %s", key.c_str());
  const std::string report = violationReport(validator, schemaDocument, document);
  extensionLog(UME_LOG_LEVEL_ERROR, "Schema error:\n%s", report.c_str());
  return false;
}

}  // namespace ume::tools::netrun
