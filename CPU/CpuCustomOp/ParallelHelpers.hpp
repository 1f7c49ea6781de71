// Element and pooling loops that the activation and 2-D pooling kernels
// run on the backend's worker threads. They take raw buffers and sizes;
// checks, shapes and quantization parameters are the callers'.
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/PoolingWindow.hpp"

namespace tflite::ops::custom {

struct ParallelActivationParams {
  int32_t mode;  // 1 ReLU, 2 clamp, 3 GELU
  float minValue;
  float maxValue;
  int32_t intMin;
  int32_t intMax;
  uint8_t quantizedMin;
  uint8_t quantizedMax;
};

constexpr int32_t kParallelActivationRelu = 1;
constexpr int32_t kParallelActivationClamp = 2;
constexpr int32_t kParallelActivationGelu = 3;

// Float ReLU, clamp to [minValue, maxValue] or GELU by params->mode; any
// other mode leaves the output untouched.
void parallelActivationFloat(const float* input, float* output, int32_t count, const ParallelActivationParams* params);

// Clamp to [intMin, intMax].
void parallelClampInt32(const int32_t* input, int32_t* output, int32_t count, const ParallelActivationParams* params);

// Requantizes from the input's to the output's scale (Q31 multiplier and
// left-shift exponent), then clamps: mode 1 to [0, 255], mode 2 to
// [quantizedMin, quantizedMax]; any other mode leaves the output untouched.
void parallelActivationUint8(const uint8_t* input, uint8_t* output, int32_t inputZeroPoint, int32_t outputZeroPoint,
                             int32_t outputMultiplier, int32_t outputShift, int32_t count,
                             const ParallelActivationParams* params);

// One NHWC batch of `shape` pooled through `window`: a work item per run
// of neighbouring output pixels, with their channels cut into blocks when
// the pixels are too few to keep every worker busy (a global pool has
// one); each channel's value is computed alike either way.
void averagePoolFloatParallel(const PoolingWindowParams& window, const PoolingShape& shape, const float* input,
                              float* output);

void l2PoolFloatParallel(const PoolingWindowParams& window, const PoolingShape& shape, const float* input,
                         float* output);

// window.countPadForEdges plays no part in a maximum.
void maxPoolFloatParallel(const PoolingWindowParams& window, const PoolingShape& shape, const float* input,
                          float* output);

// What a uint8 average needs beyond the window: the activation range and
// the input's zero point, the byte of the real value 0.
struct Uint8AverageParams {
  int32_t activationMin;
  int32_t activationMax;
  int32_t zeroPoint;
};

// `batches` NHWC batches, split as the float pools are. With count-pad
// every padded cell adds the zero point to the sum, and a window without
// any element (padding as large as the filter, without count-pad) gives
// it, clamped to the activation range, instead of dividing by zero.
void averagePoolUint8(const PoolingWindowParams& window, const PoolingShape& shape, int32_t batches,
                      const uint8_t* input, uint8_t* output, const Uint8AverageParams& params);

// `batches` NHWC batches, split as the float pools are: each channel's
// maximum over its window from 0 (an empty window gives 0), clamped to
// [activationMin, activationMax].
void maxPoolUint8Parallel(const PoolingWindowParams& window, const PoolingShape& shape, int32_t batches,
                          const uint8_t* input, uint8_t* output, int32_t activationMin, int32_t activationMax);

}  // namespace tflite::ops::custom
