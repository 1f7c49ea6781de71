/*
 * Multiplies a shape's extents over the half-open axis range [first, last) after two range checks
 * that report through the context. The checked form writes its product only when both checks pass.
 * The unchecked form calls it with a product preset to 1 and drops the status.
 */
#include "CPU/CpuCustomOp/AxisRange.hpp"

#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace {

// Source label passed to every range report from this file.
constexpr const char* kFile = "CPU/CpuCustomOp/customOpUtil";

}  // namespace

TfLiteStatus checkedFlatSizeInAxisRange(TfLiteContext* context, const TfLiteIntArray* shape,
                                        uint64_t firstAxisInclusive, uint64_t lastAxisExclusive, int32_t* product) {
  // This is tested before the upper bound, so a reversed range is reported as such even when last
  // is also past the rank.
  if (firstAxisInclusive > lastAxisExclusive) {
    internal::ReportNotTrue(context, kFile, __LINE__, "firstAxisInclusive <= lastAxisExclusive");
    return kTfLiteError;
  }
  // The size sign-extends: a negative size admits no axis.
  if (static_cast<int64_t>(lastAxisExclusive) < 0 ||
      static_cast<int64_t>(lastAxisExclusive) > static_cast<int64_t>(shape->size)) {
    internal::ReportNotTrue(context, kFile, __LINE__, "lastAxisExclusive <= shape->size");
    return kTfLiteError;
  }
  // Unsigned so that overflow wraps rather than being undefined; for extents {65536, 65536} the
  // product is 2^32, which wraps to 0.
  uint32_t result = 1;  // wraps like the 32-bit product it stands for
  for (uint64_t axis = firstAxisInclusive; axis < lastAxisExclusive; ++axis) {
    result *= static_cast<uint32_t>(shape->data[axis]);
  }
  *product = static_cast<int32_t>(result);
  return kTfLiteOk;
}

int32_t flatSizeInAxisRange(TfLiteContext* context, const TfLiteIntArray* shape, uint64_t firstAxisInclusive,
                            uint64_t lastAxisExclusive) {
  // Preset to 1 because a failed check leaves *product untouched, so this value is what the caller
  // gets back.
  int32_t product = 1;
  (void)checkedFlatSizeInAxisRange(context, shape, firstAxisInclusive, lastAxisExclusive, &product);
  return product;
}

}  // namespace tflite::ops::custom
