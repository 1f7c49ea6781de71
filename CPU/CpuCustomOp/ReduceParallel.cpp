#include "CPU/CpuCustomOp/ReduceParallel.hpp"

#include "TfLiteCompat/CpuBackendContext.hpp"

namespace tflite::ops::custom::reduce {

bool isFullReduction(const int* /*resolvedAxis*/, int numResolved, int inputNumDims) {
  // Resolved axes are distinct and in range: all are named when the counts agree.
  return inputNumDims == 0 || numResolved == inputNumDims;
}

int fullReductionSlices(TfLiteContext* context) {
  CpuBackendContext* backend = CpuBackendContext::GetFromContext(context);
  const int threads = backend != nullptr ? backend->max_num_threads() : 1;
  return threads < 1 ? 1 : threads;
}

}  // namespace tflite::ops::custom::reduce
