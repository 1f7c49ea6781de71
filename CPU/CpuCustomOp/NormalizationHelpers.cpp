/*
 * Implements the shared normalization helpers. The affine-record check names the first condition
 * that fails, with the operand's name as a prefix. The uint8 requantization saturates in float
 * before converting to int. The statistics come in two steps on the same buffers: sumsOverKeptAxes
 * accumulates per-group sums of x and x², then momentsFromSums turns those sums in place into mean
 * and variance. The conditions are tested in order, so a missing record is reported before a
 * missing scale or zero point.
 */
#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

namespace tflite::ops::custom {

TfLiteStatus ensureAffineParams(TfLiteContext* context, const char* sourceFile, const TfLiteTensor* tensor,
                                const char* name) {
  const auto* params = static_cast<const TfLiteAffineQuantization*>(tensor->quantization.params);
  const char* failed = nullptr;
  if (tensor->quantization.type != kTfLiteAffineQuantization || params == nullptr) {
    failed = "_params != nullptr";
  } else if (params->scale == nullptr) {
    failed = "_params->scale != nullptr";
  } else if (params->scale->size <= 0) {
    failed = "_params->scale->size > 0";
  } else if (params->zero_point == nullptr || params->zero_point->size <= 0) {
    failed = "_params->zero_point->size > 0";
  }
  if (failed == nullptr) return kTfLiteOk;
  // The reported condition is the name plus the failed check: name "input" with no record gives
  // "input_params != nullptr".
  const std::string condition = std::string(name) + failed;
  internal::ReportNotTrue(context, sourceFile, __LINE__, condition.c_str());
  return kTfLiteError;
}

void requantizeToUint8(const float* input, int64_t count, uint8_t* output, int32_t zeroPoint, float scale) {
  for (int64_t i = 0; i < count; ++i) {
    // Saturate in float first: a huge quotient (or NaN, taken as 0) must
    // not reach the int conversion.
    float scaled = std::round(input[i] / scale);
    // With a zero point in [0, 255], ±512 already lies past the uint8 range after the offset, so
    // the final clamp yields the same byte as the unbounded value would. NaN fails the comparison
    // and is not negative, so it becomes 0.
    if (!(scaled > -512.0f)) scaled = scaled < 0.0f ? -512.0f : 0.0f;
    if (scaled > 512.0f) scaled = 512.0f;
    const int32_t q = zeroPoint + static_cast<int32_t>(scaled);
    output[i] = static_cast<uint8_t>(std::min(std::max(q, 0), 255));
  }
}

void sumsOverKeptAxes(const float* input, const int* dims, int rank, const uint8_t* reduced, float* sum,
                      float* sumSquares, int64_t slots) {
  std::fill(sum, sum + slots, 0.0f);
  std::fill(sumSquares, sumSquares + slots, 0.0f);
  int64_t total = 1;
  for (int i = 0; i < rank; ++i) total *= dims[i];
  // An empty shape leaves both outputs at the zeros written above.
  if (total == 0) return;
  int index[kMaxNormalizationRank] = {};
  for (int64_t position = 0; position < total; ++position) {
    int64_t slot = 0;
    for (int i = 0; i < rank; ++i) {
      // Only kept axes add to the slot: with dims [2, 3, 4] and reduced [0, 1, 0], element (1, 2,
      // 3) goes to slot 1*4+3 = 7 of 8.
      if (!reduced[i]) slot = slot * dims[i] + index[i];
    }
    const float x = input[position];
    sum[slot] += x;
    sumSquares[slot] += x * x;
    // The index is advanced like an odometer, last axis fastest, so it stays in step with the
    // row-major position.
    for (int i = rank - 1; i >= 0; --i) {
      if (++index[i] < dims[i]) break;
      index[i] = 0;
    }
  }
}

void momentsFromSums(float* sumToMean, float* sumSquaresToVariance, int64_t slots, float groupSize,
                     bool clampVariance) {
  for (int64_t s = 0; s < slots; ++s) {
    const float mean = sumToMean[s] / groupSize;
    // For the group {1, 3}, the sums 4 and 10 give mean 2 and variance 10/2 − 4 = 1.
    float variance = sumSquaresToVariance[s] / groupSize - mean * mean;
    if (clampVariance && variance < 0.0f) variance = 0.0f;
    sumToMean[s] = mean;
    sumSquaresToVariance[s] = variance;
  }
}

}  // namespace tflite::ops::custom
