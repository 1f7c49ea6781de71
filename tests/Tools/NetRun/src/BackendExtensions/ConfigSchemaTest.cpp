// The three configuration schemas through the validator, and its report.
#include <gtest/gtest.h>

#include "common/CheckedJson.hpp"

#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspConfigSchema.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxConfigSchemas.hpp"
#include "support/CapturedLog.hpp"

namespace ume::tools::netrun {
namespace {

using test::CapturedLog;

// A complete dcvsControl object with all ten members that the required list in the report test
// names. The last occurrence of `, "done": "turbo"` in it belongs to coreVoltageCornerMaxMv, which
// the invalid-case table relies on when it erases that text.
const char* const kDcvs = R"({
  "enableDcvs": true, "powerMode": "adjust_up_down", "sleep_latency_ms": 100, "sleep_disable_ms": 0,
  "busVoltageCornerMinMv": {"start": "svs2", "done": "svs2"},
  "busVoltageCornerTargetMv": {"start": "turbo", "done": "svs"},
  "busVoltageCornerMaxMv": {"start": "turbo", "done": "turbo"},
  "coreVoltageCornerMinMv": {"start": "svs2", "done": "svs2"},
  "coreVoltageCornerTargetMv": {"start": "turbo", "done": "svs"},
  "coreVoltageCornerMaxMv": {"start": "turbo", "done": "turbo"}})";

