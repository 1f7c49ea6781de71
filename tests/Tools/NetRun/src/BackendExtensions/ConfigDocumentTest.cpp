// Reading configuration files, their key paths, key lookup and the typed
// getters.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <variant>

#include "Platform/NetRun/support/TempDirectory.hpp"
#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "support/CapturedLog.hpp"

namespace ume::tools::netrun {
namespace {

using test::CapturedLog;
using test::TempDirectory;

// Each test gets a fresh temporary directory and a capture installed for the log.
class ConfigDocumentTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(CapturedLog::install()); }

  // Returns the document by value; a parse error fails the current test but still returns the
  // document.
  static ume::json::Document parse(const char* text) {
    ume::json::Document document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
  }

  TempDirectory m_dir;
};

struct FileCase {
  const char* label;
  std::string content;
  bool readable;
};

TEST_F(ConfigDocumentTest, ReadsStrictJsonOnly) {
  // Exactly kMaxConfigNesting levels are accepted; deeper nesting is refused elsewhere in this
  // file.
  const std::string deep =
      std::string(BackendCommon::kMaxConfigNesting, '[') + std::string(BackendCommon::kMaxConfigNesting, ']');
  // A thousand brackets and an escaped quote inside a string value must not count as nesting.
  const std::string bracketsInString = "{\"s\": \"" + std::string(1000, '[') + "\\\"{\"}";
  // clang-format off
  const FileCase cases[] = {
      {"object", R"({"a": 1, "b": [true, null]})", true},
      {"blank around", " \t\r\n{}\n", true},
      {"one byte", "1", true},
      {"two bytes", "[]", true},
      {"three bytes", "\"x\"", true},
      {"empty", "", false},
      {"blank only", "  \n", false},
      {"trailing comma", R"({"a": 1,})", false},
      {"comment", "// note\n{}", false},
      {"two roots", "{} {}", false},
      {"cut short", "{", false},
      {"three bytes cut", "tru", false},
      {"NUL then text", std::string("{}\0{", 4), false},
      {"nested to the limit", deep, true},
      {"brackets inside a string", bracketsInString, true},
  };
  // clang-format on
  for (const FileCase& c : cases) {
    const std::string path = m_dir.writeText("c.json", c.content);
    CapturedLog::lines().clear();
    ume::json::Document document;
    // Every unreadable case logs the same "not valid JSON" line with the path. The "NUL then text"
    // case shows that an embedded NUL is not taken as the end of the file.
    EXPECT_EQ(BackendCommon::readConfigFile(document, path), c.readable) << c.label;
    if (!c.readable) {
      EXPECT_TRUE(CapturedLog::contains("Input file " + path + " is not valid JSON, check format"))
          << c.label << "\n"
          << CapturedLog::all();
    }
  }
}

// Each refusal logs its own message: a missing file, a path that cannot be read as a file, nesting
// beyond 128 levels, and a file over the size limit.
TEST_F(ConfigDocumentTest, RefusesFilesItCannotTakeWhole) {
  ume::json::Document document;
  const std::string missing = m_dir.path("missing.json");
  EXPECT_FALSE(BackendCommon::readConfigFile(document, missing));
  EXPECT_TRUE(CapturedLog::contains("Cannot open file " + missing)) << CapturedLog::all();

  EXPECT_FALSE(BackendCommon::readConfigFile(document, m_dir.path("")));
  EXPECT_TRUE(CapturedLog::contains("Cannot read file " + m_dir.path(""))) << CapturedLog::all();

  const std::string tooDeep = m_dir.writeText("deep.json", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_FALSE(BackendCommon::readConfigFile(document, tooDeep));
  EXPECT_TRUE(CapturedLog::contains("Input file " + tooDeep + " nests objects and arrays deeper than 128 levels"))
      << CapturedLog::all();

  // The padding alone equals kMaxConfigFileBytes, so the JSON around it pushes the file a few
  // bytes over the limit.
  std::string large = "{\"pad\": \"" + std::string(BackendCommon::kMaxConfigFileBytes, 'x') + "\"}";
  const std::string tooLarge = m_dir.writeText("large.json", large);
  EXPECT_FALSE(BackendCommon::readConfigFile(document, tooLarge));
  EXPECT_TRUE(CapturedLog::contains("Input file " + tooLarge + " is larger than 16777216 bytes")) << CapturedLog::all();
}

// Only non-null scalar leaves are listed, in document order, with array elements numbered from 0.
// Empty objects, empty arrays and null add nothing, and a root that is not an object yields no
// paths.
TEST_F(ConfigDocumentTest, KeyPathsInDocumentOrder) {
  // clang-format off
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"a": {}, "b": [], "c": null, "d": 1})", {"d"}},
      {R"({"graphs": [{"graph_names": ["g1", "g2"]}]})", {"graphs/0/graph_names/0", "graphs/0/graph_names/1"}},
      {R"({"z": 1, "a": {"y": true, "b": "s"}, "arr": [1, [2, {"k": 3.5}], null]})",
       {"z", "a/y", "a/b", "arr/0", "arr/1/0", "arr/1/1/k"}},
      {R"([1, 2])", {}},
      {R"(7)", {}},
  };
  // clang-format on
  for (const auto& [text, paths] : cases) {
    EXPECT_EQ(BackendCommon::collectKeyPaths(parse(text)), paths) << text;
  }
}

