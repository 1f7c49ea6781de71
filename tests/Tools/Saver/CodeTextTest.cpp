// Numbers, identifiers and string literals as the replay program gets them.
#include "Tools/Saver/CodeText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/SaverTestSupport.hpp"

namespace ume::saver {
namespace {

TEST(CodeTextTest, FloatsKeepNineSignificantDigits) {
  const struct {
    float value;
    const char* text;
    // clang-format off
  } cases[] = {
      {0.1f, "0.100000001"}, {1.0f, "1"},           {0.5f, "0.5"},           {-2.5f, "-2.5"},
      {1e-10f, "1.00000001e-10"}, {123456789.0f, "123456792"}, {1e9f, "1e+09"}, {0.001f, "0.00100000005"},
      {3e-05f, "2.99999992e-05"}, {0.0f, "0"},
      {std::numeric_limits<float>::infinity(), "INFINITY"},
      {-std::numeric_limits<float>::infinity(), "-INFINITY"},
      {std::numeric_limits<float>::quiet_NaN(), "NAN"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.value), c.text) << c.text;
}

// What "%.9g" alone would get wrong or C cannot read as a literal.
TEST(CodeTextTest, FloatsWithoutAPlainLiteralKeepTheirBits) {
  // Negative zero keeps its sign as -0.0f. A NaN with a sign bit or a payload is written as a
  // union reinterpretation of its exact bits, because no literal or NAN macro gives those bits
  // back.
  const struct {
    const char* label;
    float value;
    const char* text;
    // clang-format off
  } cases[] = {
      {"negative zero", -0.0f, "-0.0f"},
      {"smallest subnormal", std::numeric_limits<float>::denorm_min(), "1.40129846e-45"},
      {"largest float", std::numeric_limits<float>::max(), "3.40282347e+38"},
      {"lowest float", std::numeric_limits<float>::lowest(), "-3.40282347e+38"},
      {"negative quiet NaN", -std::numeric_limits<float>::quiet_NaN(), "((union { uint32_t u; float f; }){0xffc00000u}).f"},
      {"NaN with a payload", test::floatFromBits(0x7fc00123u), "((union { uint32_t u; float f; }){0x7fc00123u}).f"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.value), c.text) << c.label;
}

// Separator characters become underscores and brackets are dropped. A leading digit gets an
// underscore prefix, as in "(9)" to "_9", bytes outside ASCII vanish, and an empty name stays
// empty.
TEST(CodeTextTest, SanitizedNamesAreIdentifiers) {
  const struct {
    const char* name;
    const char* identifier;
    // clang-format off
  } cases[] = {
      {"conv 1/relu", "conv_1_relu"}, {"3d-net", "_3d_net"}, {"a(b)", "ab"}, {"+++", "___"},
      {"(9)", "_9"}, {"", ""}, {"x|y:z;w.v,u", "x_y_z_w_v_u"}, {"caf\xc3\xa9", "caf"}, {"tensor_0", "tensor_0"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(sanitizeIdentifier(c.name), c.identifier) << c.name;
}

// Quote, backslash and control characters get C escapes. The second of two question marks is
// escaped so no trigraph forms. Bytes from 0x7F up use three-digit octal, always three digits, so
// a following digit cannot extend the escape: "\001" then "7". Percent signs stay because the
// literal is never used as a format.
TEST(CodeTextTest, StringLiteralsEscapeWhatCouldBreakTheProgram) {
  const struct {
    const char* label;
    std::string text;
    const char* literal;
    // clang-format off
  } cases[] = {
      {"plain", "conv", "\"conv\""},
      {"quote", "a\"b", "\"a\\\"b\""},
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"newline, return, tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"percent stays", "100%d", "\"100%d\""},
      {"trigraph", "?" "?=", "\"?\\?=\""},
      {"three question marks", "?" "?" "?=", "\"?\\?\\?=\""},
      {"single question mark", "a?b", "\"a?b\""},
      {"non-ASCII as octal", "caf\xc3\xa9", "\"caf\\303\\251\""},
      {"octal not extended by a digit", std::string("\x01" "7", 2), "\"\\0017\""},
      {"delete", "\x7f", "\"\\177\""},
      {"comment opener", "/*x*/", "\"/*x*/\""},
      {"empty", "", "\"\""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(cStringLiteral(c.text), c.literal) << c.label;
  // A null pointer becomes the bare token NULL, not a quoted string.
  EXPECT_EQ(cStringLiteral(static_cast<const char*>(nullptr)), "NULL");
}

// toText gives plain decimal with no suffix or cast, across the full range of each width.
TEST(CodeTextTest, IntegersArePlainDecimal) {
  EXPECT_EQ(toText(int32_t{-3}), "-3");
  EXPECT_EQ(toText(uint32_t{0xFFFFFFFFu}), "4294967295");
  EXPECT_EQ(toText(int32_t{0x7fffffff}), "2147483647");
  EXPECT_EQ(toText(uint64_t{18446744073709551615ull}), "18446744073709551615");
}

}  // namespace
}  // namespace ume::saver