// A complete array-form configuration with one graph field and one dcvs
// field open for each case.
std::string moxArrayConfig(const std::string& graphExtra, const std::string& dcvs = kDcvs) {
  // graphExtra is spliced in right after "zpu_threads": 2 inside the first graph object, so it
  // must begin with a comma. For example, `, "O": 2.5` makes the graph end in "zpu_threads": 2,
  // "O": 2.5. dcvs becomes the value at /devices/0/cores/0/custom/dcvsControl.
  return R"({"graphs": [{"graph_names": ["g"], "fp16_relaxed_precision": 1, "zpu_threads": 2)" + graphExtra + R"(}],
  "devices": [{"device_id": 0, "soc_id": 5, "soc_model": 7, "dsp_arch": "v24", "pd_session": "signed",
               "profiling_level": "linting", "use_client_context": true,
               "cores": [{"core_id": 0, "perf_profile": "custom", "rpc_control_latency": 100,
                          "rpc_polling_time": 9999, "ktu_timeout_us": 3000, "custom": {"dcvsControl": )" +
         dcvs + R"(}}]}],
  "context": {"weight_sharing_enabled": true, "max_spill_fill_buffer_for_group": 0, "group_id": 4}})";
}

// memType goes between quotes as the string for mem_type, while budget is inserted raw as JSON. So
// "5" yields an integer and "1.5" a real, which the object schema tells apart.
std::string moxObjectConfig(const std::string& memType, const std::string& budget) {
  return R"({"graphs": {"graph_names": ["g"], "O": 3, "finalize_config": {"x": 1}},
  "context": {"group_id": 0, "file_read_memory_budget_in_mb": )" +
         budget + R"(}, "memory": {"mem_type": ")" + memType + R"("}})";
}

// One validation case: schema is a getter returning schema text, config is the JSON to validate,
// and valid is the result expected from validateConfig.
struct SchemaCase {
  const char* label;
  const char* (*schema)();
  std::string config;
  bool valid;
  const char* errorKey;  // the JSON pointer of the first offending value
};

class ConfigSchemaTest : public ::testing::Test {
protected:
  // Captured logging is installed before each test, and the ASSERT stops the test if it cannot be;
  // every log check below reads what this captures.
  void SetUp() override { ASSERT_TRUE(CapturedLog::install()); }
};

TEST_F(ConfigSchemaTest, EverySchemaParsesAndCompiles) {
  // The three schema getters are walked through one function-pointer type, so each schema gets the
  // same checks.
  for (const char* (*schema)() :
       {ume::dsp::dspConfigSchema, ume::mox::moxArrayConfigSchema, ume::mox::moxObjectConfigSchema}) {
    ume::json::Document schemaDocument;
    schemaDocument.Parse(schema());
    // Streaming schema() shows the whole schema text in the failure message when it does not
    // parse.
    ASSERT_FALSE(schemaDocument.HasParseError()) << schema();
    // The member is looked up as "$schema:" with its trailing colon, exactly as written, and its
    // value must be the draft-04 URI.
    ASSERT_TRUE(schemaDocument.HasMember("$schema:"));
    EXPECT_STREQ(schemaDocument["$schema:"].GetString(), "http://json-schema.org/draft-04/schema#");
    // Constructing the SchemaDocument compiles the schema; nothing reads it afterwards, so the
    // construction itself is what is checked.
    const ume::json::SchemaDocument compiled(schemaDocument);
    ume::json::Document empty;
    empty.Parse("{}");
    // An empty object passes every schema, so none of them requires any top-level member.
    EXPECT_TRUE(BackendCommon::validateConfig(empty, schema())) << CapturedLog::all();
  }
}

TEST_F(ConfigSchemaTest, ValidAndInvalidConfigurations) {
  using ume::dsp::dspConfigSchema;
  using ume::mox::moxArrayConfigSchema;
  using ume::mox::moxObjectConfigSchema;
  // Every dcvs member except powerMode, with placeholder corner texts; the case that uses it
  // expects the error reported at dcvsControl itself.
  const std::string noPowerMode = R"({"enableDcvs": true, "sleep_latency_ms": 1, "sleep_disable_ms": 0,
      "busVoltageCornerMinMv": {"start": "a", "done": "a"}, "busVoltageCornerTargetMv": {"start": "a", "done": "a"},
      "busVoltageCornerMaxMv": {"start": "a", "done": "a"}, "coreVoltageCornerMinMv": {"start": "a", "done": "a"},
      "coreVoltageCornerTargetMv": {"start": "a", "done": "a"}, "coreVoltageCornerMaxMv": {"start": "a", "done": "a"}})";
  std::string cornerWithoutDone = kDcvs;
  const std::string lastDone = ", \"done\": \"turbo\"";
  // rfind finds the last done:turbo pair, in coreVoltageCornerMaxMv; busVoltageCornerMaxMv has the
  // same pair earlier and stays whole. That leaves one corner with only "start", and the error key
  // names exactly that corner.
  cornerWithoutDone.erase(cornerWithoutDone.rfind(lastDone), lastDone.size());
  // clang-format off
  const SchemaCase cases[] = {
      {"dsp complete", dspConfigSchema,
       R"({"soc_id": "x", "dsp_arch": "v22", "pd_session": "signed", "lvrm_mb": 2, "memory_grow_size": 1.5,
           "graph_names": [1, {}], "encoding": 5})", true, ""},
      {"dsp lvrm_mb as text", dspConfigSchema, R"({"lvrm_mb": "2"})", false, "/lvrm_mb"},
      {"dsp soc_id as number", dspConfigSchema, R"({"soc_id": 8})", false, "/soc_id"},
      {"dsp root array", dspConfigSchema, "[]", false, ""},
      {"dsp root number", dspConfigSchema, "1", false, ""},
      {"mox array complete", moxArrayConfigSchema, moxArrayConfig(""), true, ""},
      {"integer written 4.0", moxArrayConfigSchema, moxArrayConfig(R"(, "lvrm_mb": 4.0)"), false, "/graphs/0/lvrm_mb"},
      {"multipleOf 1 takes 2.0", moxArrayConfigSchema, moxArrayConfig(R"(, "O": 2.0, "kwix": -3)"), true, ""},
      {"multipleOf 1 takes 1e2", moxArrayConfigSchema, moxArrayConfig(R"(, "kwix_weights": 1e2)"), true, ""},
      {"the most negative integer", moxArrayConfigSchema,
       moxArrayConfig(R"(, "O": -9223372036854775808, "lvrm_mb": -9223372036854775808)"), true, ""},
      {"multipleOf 1 refuses 2.5", moxArrayConfigSchema, moxArrayConfig(R"(, "O": 2.5)"), false, "/graphs/0/O"},
      {"finalize_config not an object", moxArrayConfigSchema, moxArrayConfig(R"(, "finalize_config": 1)"), false,
       "/graphs/0/finalize_config"},
      {"graph name not a string", moxArrayConfigSchema, R"({"graphs": [{"graph_names": ["a", 2]}]})", false,
       "/graphs/0/graph_names/1"},
      {"graphs as one object", moxArrayConfigSchema, R"({"graphs": {"lvrm_mb": 1}})", false, "/graphs"},
      {"memory is not listed", moxArrayConfigSchema, R"({"memory": 5, "anything": [1]})", true, ""},
      {"budget is not listed", moxArrayConfigSchema, R"({"context": {"file_read_memory_budget_in_mb": 1.5}})",
       true, ""},
      {"dcvs member missing", moxArrayConfigSchema, moxArrayConfig("", noPowerMode), false,
       "/devices/0/cores/0/custom/dcvsControl"},
      {"voltage corner without done", moxArrayConfigSchema, moxArrayConfig("", cornerWithoutDone), false,
       "/devices/0/cores/0/custom/dcvsControl/coreVoltageCornerMaxMv"},
      {"use_client_context as text", moxArrayConfigSchema,
       R"({"devices": [{"use_client_context": "true"}]})", false, "/devices/0/use_client_context"},
      {"mox object complete", moxObjectConfigSchema, moxObjectConfig("shared_buffer", "5"), true, ""},
      {"mem_type outside the enum", moxObjectConfigSchema, moxObjectConfig("ion", "5"), false, "/memory/mem_type"},
      {"budget written 1.5", moxObjectConfigSchema, moxObjectConfig("shared_buffer", "1.5"), false,
       "/context/file_read_memory_budget_in_mb"},
      {"graphs as an array", moxObjectConfigSchema, R"({"graphs": [{"graph_names": ["g"]}]})", false, "/graphs"},
  };
  // clang-format on
  for (const SchemaCase& c : cases) {
    ume::json::Document document;
    // Every config must be well-formed JSON, so the assertion below separates a broken test string
    // from a schema rejection.
    document.Parse(c.config.c_str());
    ASSERT_FALSE(document.HasParseError()) << c.label;
    // The log is cleared per case so contains() only sees this case's validation output.
    CapturedLog::lines().clear();
    EXPECT_EQ(BackendCommon::validateConfig(document, c.schema()), c.valid) << c.label << "\n" << CapturedLog::all();
    if (!c.valid) {
      // The report line carries the JSON pointer of the first offending value, e.g. /graphs/0/O
      // for an O of 2.5.
      EXPECT_TRUE(
          CapturedLog::contains(std::string("Input file does not adhere to schema, error in key: ") + c.errorKey))
          << c.label << "\n"
          << CapturedLog::all();
    }
  }
}

