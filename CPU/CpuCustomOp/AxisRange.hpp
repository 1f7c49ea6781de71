// The product of a shape's extents over an axis range, as kernels that view
// a tensor as [outer, axis, inner] compute it.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The product of shape[first] .. shape[last - 1] in 32-bit arithmetic (1
// for an empty range). A range with first > last or last > rank is
// reported and answered with 1, which callers cannot tell from a valid
// product: pass only 0 <= first <= last <= rank, or use the checked form.
int32_t flatSizeInAxisRange(TfLiteContext* context, const TfLiteIntArray* shape, uint64_t firstAxisInclusive,
                            uint64_t lastAxisExclusive);

// The same product into *product; a range outside the shape is reported
// as above and returns kTfLiteError with *product untouched.
TfLiteStatus checkedFlatSizeInAxisRange(TfLiteContext* context, const TfLiteIntArray* shape,
                                        uint64_t firstAxisInclusive, uint64_t lastAxisExclusive, int32_t* product);

}  // namespace tflite::ops::custom
