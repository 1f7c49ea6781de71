// The reduction of a whole tensor to one element in contiguous slices, one
// task per slice on the worker threads; the partial results are combined
// in slice order on the calling thread.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom::reduce {

template <typename T>
using Reducer = T (*)(T current, T element);

// True when the resolved axes name every dimension (always for rank 0).
bool isFullReduction(const int* resolvedAxis, int numResolved, int inputNumDims);

// Folds every element into output[0] in `sliceCount` slices (below 1 counts
// as 1). Each slice starts from initValue and folds its elements in index
// order; slice i takes (N - start) / (sliceCount - i) elements, so the
// remainder falls to the later slices. Counts are 64-bit.
template <typename T>
void reduceGenericParallel(const T* input, const int* inputDims, int inputNumDims, T* output, T initValue,
                           Reducer<T> reducer, int sliceCount);

// The same with the slice count of the graph's CPU backend context.
template <typename T>
void reduceGenericParallel(const T* input, const int* inputDims, int inputNumDims, T* output, T initValue,
                           Reducer<T> reducer, TfLiteContext* context);

}  // namespace tflite::ops::custom::reduce
