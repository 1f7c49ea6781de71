#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"

#include "TfLiteCompat/BroadcastOps.hpp"

namespace tflite::ops::custom {

void floatBinaryRuns(const FloatBinary& f, int64_t count, const float* a, const float* b, float* out) {
  hotLoops().floatBinary(f, FloatOperands::kTwoRuns, count, a, b, out);
}

void floatBinaryScalarFirst(const FloatBinary& f, int64_t count, float a, const float* b, float* out) {
  hotLoops().floatBinary(f, FloatOperands::kFirstScalar, count, &a, b, out);
}

template <int N>
bool floatBinaryBroadcast(const FloatBinary& f, const RuntimeShape& shape0, const float* a, const RuntimeShape& shape1,
                          const float* b, const RuntimeShape& outputShape, float* out) {
  if (!AllRanksAtMost(N, shape0, shape1, outputShape)) return false;
  NdArrayDesc<N> full[2];
  NdArrayDescsForElementwiseBroadcast(shape0, shape1, &full[0], &full[1]);
  const RuntimeShape extended = RuntimeShape::ExtendedShape(N, outputShape);
  // Dimensions of extent 1 go, and a dimension joins the one inside it
  // when both inputs step through the two as through one (each contiguous
  // there, or repeating there): a row then spans every element the layout
  // lets one loop reach, however the shapes were written.
  int extents[N];
  NdArrayDesc<N> descs[2];
  int kept = 0;
  for (int d = N - 1; d >= 0; --d) {
    const int extent = extended.Dims(d);
    if (extent == 1) continue;
    if (kept > 0) {
      const int inner = N - kept;
      bool joins = true;
      for (int k = 0; k < 2; ++k) joins = joins && full[k].strides[d] == descs[k].strides[inner] * extents[inner];
      if (joins) {
        extents[inner] *= extent;
        continue;
      }
    }
    ++kept;
    extents[N - kept] = extent;
    for (int k = 0; k < 2; ++k) descs[k].strides[N - kept] = full[k].strides[d];
  }
  // The dimensions left over are of extent 1; a single element is a row of
  // one that reads each input at its start.
  for (int d = 0; d < N - kept; ++d) {
    extents[d] = 1;
    for (int k = 0; k < 2; ++k) descs[k].strides[d] = 0;
  }
  // After the ones are gone an input steps 1 along the last dimension, or
  // 0 where it repeats; both repeat only in a single element.
  const FloatOperands operands = descs[0].strides[N - 1] == 0   ? FloatOperands::kFirstScalar
                                 : descs[1].strides[N - 1] == 0 ? FloatOperands::kSecondScalar
                                                                : FloatOperands::kTwoRuns;
  const auto loop = hotLoops().floatBinary;
  const int inner = extents[N - 1];
  ForEachBroadcastRow<N, 2>(extents, descs, [&](int outputOffset, const int(&base)[2]) {
    loop(f, operands, inner, a + base[0], b + base[1], out + outputOffset);
  });
  return true;
}

template <int N>
void floatBinaryBroadcastAnyRank(const FloatBinary& f, const RuntimeShape& shape0, const float* a,
                                 const RuntimeShape& shape1, const float* b, const RuntimeShape& outputShape,
                                 float* out) {
  if (floatBinaryBroadcast<N>(f, shape0, a, shape1, b, outputShape, out)) return;
  const auto loop = hotLoops().floatBinary;
  ForEachBroadcastRowAnyRank(shape0, shape1, outputShape,
                             [&](int64_t o, int64_t i0, int64_t i1, int64_t count, int64_t step0, int64_t step1) {
                               // A row of one element reads each input at its start, whatever its step.
                               const FloatOperands operands = count > 1 && step0 == 0   ? FloatOperands::kFirstScalar
                                                              : count > 1 && step1 == 0 ? FloatOperands::kSecondScalar
                                                                                        : FloatOperands::kTwoRuns;
                               loop(f, operands, count, a + i0, b + i1, out + o);
                             });
}

template bool floatBinaryBroadcast<4>(const FloatBinary&, const RuntimeShape&, const float*, const RuntimeShape&,
                                      const float*, const RuntimeShape&, float*);
template bool floatBinaryBroadcast<5>(const FloatBinary&, const RuntimeShape&, const float*, const RuntimeShape&,
                                      const float*, const RuntimeShape&, float*);
template bool floatBinaryBroadcast<6>(const FloatBinary&, const RuntimeShape&, const float*, const RuntimeShape&,
                                      const float*, const RuntimeShape&, float*);

template void floatBinaryBroadcastAnyRank<5>(const FloatBinary&, const RuntimeShape&, const float*, const RuntimeShape&,
                                             const float*, const RuntimeShape&, float*);
template void floatBinaryBroadcastAnyRank<6>(const FloatBinary&, const RuntimeShape&, const float*, const RuntimeShape&,
                                             const float*, const RuntimeShape&, float*);

}  // namespace tflite::ops::custom
