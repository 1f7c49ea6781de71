// Kernel check and log macros. A failed check is reported through the
// context's ReportError and makes the enclosing function return
// kTfLiteError. Messages name the kernel by the text its file defines as
// TF_LITE_SOURCE_FILE (such as "CPU/CpuCustomOp/add") instead of the
// compiler's path, so every file that uses a check macro must define it.
//
// Formats: "%s:%d %s was not true.", "%s:%d %s != %s (%d != %d)",
// "%s:%d %s != %s (%s != %s)" (type names), "%s:%d %s not near %s (%f != %f)";
// fractional values of an equality check print with "%g" in place of "%d".
// Values are handed to ReportError with the types their format expects.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "TfLiteCompat/Common.h"

namespace tflite::internal {

// Never called: lets the compiler check a printf-style argument list.
int CheckLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ReportNotTrue(TfLiteContext* context, const char* file, int line, const char* condition);
void ReportIntsNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                        int64_t a, int64_t b);
void ReportRealsNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                         double a, double b);
void ReportTypesNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                         TfLiteType a, TfLiteType b);
void ReportNotNear(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText, double a,
                   double b);

template <typename T>
constexpr bool kIsReal = std::is_floating_point_v<T>;

// Integers, enums and bools print with "%d"; a comparison involving a
// floating-point value does too when both values are whole numbers within
// int, and prints them with "%g" otherwise.
template <typename A, typename B>
void ReportNotEqual(TfLiteContext* context, const char* file, int line, const char* aText, const char* bText,
                    const A& a, const B& b) {
  static_assert(std::is_arithmetic_v<A> || std::is_enum_v<A>, "TF_LITE_ENSURE_EQ compares numbers");
  static_assert(std::is_arithmetic_v<B> || std::is_enum_v<B>, "TF_LITE_ENSURE_EQ compares numbers");
  if constexpr (kIsReal<A> || kIsReal<B>) {
    ReportRealsNotEqual(context, file, line, aText, bText, static_cast<double>(a), static_cast<double>(b));
  } else {
    ReportIntsNotEqual(context, file, line, aText, bText, static_cast<int64_t>(a), static_cast<int64_t>(b));
  }
}

}  // namespace tflite::internal

// Passes a printf-style message to the context's ReportError unchanged.
#define TF_LITE_KERNEL_LOG(context, ...)                             \
  do {                                                               \
    (void)sizeof(::tflite::internal::CheckLogFormat(__VA_ARGS__));   \
    if ((context) != nullptr && (context)->ReportError != nullptr) { \
      (context)->ReportError((context), __VA_ARGS__);                \
    }                                                                \
  } while (false)

#define TF_LITE_MAYBE_KERNEL_LOG(context, ...) TF_LITE_KERNEL_LOG(context, __VA_ARGS__)

#define TF_LITE_ENSURE_MSG(context, value, msg)                                           \
  do {                                                                                    \
    if (!(value)) {                                                                       \
      ::tflite::internal::ReportNotTrue((context), TF_LITE_SOURCE_FILE, __LINE__, (msg)); \
      return kTfLiteError;                                                                \
    }                                                                                     \
  } while (false)

#define TF_LITE_ENSURE(context, a)                                                     \
  do {                                                                                 \
    if (!(a)) {                                                                        \
      ::tflite::internal::ReportNotTrue((context), TF_LITE_SOURCE_FILE, __LINE__, #a); \
      return kTfLiteError;                                                             \
    }                                                                                  \
  } while (false)

#define TF_LITE_ENSURE_EQ(context, a, b)                                                                  \
  do {                                                                                                    \
    const auto& tfLiteEnsureA = (a);                                                                      \
    const auto& tfLiteEnsureB = (b);                                                                      \
    if (tfLiteEnsureA != tfLiteEnsureB) {                                                                 \
      ::tflite::internal::ReportNotEqual((context), TF_LITE_SOURCE_FILE, __LINE__, #a, #b, tfLiteEnsureA, \
                                         tfLiteEnsureB);                                                  \
      return kTfLiteError;                                                                                \
    }                                                                                                     \
  } while (false)

#define TF_LITE_ENSURE_TYPES_EQ(context, a, b)                                                                 \
  do {                                                                                                         \
    const TfLiteType tfLiteEnsureA = (a);                                                                      \
    const TfLiteType tfLiteEnsureB = (b);                                                                      \
    if (tfLiteEnsureA != tfLiteEnsureB) {                                                                      \
      ::tflite::internal::ReportTypesNotEqual((context), TF_LITE_SOURCE_FILE, __LINE__, #a, #b, tfLiteEnsureA, \
                                              tfLiteEnsureB);                                                  \
      return kTfLiteError;                                                                                     \
    }                                                                                                          \
  } while (false)

#define TF_LITE_ENSURE_NEAR(context, a, b, epsilon)                                                      \
  do {                                                                                                   \
    const double tfLiteEnsureA = static_cast<double>(a);                                                 \
    const double tfLiteEnsureB = static_cast<double>(b);                                                 \
    const double tfLiteDelta =                                                                           \
        tfLiteEnsureA > tfLiteEnsureB ? tfLiteEnsureA - tfLiteEnsureB : tfLiteEnsureB - tfLiteEnsureA;   \
    if (tfLiteDelta > static_cast<double>(epsilon)) {                                                    \
      ::tflite::internal::ReportNotNear((context), TF_LITE_SOURCE_FILE, __LINE__, #a, #b, tfLiteEnsureA, \
                                        tfLiteEnsureB);                                                  \
      return kTfLiteError;                                                                               \
    }                                                                                                    \
  } while (false)

// Returns a status other than kTfLiteOk at once, without a message.
#define TF_LITE_ENSURE_STATUS(a)           \
  do {                                     \
    const TfLiteStatus tfLiteStatus = (a); \
    if (tfLiteStatus != kTfLiteOk) {       \
      return tfLiteStatus;                 \
    }                                      \
  } while (false)

#define TF_LITE_ENSURE_OK(context, status) \
  do {                                     \
    (void)(context);                       \
    TF_LITE_ENSURE_STATUS(status);         \
  } while (false)
