// The float element-wise kernels' walks on the selected variant's
// floatBinary loop (KernelIsa.hpp): equal shapes in one run, a broadcast in
// rows as long as its layout allows, each row one call of the loop.
#pragma once

#include <cstdint>
#include <limits>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"

namespace tflite::ops::custom {

// An operation that clamps nothing.
inline FloatBinary unclamped(FloatBinaryOp op) {
  return {op, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
}

// out[i] = f(a[i], b[i]) for i < count.
void floatBinaryRuns(const FloatBinary& f, int64_t count, const float* a, const float* b, float* out);

// out[i] = f(a, b[i]) for i < count.
void floatBinaryScalarFirst(const FloatBinary& f, int64_t count, float a, const float* b, float* out);

// out = f(a, b) over the broadcast of shape0 and shape1 into outputShape;
// false, with nothing written, when a shape has more than N dimensions.
// N is 4, 5 or 6.
template <int N>
bool floatBinaryBroadcast(const FloatBinary& f, const RuntimeShape& shape0, const float* a, const RuntimeShape& shape1,
                          const float* b, const RuntimeShape& outputShape, float* out);

// The same with no rank limit: the N-dimensional walk up to N dimensions,
// beyond them rows of the last dimension on the same loop.
template <int N>
void floatBinaryBroadcastAnyRank(const FloatBinary& f, const RuntimeShape& shape0, const float* a,
                                 const RuntimeShape& shape1, const float* b, const RuntimeShape& outputShape,
                                 float* out);

// The float form of EvalBinaryElements: one run over the output when
// `broadcast` is false, else the N-dimensional broadcast, a shape beyond N
// dimensions reported for `op`. Without `broadcast` given, the shapes
// decide: one run only when they are identical.
template <int N>
TfLiteStatus EvalFloatBinary(TfLiteContext* context, const char* file, const char* op, const BinaryTensors& t,
                             bool broadcast, const FloatBinary& f) {
  const float* x = GetTensorData<float>(t.input1);
  const float* y = GetTensorData<float>(t.input2);
  float* out = GetTensorData<float>(t.output);
  if (!broadcast) {
    floatBinaryRuns(f, NumElements(t.output), x, y, out);
    return kTfLiteOk;
  }
  if (!floatBinaryBroadcast<N>(f, GetTensorShape(t.input1), x, GetTensorShape(t.input2), y, GetTensorShape(t.output),
                               out)) {
    return ReportBroadcastRankLimit(context, file, op, N, t.output);
  }
  return kTfLiteOk;
}

template <int N>
TfLiteStatus EvalFloatBinary(TfLiteContext* context, const char* file, const char* op, const BinaryTensors& t,
                             const FloatBinary& f) {
  return EvalFloatBinary<N>(context, file, op, t, !HaveSameShapes(t.input1, t.input2), f);
}

// The float form of EvalBinaryElementsAnyRank.
template <int N>
TfLiteStatus EvalFloatBinaryAnyRank(const BinaryTensors& t, bool broadcast, const FloatBinary& f) {
  const float* x = GetTensorData<float>(t.input1);
  const float* y = GetTensorData<float>(t.input2);
  float* out = GetTensorData<float>(t.output);
  if (!broadcast) {
    floatBinaryRuns(f, NumElements(t.output), x, y, out);
    return kTfLiteOk;
  }
  floatBinaryBroadcastAnyRank<N>(f, GetTensorShape(t.input1), x, GetTensorShape(t.input2), y, GetTensorShape(t.output),
                                 out);
  return kTfLiteOk;
}

template <int N>
TfLiteStatus EvalFloatBinaryAnyRank(const BinaryTensors& t, const FloatBinary& f) {
  return EvalFloatBinaryAnyRank<N>(t, !HaveSameShapes(t.input1, t.input2), f);
}

}  // namespace tflite::ops::custom