// Each failure is logged as "Schema error:" and a compact JSON object keyed by the failing
// keyword, with instanceRef, schemaRef, expected and actual. lvrm_mb 4.0 fails "type" with actual
// "number", while O 2.5 fails "multipleOf" with expected 1. In the required case, actual lists the
// nine members missing from an object holding only enableDcvs.
TEST_F(ConfigSchemaTest, TheReportNamesKeywordLocationsAndValues) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {moxArrayConfig(R"(, "lvrm_mb": 4.0)"),
       R"({"type":{"instanceRef":"#/graphs/0/lvrm_mb","schemaRef":"#/properties/graphs/items/properties/lvrm_mb",)"
       R"("expected":"integer","actual":"number"}})"},
      {moxArrayConfig(R"(, "O": 2.5)"),
       R"({"multipleOf":{"instanceRef":"#/graphs/0/O","schemaRef":"#/properties/graphs/items/properties/O",)"
       R"("expected":1,"actual":2.5}})"},
      {R"({"devices": [{"cores": [{"custom": {"dcvsControl": {"enableDcvs": true}}}]}]})",
       R"({"required":{"instanceRef":"#/devices/0/cores/0/custom/dcvsControl",)"
       R"("schemaRef":"#/properties/devices/items/properties/cores/items/properties/custom/properties/dcvsControl",)"
       R"("expected":["enableDcvs","powerMode","sleep_latency_ms","sleep_disable_ms","busVoltageCornerMinMv",)"
       R"("busVoltageCornerTargetMv","busVoltageCornerMaxMv","coreVoltageCornerMinMv","coreVoltageCornerTargetMv",)"
       R"("coreVoltageCornerMaxMv"],"actual":["powerMode","sleep_latency_ms","sleep_disable_ms",)"
       R"("busVoltageCornerMinMv","busVoltageCornerTargetMv","busVoltageCornerMaxMv","coreVoltageCornerMinMv",)"
       R"("coreVoltageCornerTargetMv","coreVoltageCornerMaxMv"]}})"},
      {R"(["not", "an", "object"])",
       R"({"type":{"instanceRef":"#","schemaRef":"#","expected":"object","actual":"array"}})"},
  };
  // clang-format on
  for (const auto& [config, report] : cases) {
    ume::json::Document document;
    document.Parse(config.c_str());
    CapturedLog::lines().clear();
    // All four cases run against the array-form schema, including a root array that fails type at
    // "#".
    EXPECT_FALSE(BackendCommon::validateConfig(document, ume::mox::moxArrayConfigSchema()));
    EXPECT_TRUE(CapturedLog::contains("Schema error:\n" + report)) << CapturedLog::all();
  }
}

TEST_F(ConfigSchemaTest, AnUnreadableSchemaIsReportedLikeAnInvalidFile) {
  ume::json::Document document;
  document.Parse("{}");
  // A truncated object, an empty text and two top-level values each fail to parse as a schema.
  // validateConfig then returns false and logs the same format message for each.
  for (const char* schema : {"{\"type\": ", "", "{} {}"}) {
    CapturedLog::lines().clear();
    EXPECT_FALSE(BackendCommon::validateConfig(document, schema)) << schema;
    EXPECT_TRUE(CapturedLog::contains("Backend provided schema is not valid JSON, check format")) << schema;
  }
}

}  // namespace
}  // namespace ume::tools::netrun