// Member names are escaped in JSON Pointer style, "~" as "~0" and "/" as "~1". That keeps the
// member "a/b" apart from the nested a then b, and lets each path lead back to its own value.
TEST_F(ConfigDocumentTest, KeyPathsEscapeMemberNamesSoTheyFindTheirOwnValue) {
  const ume::json::Document document = parse(R"({"a/b": 1, "t~": {"x": 2}, "a": {"b": 99}, "~1": 3})");
  const std::vector<std::string> paths = BackendCommon::collectKeyPaths(document);
  const std::vector<std::string> expected = {"a~1b", "t~0/x", "a/b", "~01"};
  ASSERT_EQ(paths, expected);
  const int values[] = {1, 2, 99, 3};
  for (size_t i = 0; i < paths.size(); ++i) {
    const ume::json::Value* value = BackendCommon::findValue(document, paths[i]);
    ASSERT_NE(value, nullptr) << paths[i];
    EXPECT_EQ(value->GetInt(), values[i]) << paths[i];
  }
}

TEST_F(ConfigDocumentTest, FindValue) {
  const ume::json::Document document = parse(R"({"graphs": [{"lvrm_mb": 4}], "m": {"0": "zero"}})");
  // A leading slash is optional; both forms return the same pointer.
  const ume::json::Value* withSlash = BackendCommon::findValue(document, "/graphs/0");
  ASSERT_NE(withSlash, nullptr);
  EXPECT_EQ(BackendCommon::findValue(document, "graphs/0"), withSlash);
  EXPECT_EQ(BackendCommon::findValue(document, "graphs/0/lvrm_mb")->GetInt(), 4);
  // A segment of digits under an object is read as a member name, not an index.
  EXPECT_STREQ(BackendCommon::findValue(document, "m/0")->GetString(), "zero") << "digits name an object member";

  // An empty key returns null and logs its own message instead of "Invalid key".
  EXPECT_EQ(BackendCommon::findValue(document, ""), nullptr);
  EXPECT_TRUE(CapturedLog::contains("Empty key provided.")) << CapturedLog::all();
  // An out-of-range index, "-", a non-digit index, a step into a scalar, an absent member and an
  // escape other than ~0 or ~1 each return null and log "Invalid key:" with the key.
  for (const char* missing : {"graphs/1", "graphs/-", "graphs/x", "graphs/0/lvrm_mb/0", "nothing", "bad~2escape"}) {
    CapturedLog::lines().clear();
    EXPECT_EQ(BackendCommon::findValue(document, missing), nullptr) << missing;
    EXPECT_TRUE(CapturedLog::contains(std::string("Invalid key: ") + missing)) << CapturedLog::all();
  }
}

using Getter = std::function<std::string(const ume::json::Document&, const std::string&)>;

struct GetterCase {
  const char* getter;
  const char* value;   // the JSON text of the value under "k"
  std::string result;  // the value as text, or the error text
  bool throws;
};

