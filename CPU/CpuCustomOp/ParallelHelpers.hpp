// Element and pooling loops that the activation and 2-D pooling kernels
// run on the backend's worker threads. They take raw buffers and sizes;
// checks, shapes and quantization parameters are the callers'.
#pragma once

#include <cstdint>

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

// One NHWC batch; one work item per output pixel, all channels.
void averagePoolFloatParallel(const float* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                              int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                              int32_t padWidth, int32_t padHeight, float* output, int32_t outputHeight,
                              int32_t outputWidth, bool countPadForEdges);

void l2PoolFloatParallel(const float* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                         int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                         int32_t padWidth, int32_t padHeight, float* output, int32_t outputHeight, int32_t outputWidth,
                         bool countPadForEdges);

void maxPoolFloatParallel(const float* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                          int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                          int32_t padWidth, int32_t padHeight, float* output, int32_t outputHeight,
                          int32_t outputWidth);

// All batches, on the calling thread. zeroPoint is the input's zero point,
// the byte of the real value 0: with count-pad every padded cell adds it to
// the sum, and a window without any element (padding as large as the
// filter, without count-pad) gives it, clamped to the activation range,
// instead of dividing by zero.
void averagePoolUint8(int32_t batches, const uint8_t* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                      int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                      int32_t padWidth, int32_t padHeight, uint8_t* output, int32_t outputHeight, int32_t outputWidth,
                      bool countPadForEdges, int32_t activationMin, int32_t activationMax, int32_t zeroPoint);

}  // namespace tflite::ops::custom
