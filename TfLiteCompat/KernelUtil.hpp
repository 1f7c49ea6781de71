// Tensor access and shape helpers that kernels use on their node.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/RuntimeShape.hpp"

namespace tflite {

// Tensor at position `index` of an index array; null for an index outside
// the array, for kTfLiteOptionalTensor and for a tensor index outside the
// context's tensors. The Safe forms report why through ReportError and
// return kTfLiteError in those cases.
const TfLiteTensor* GetInput(const TfLiteContext* context, const TfLiteNode* node, int index);
TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node, int index, const TfLiteTensor** tensor);
TfLiteTensor* GetVariableInput(TfLiteContext* context, const TfLiteNode* node, int index);
TfLiteTensor* GetOutput(TfLiteContext* context, const TfLiteNode* node, int index);
TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node, int index, TfLiteTensor** tensor);
// Null for an absent optional input.
const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context, const TfLiteNode* node, int index);
TfLiteTensor* GetTemporary(TfLiteContext* context, const TfLiteNode* node, int index);
TfLiteStatus GetTemporarySafe(const TfLiteContext* context, const TfLiteNode* node, int index, TfLiteTensor** tensor);

inline int NumDimensions(const TfLiteTensor* t) { return t->dims->size; }
inline int SizeOfDimension(const TfLiteTensor* t, int dim) { return t->dims->data[dim]; }
inline int NumInputs(const TfLiteNode* node) { return node->inputs == nullptr ? 0 : node->inputs->size; }
inline int NumOutputs(const TfLiteNode* node) { return node->outputs == nullptr ? 0 : node->outputs->size; }

inline int64_t NumElements(const TfLiteIntArray* dims) {
  int64_t count = 1;
  for (int i = 0; i < dims->size; ++i) count *= dims->data[i];
  return count;
}
inline int64_t NumElements(const TfLiteTensor* t) { return NumElements(t->dims); }

inline bool IsConstantTensor(const TfLiteTensor* tensor) { return tensor->allocation_type == kTfLiteMmapRo; }
inline bool IsDynamicTensor(const TfLiteTensor* tensor) { return tensor->allocation_type == kTfLiteDynamic; }
// Marks the tensor's memory as owned and sized by the kernel from now on.
inline void SetTensorToDynamic(TfLiteTensor* tensor) {
  if (tensor->allocation_type != kTfLiteDynamic) {
    tensor->allocation_type = kTfLiteDynamic;
    tensor->data.raw = nullptr;
  }
}

bool HaveSameShapes(const TfLiteTensor* input1, const TfLiteTensor* input2);

// "[1,2,3]".
std::string GetShapeDebugString(const TfLiteIntArray* shape);

// Output shape of a broadcast element-wise operation: shapes aligned at the
// last dimension, each extent equal or 1 (0 wins over 1). The new array goes
// to outputShape; a mismatch is reported and gives kTfLiteError.
TfLiteStatus CalculateShapeForBroadcast(TfLiteContext* context, const TfLiteTensor* input1, const TfLiteTensor* input2,
                                        TfLiteIntArray** outputShape);
TfLiteStatus CalculateShapeForBroadcast(TfLiteContext* context, const TfLiteTensor* input1, const TfLiteTensor* input2,
                                        const TfLiteTensor* input3, TfLiteIntArray** outputShape);

// Clamp range of a quantized output for a fused activation, from the
// output's scale and zero point and the limits of its type (uint8, int8 or
// int16; another type is reported and gives kTfLiteError).
TfLiteStatus CalculateActivationRangeQuantized(TfLiteContext* context, TfLiteFusedActivation activation,
                                               TfLiteTensor* output, int32_t* actMin, int32_t* actMax);

// The requantization of a convolution's accumulators: per output channel a
// multiplier and shift of input scale × filter scale(i) ÷ output scale
// (one filter scale serves every channel when the filter has one), for a
// uint8 input the per-tensor multiplier with its shift negated, and for
// 8- and 16-bit inputs the clamp range of the activation. A per-channel
// filter must be int8 with num_channels scales; a uint8 input may take it
// (its per-tensor multiplier then uses the first filter scale).
TfLiteStatus PopulateConvolutionQuantizationParams(TfLiteContext* context, const TfLiteTensor* input,
                                                   const TfLiteTensor* filter, const TfLiteTensor* bias,
                                                   TfLiteTensor* output, const TfLiteFusedActivation& activation,
                                                   int32_t* multiplier, int* shift, int32_t* outputActivationMin,
                                                   int32_t* outputActivationMax, int32_t* perChannelMultiplier,
                                                   int32_t* perChannelShift, int numChannels);

template <typename T>
void CalculateActivationRange(TfLiteFusedActivation activation, T* activationMin, T* activationMax) {
  if (activation == kTfLiteActRelu) {
    *activationMin = 0;
    *activationMax = std::numeric_limits<T>::max();
  } else if (activation == kTfLiteActRelu6) {
    *activationMin = 0;
    *activationMax = 6;
  } else if (activation == kTfLiteActReluN1To1) {
    *activationMin = -1;
    *activationMax = 1;
  } else {
    *activationMin = std::numeric_limits<T>::lowest();
    *activationMax = std::numeric_limits<T>::max();
  }
}

// Element size of a type; a type without one is reported and gives
// kTfLiteError.
TfLiteStatus GetSizeOfType(TfLiteContext* context, TfLiteType type, size_t* bytes);

inline RuntimeShape GetTensorShape(const TfLiteTensor* tensor) {
  if (tensor == nullptr || tensor->dims == nullptr) return RuntimeShape();
  return RuntimeShape(tensor->dims->size, tensor->dims->data);
}

template <typename T>
T* GetTensorData(TfLiteTensor* tensor) {
  return tensor != nullptr ? reinterpret_cast<T*>(tensor->data.raw) : nullptr;
}

template <typename T>
const T* GetTensorData(const TfLiteTensor* tensor) {
  return tensor != nullptr ? reinterpret_cast<const T*>(tensor->data.raw) : nullptr;
}

}  // namespace tflite