// Numbers convert only when they are integral and in range, whatever their JSON form: 7.0, 1e3 and
// -0.0 pass, while 7.5, 0.5 and -1 fail. Strings, booleans and arrays never become numbers, and
// numbers never become bool. getObject returns compact JSON and refuses an empty object.
TEST_F(ConfigDocumentTest, TypedGettersConvertOnlyWhatTheyAccept) {
  const std::map<std::string, Getter> getters = {
      {"bool", [](auto& d, auto& k) { return std::string(BackendCommon::getBool(d, k) ? "true" : "false"); }},
      {"int32", [](auto& d, auto& k) { return std::to_string(BackendCommon::getInt32(d, k)); }},
      {"uint32", [](auto& d, auto& k) { return std::to_string(BackendCommon::getUint32(d, k)); }},
      {"string", [](auto& d, auto& k) { return BackendCommon::getString(d, k); }},
      {"object", [](auto& d, auto& k) { return BackendCommon::getObject(d, k); }},
  };
  const std::string notInt32 = "Value of key (k) is not convertible to int32_t";
  const std::string notUint32 = "Value of key (k) is not convertible to uint32_t";
  // clang-format off
  const GetterCase cases[] = {
      {"bool", "true", "true", false},              {"bool", "false", "false", false},
      {"bool", "1", "Value of key (k) is not a bool", true},
      {"bool", "\"true\"", "Value of key (k) is not a bool", true},
      {"int32", "7", "7", false},                   {"int32", "7.0", "7", false},
      {"int32", "-2147483648", "-2147483648", false}, {"int32", "-2147483648.0", "-2147483648", false},
      {"int32", "7.5", notInt32, true},             {"int32", "3000000000", notInt32, true},
      {"int32", "2147483648.0", notInt32, true},    {"int32", "\"7\"", notInt32, true},
      {"int32", "true", notInt32, true},            {"int32", "[7]", notInt32, true},
      {"uint32", "3000000000", "3000000000", false}, {"uint32", "4294967295.0", "4294967295", false},
      {"uint32", "-0.0", "0", false},               {"uint32", "-1", notUint32, true},
      {"uint32", "4294967296", notUint32, true},    {"uint32", "1e3", "1000", false},
      {"uint32", "0.5", notUint32, true},           {"uint32", "\"1\"", notUint32, true},
      {"string", "\"text\"", "text", false},        {"string", "\"a\\u0000b\"", std::string("a\0b", 3), false},
      {"string", "1", "Value of key (k) is not a string", true},
      {"string", "null", "Value of key (k) is not a string", true},
      {"object", "{\"k\": 1}", "{\"k\":1}", false},
      {"object", "{\"a\": [1, {\"b\": \"c\"}], \"d\": null}", "{\"a\":[1,{\"b\":\"c\"}],\"d\":null}", false},
      {"object", "{}", "Value of key (k) is an empty object", true},
      {"object", "[1]", "Value of key (k) is not an object", true},
      {"object", "\"{}\"", "Value of key (k) is not an object", true},
  };
  // clang-format on
  for (const GetterCase& c : cases) {
    // Each value is wrapped as the member "k" of a one-member object.
    const std::string text = std::string("{\"k\": ") + c.value + "}";
    const ume::json::Document document = parse(text.c_str());
    const std::string label = std::string(c.getter) + " of " + c.value;
    try {
      // A successful result is compared as text; a refusal arrives as a runtime_error, whose
      // message is compared instead.
      const std::string result = getters.at(c.getter)(document, "k");
      EXPECT_FALSE(c.throws) << label << " gave " << result;
      EXPECT_EQ(result, c.result) << label;
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(c.throws) << label << " threw " << error.what();
      EXPECT_EQ(error.what(), c.result) << label;
    }
  }
  // A missing key has been logged by the lookup; the getter names it too.
  const ume::json::Document document = parse("{}");
  for (const auto& [name, getter] : getters) {
    CapturedLog::lines().clear();
    try {
      getter(document, "nope");
      // Reached only if the getter returned instead of throwing.
      ADD_FAILURE() << name << " returned for a missing key";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Invalid key: nope") << name;
    }
    EXPECT_TRUE(CapturedLog::contains("Invalid key: nope")) << name;
  }
}

// The segment after "graphs/" is read as a decimal index only when another segment follows, so
// "graphs/12" fails. An empty segment gives 0, and later indices such as graph_names/3 are
// ignored. A non-digit, a negative value, or 4294967295 and above return 0xFFFFFFFF.
TEST_F(ConfigDocumentTest, GraphIndexFromKey) {
  // clang-format off
  const std::pair<const char*, uint32_t> cases[] = {
      {"graphs/12/lvrm_mb", 12},            {"graphs//x", 0},
      {"graphs/0/graph_names/3", 0},        {"graphs/4294967294/x", 4294967294u},
      {"graphs", 0xFFFFFFFF},               {"graphs/12", 0xFFFFFFFF},
      {"graphs/1x/lvrm_mb", 0xFFFFFFFF},    {"graphs/-1/x", 0xFFFFFFFF},
      {"graphs/4294967295/x", 0xFFFFFFFF},  {"graphs/99999999999999999999/x", 0xFFFFFFFF},
  };
  // clang-format on
  for (const auto& [key, index] : cases) {
    CapturedLog::lines().clear();
    EXPECT_EQ(BackendCommon::getIndexFromKey(key), index) << key;
    // The failure message is logged exactly when the result is 0xFFFFFFFF, so that value doubles
    // as the error mark and 4294967295 cannot be returned as an index.
    EXPECT_EQ(CapturedLog::contains("JSON Parsing failed in backend extensions"), index == 0xFFFFFFFF) << key;
  }
}

}  // namespace
}  // namespace ume::tools::netrun
