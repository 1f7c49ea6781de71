#include "CPU/CpuCustomOp/ReduceParallel.hpp"

#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/CpuBackendContext.hpp"

namespace tflite::ops::custom::reduce {

namespace {

template <typename T>
struct ReduceSliceState {
  Reducer<T> reducer;
  const T* input;
  T value;
};

// One slice [start, end) of the flat input.
template <typename T>
struct ReduceWorkerTask {
  ReduceSliceState<T>* state;
  int64_t start;
  int64_t end;

  void Run() const {
    T value = state->value;
    for (int64_t j = start; j < end; ++j) value = state->reducer(value, state->input[j]);
    state->value = value;
  }
};

}  // namespace

bool isFullReduction(const int* resolvedAxis, int numResolved, int inputNumDims) {
  if (inputNumDims == 0) return true;
  // Resolved axes are distinct and in range: all are named when the counts agree.
  (void)resolvedAxis;
  return numResolved == inputNumDims;
}

template <typename T>
void reduceGenericParallel(const T* input, const int* inputDims, int inputNumDims, T* output, T initValue,
                           Reducer<T> reducer, int sliceCount) {
  int64_t count = 1;
  for (int i = 0; i < inputNumDims; ++i) count *= inputDims[i];
  const int slices = sliceCount < 1 ? 1 : sliceCount;
  std::vector<ReduceSliceState<T>> states;
  std::vector<ReduceWorkerTask<T>> tasks;
  states.reserve(static_cast<size_t>(slices));
  tasks.reserve(static_cast<size_t>(slices));
  int64_t start = 0;
  for (int i = 0; i < slices; ++i) {
    const int64_t end = start + (count - start) / (slices - i);
    states.push_back({reducer, input, initValue});
    tasks.push_back({&states.back(), start, end});
    start = end;
  }
  runParallel(slices, [&tasks](int32_t i) { tasks[static_cast<size_t>(i)].Run(); });
  T result = states[0].value;
  for (int i = 1; i < slices; ++i) result = reducer(result, states[static_cast<size_t>(i)].value);
  output[0] = result;
}

template <typename T>
void reduceGenericParallel(const T* input, const int* inputDims, int inputNumDims, T* output, T initValue,
                           Reducer<T> reducer, TfLiteContext* context) {
  CpuBackendContext* backend = CpuBackendContext::GetFromContext(context);
  const int slices = backend != nullptr ? backend->max_num_threads() : 1;
  reduceGenericParallel(input, inputDims, inputNumDims, output, initValue, reducer, slices);
}

#define UME_REDUCE_PARALLEL_INSTANCE(T)                                                      \
  template void reduceGenericParallel<T>(const T*, const int*, int, T*, T, Reducer<T>, int); \
  template void reduceGenericParallel<T>(const T*, const int*, int, T*, T, Reducer<T>, TfLiteContext*);
UME_REDUCE_PARALLEL_INSTANCE(float)
UME_REDUCE_PARALLEL_INSTANCE(int32_t)
UME_REDUCE_PARALLEL_INSTANCE(int64_t)
UME_REDUCE_PARALLEL_INSTANCE(uint8_t)
UME_REDUCE_PARALLEL_INSTANCE(int16_t)
UME_REDUCE_PARALLEL_INSTANCE(int8_t)
#undef UME_REDUCE_PARALLEL_INSTANCE

}  // namespace tflite::ops::custom::reduce
