/*
 * Checks the TfLite-compatible check macros against a FakeKernelContext that records reported
 * messages. A failing check must report exactly one message, prefixed with TF_LITE_SOURCE_FILE and
 * the macro's line, and return kTfLiteError. The status-forwarding macros return their status
 * without reporting, and passing checks report nothing. Each probe function stores the line of its
 * check in probeLine before running it, and at() builds the expected prefix from that value.
 * Because of this, a probe must run before at() is called for its case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

// Defined ahead of the include, so every reported location starts with this string, as at()
// expects.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/probe"
#include "TfLiteCompat/CheckMacros.hpp"

namespace {

// Each probe runs one check that fails; the line the macro reports is
// captured next to it.
int probeLine = 0;

TfLiteStatus ensureFails(TfLiteContext* context) {
  const int inputs = 3;
  // The check sits on the next line, so __LINE__ + 1 is the line the macro reports; putting any
  // line between the two breaks the expected text.
  probeLine = __LINE__ + 1;
  TF_LITE_ENSURE(context, inputs == 2);
  // Reached only if the check passes; a failing macro returns kTfLiteError from the probe before
  // this point.
  return kTfLiteOk;
}

TfLiteStatus ensureEqFails(TfLiteContext* context) {
  const int size = 3;
  probeLine = __LINE__ + 1;
  TF_LITE_ENSURE_EQ(context, size, 4);
  return kTfLiteOk;
}

TfLiteStatus ensureEqInt64Fails(TfLiteContext* context) {
  // 1 << 40 is 1099511627776, and the expected text prints it in full, so the macro must not
  // narrow int64 values to 32 bits.
  const int64_t count = int64_t{1} << 40;
  probeLine = __LINE__ + 1;
  TF_LITE_ENSURE_EQ(context, count, 5);
  return kTfLiteOk;
}

TfLiteStatus ensureEqIntAgainstRealFails(TfLiteContext* context) {
  const int32_t offset = 5;
  probeLine = __LINE__ + 1;
  // An int32 compared with a double literal prints as "5 != 0": the 0.0 shows without a fraction.
  TF_LITE_ENSURE_EQ(context, offset, 0.0);
  return kTfLiteOk;
}

TfLiteStatus ensureEqLargeIntAgainstRealFails(TfLiteContext* context) {
  const int32_t offset = 1000000;
  probeLine = __LINE__ + 1;
  // 1000000 must print as digits, not in exponent form.
  TF_LITE_ENSURE_EQ(context, offset, 0.0);
  return kTfLiteOk;
}

TfLiteStatus ensureEqFloatsFails(TfLiteContext* context) {
  const float scale = 0.5f;
  probeLine = __LINE__ + 1;
  // Floats print in their shortest form, "0.5" and "0.25".
  TF_LITE_ENSURE_EQ(context, scale, 0.25f);
  return kTfLiteOk;
}

TfLiteStatus ensureEqEnumFails(TfLiteContext* context) {
  const TfLiteQuantizationType type = kTfLiteNoQuantization;
  probeLine = __LINE__ + 1;
  // Enumerators print as their integer values, 0 and 1.
  TF_LITE_ENSURE_EQ(context, type, kTfLiteAffineQuantization);
  return kTfLiteOk;
}

TfLiteStatus ensureTypesEqFails(TfLiteContext* context) {
  const TfLiteType type = kTfLiteUInt8;
  probeLine = __LINE__ + 1;
  // TYPES_EQ prints type names (UINT8, FLOAT32) rather than numbers.
  TF_LITE_ENSURE_TYPES_EQ(context, type, kTfLiteFloat32);
  return kTfLiteOk;
}

TfLiteStatus ensureNearFails(TfLiteContext* context) {
  const float scale = 0.0039f;
  probeLine = __LINE__ + 1;
  // |0.0039 - 0.00390625| = 0.00000625, which exceeds the tolerance 0.001/256 ≈ 0.0000039, so the
  // check fails. Both values print with six decimals: 0.003900 and 0.003906.
  TF_LITE_ENSURE_NEAR(context, scale, 1.f / 256, 0.001f / 256);
  return kTfLiteOk;
}

TfLiteStatus ensureMsgFails(TfLiteContext* context) {
  probeLine = __LINE__ + 1;
  // The message text takes the place of the condition in "... was not true.".
  TF_LITE_ENSURE_MSG(context, false, "custom text");
  return kTfLiteOk;
}

// Returns kTfLiteDelegateError unchanged and, as the test below checks, reports nothing.
TfLiteStatus ensureStatusPassesOn(TfLiteContext*) {
  TF_LITE_ENSURE_STATUS(kTfLiteDelegateError);
  return kTfLiteOk;
}

TfLiteStatus ensureOkPassesOn(TfLiteContext* context) {
  TF_LITE_ENSURE_OK(context, kTfLiteError);
  return kTfLiteOk;
}

TfLiteStatus logPassesMessage(TfLiteContext* context) {
  // KERNEL_LOG formats like printf and reports without a location prefix, so the expected text has
  // no at().
  TF_LITE_KERNEL_LOG(context, "Type %s not currently supported.", TfLiteTypeGetName(kTfLiteInt64));
  return kTfLiteOk;
}

// With probeLine 10, at("x") gives "CPU/CpuCustomOp/probe:10 x".
std::string at(const std::string& rest) { return "CPU/CpuCustomOp/probe:" + std::to_string(probeLine) + " " + rest; }

struct MacroCase {
  const char* name;
  TfLiteStatus (*probe)(TfLiteContext*);
  TfLiteStatus status;
  bool withLocation;
  std::string text;
};

TEST(CheckMacros, ReportTheExactTextAndReturnTheStatus) {
  const MacroCase cases[] = {
      {"ENSURE", ensureFails, kTfLiteError, true, "inputs == 2 was not true."},
      {"ENSURE_EQ", ensureEqFails, kTfLiteError, true, "size != 4 (3 != 4)"},
      {"ENSURE_EQ int64", ensureEqInt64Fails, kTfLiteError, true, "count != 5 (1099511627776 != 5)"},
      {"ENSURE_EQ int vs 0.0", ensureEqIntAgainstRealFails, kTfLiteError, true, "offset != 0.0 (5 != 0)"},
      {"ENSURE_EQ large int vs 0.0", ensureEqLargeIntAgainstRealFails, kTfLiteError, true,
       "offset != 0.0 (1000000 != 0)"},
      {"ENSURE_EQ floats", ensureEqFloatsFails, kTfLiteError, true, "scale != 0.25f (0.5 != 0.25)"},
      {"ENSURE_EQ enum", ensureEqEnumFails, kTfLiteError, true, "type != kTfLiteAffineQuantization (0 != 1)"},
      {"ENSURE_TYPES_EQ", ensureTypesEqFails, kTfLiteError, true, "type != kTfLiteFloat32 (UINT8 != FLOAT32)"},
      {"ENSURE_NEAR", ensureNearFails, kTfLiteError, true, "scale not near 1.f / 256 (0.003900 != 0.003906)"},
      {"ENSURE_MSG", ensureMsgFails, kTfLiteError, true, "custom text was not true."},
      {"KERNEL_LOG", logPassesMessage, kTfLiteOk, false, "Type INT64 not currently supported."},
  };
  // A fresh host per case gives an empty message list. at(c.text) is evaluated after c.probe has
  // run and set probeLine for this case.
  for (const MacroCase& c : cases) {
    ume::test::FakeKernelContext host;
    EXPECT_EQ(c.probe(&host.context), c.status) << c.name;
    ASSERT_EQ(host.messages.size(), 1u) << c.name;
    EXPECT_EQ(host.messages[0], c.withLocation ? at(c.text) : c.text) << c.name;
  }
}

TEST(CheckMacros, StatusMacrosReturnTheStatusSilently) {
  ume::test::FakeKernelContext host;
  EXPECT_EQ(ensureStatusPassesOn(&host.context), kTfLiteDelegateError);
  EXPECT_EQ(ensureOkPassesOn(&host.context), kTfLiteError);
  EXPECT_TRUE(host.messages.empty());
}

// 1.0f and 1.0005f differ by 0.0005, inside the 0.001 tolerance.
TEST(CheckMacros, PassingChecksReportNothing) {
  auto probe = [](TfLiteContext* context) {
    TF_LITE_ENSURE(context, true);
    TF_LITE_ENSURE_EQ(context, 2, 2);
    TF_LITE_ENSURE_TYPES_EQ(context, kTfLiteInt8, kTfLiteInt8);
    TF_LITE_ENSURE_NEAR(context, 1.0f, 1.0005f, 0.001f);
    TF_LITE_ENSURE_OK(context, kTfLiteOk);
    return kTfLiteOk;
  };
  ume::test::FakeKernelContext host;
  EXPECT_EQ(probe(&host.context), kTfLiteOk);
  EXPECT_TRUE(host.messages.empty());
}

// A zeroed context and a null one both still fail: the macro returns kTfLiteError even when it has
// nowhere to report.
TEST(CheckMacros, AContextWithoutReporterStillFails) {
  TfLiteContext context{};
  EXPECT_EQ(ensureFails(&context), kTfLiteError);
  EXPECT_EQ(ensureFails(nullptr), kTfLiteError);
}

}  // namespace
