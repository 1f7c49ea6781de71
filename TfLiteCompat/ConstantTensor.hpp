// Reading the values of a tensor that decides an output's shape (a target
// shape, multiples, an axis). Graph-bound outputs keep the shape the graph
// declared, so such values must be known when the kernel is prepared.
#pragma once

#include <cstdint>
#include <vector>

#include "TfLiteCompat/Common.h"

namespace tflite {

// The int32 or int64 elements of `tensor`, widened. A tensor that is not
// constant, has no data yet, holds another type or fewer bytes than its
// shape needs is reported ("<file> <what> must be a constant int32 or int64
// tensor.") and gives kTfLiteError.
TfLiteStatus ReadConstantIndices(TfLiteContext* context, const char* file, const TfLiteTensor* tensor, const char* what,
                                 std::vector<int64_t>* values);

}  // namespace tflite
