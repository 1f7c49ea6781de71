/*
 * Builds the failure messages of the check macros and hands each one to the context's ReportError.
 * Every function first returns quietly when the context or its callback is null. Each picks a
 * printf format that matches the C type of the value it passes.
 */
#include "TfLiteCompat/CheckMacros.hpp"

#include <climits>
#include <cmath>

namespace tflite::internal {

namespace {

bool canReport(const TfLiteContext* context) { return context != nullptr && context->ReportError != nullptr; }

}  // namespace

void ReportNotTrue(TfLiteContext* context, const char* file, int line, const char* condition) {
  if (!canReport(context)) return;
  context->ReportError(context, "%s:%d %s was not true.", file, line, condition);
}

void ReportIntsNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                        int64_t a, int64_t b) {
  if (!canReport(context)) return;
  // %d needs an int, so a value outside int, such as 3000000000, goes through %lld as long long.
  const bool fitInt = a >= INT_MIN && a <= INT_MAX && b >= INT_MIN && b <= INT_MAX;
  if (fitInt) {
    context->ReportError(context, "%s:%d %s != %s (%d != %d)", file, line, aText, bText, static_cast<int>(a),
                         static_cast<int>(b));
  } else {
    context->ReportError(context, "%s:%d %s != %s (%lld != %lld)", file, line, aText, bText, static_cast<long long>(a),
                         static_cast<long long>(b));
  }
}

void ReportRealsNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                         double a, double b) {
  if (!canReport(context)) return;
  // Whole values go through the integer format the equality checks are
  // known by; only fractional ones need a real format.
  const auto whole = [](double v) { return v >= INT_MIN && v <= INT_MAX && v == std::trunc(v); };
  // NaN and infinities fail the range test and print with %g.
  if (whole(a) && whole(b)) {
    context->ReportError(context, "%s:%d %s != %s (%d != %d)", file, line, aText, bText, static_cast<int>(a),
                         static_cast<int>(b));
    return;
  }
  context->ReportError(context, "%s:%d %s != %s (%g != %g)", file, line, aText, bText, a, b);
}

void ReportTypesNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                         TfLiteType a, TfLiteType b) {
  if (!canReport(context)) return;
  context->ReportError(context, "%s:%d %s != %s (%s != %s)", file, line, aText, bText, TfLiteTypeGetName(a),
                       TfLiteTypeGetName(b));
}

void ReportNotNear(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText, double a,
                   double b) {
  if (!canReport(context)) return;
  // Both values print with %f, six decimal places.
  context->ReportError(context, "%s:%d %s not near %s (%f != %f)", file, line, aText, bText, a, b);
}

}  // namespace tflite::internal
