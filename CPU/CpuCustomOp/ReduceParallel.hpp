// The reduction of a whole tensor to one element in contiguous slices, one
// task per slice on the worker threads; the partial results are combined
// in slice order on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom::reduce {

// True when the resolved axes name every dimension (always for rank 0).
bool isFullReduction(const int* resolvedAxis, int numResolved, int inputNumDims);

// The slice count of a full reduction: the thread count of the graph's CPU
// backend context, at least 1.
int fullReductionSlices(TfLiteContext* context);

// The partial result of one slice [start, end) of the flat input.
template <typename T, typename Reducer>
struct ReduceSliceState {
  Reducer reducer;
  const T* input;
  T value;
  int64_t start;
  int64_t end;

  void Run() {
    T current = value;
    for (int64_t j = start; j < end; ++j) current = reducer(current, input[j]);
    value = current;
  }
};

// Folds every element into output[0] with reducer(current, element) in
// `sliceCount` slices (below 1 counts as 1). Each slice starts from
// initValue and folds its elements in index order; slice i takes
// (N - start) / (sliceCount - i) elements, so the remainder falls to the
// later slices. Counts are 64-bit. The reducer is a callable type so that
// the per-element step inlines.
template <typename T, typename Reducer>
void reduceGenericParallel(const T* input, const int* inputDims, int inputNumDims, T* output, T initValue,
                           Reducer reducer, int sliceCount) {
  int64_t count = 1;
  for (int i = 0; i < inputNumDims; ++i) count *= inputDims[i];
  const int slices = sliceCount < 1 ? 1 : sliceCount;
  std::vector<ReduceSliceState<T, Reducer>> states;
  states.reserve(static_cast<size_t>(slices));
  int64_t start = 0;
  for (int i = 0; i < slices; ++i) {
    const int64_t end = start + (count - start) / (slices - i);
    states.push_back({reducer, input, initValue, start, end});
    start = end;
  }
  runParallel(slices, [&states](int32_t i) { states[static_cast<size_t>(i)].Run(); });
  T result = states[0].value;
  for (int i = 1; i < slices; ++i) result = reducer(result, states[static_cast<size_t>(i)].value);
  output[0] = result;
}

}  // namespace tflite::ops::custom::reduce
