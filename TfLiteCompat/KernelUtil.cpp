/*
 * Resolves a node's input, output and temporary positions to tensors in the context, checking
 * every index on the way. The Safe getters log why a lookup failed, so kernels can return that
 * status as it is. The file also builds broadcast output shapes, the clamp range of a fused
 * activation for a quantized output, and the byte size of each element type. The convolution
 * helper combines these: it checks the filter's quantization, derives one requantizing multiplier
 * per output channel and finishes with the activation range.
 */
#include "TfLiteCompat/KernelUtil.hpp"

#include <algorithm>
#include <cmath>

#include "TfLiteCompat/CppMath.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/KernelUtil"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite {

namespace {

// A null array or a position outside it yields kTfLiteOptionalTensor, so callers treat it like an
// absent optional tensor.
int tensorIndexAt(const TfLiteIntArray* indices, int position) {
  if (indices == nullptr || position < 0 || position >= indices->size) return kTfLiteOptionalTensor;
  return indices->data[position];
}

TfLiteTensor* tensorAt(const TfLiteContext* context, const TfLiteIntArray* indices, int position) {
  const int index = tensorIndexAt(indices, position);
  // Any negative index gives null. So does an index at or past tensors_size, or a context that has
  // no tensors array.
  if (index < 0 || context->tensors == nullptr || static_cast<size_t>(index) >= context->tensors_size) return nullptr;
  return &context->tensors[index];
}

// Why a Safe getter found no tensor: the kernels return its status without
// a message of their own.
TfLiteStatus reportMissing(const TfLiteContext* context, const TfLiteIntArray* indices, int position) {
  // Logging takes a mutable context, while the getters take it as const.
  auto* reporter = const_cast<TfLiteContext*>(context);
  const int size = indices == nullptr ? 0 : indices->size;
  // The cases are tested in tensorAt's order: position outside the index array, then the optional
  // marker, then a tensor index outside the context's tensors.
  if (position < 0 || position >= size) {
    TF_LITE_KERNEL_LOG(reporter, "Invalid tensor index %d (not in [0, %d))", position, size);
  } else if (indices->data[position] == kTfLiteOptionalTensor) {
    TF_LITE_KERNEL_LOG(reporter, "Tensor at index %d was optional but was expected", position);
  } else {
    TF_LITE_KERNEL_LOG(reporter, "Invalid tensor index %d (not in [0, %d))", indices->data[position],
                       static_cast<int>(context->tensors_size));
  }
  return kTfLiteError;
}

}  // namespace

const TfLiteTensor* GetInput(const TfLiteContext* context, const TfLiteNode* node, int index) {
  return tensorAt(context, node->inputs, index);
}

TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                          const TfLiteTensor** tensor) {
  *tensor = GetInput(context, node, index);
  return *tensor == nullptr ? reportMissing(context, node->inputs, index) : kTfLiteOk;
}

TfLiteTensor* GetVariableInput(TfLiteContext* context, const TfLiteNode* node, int index) {
  TfLiteTensor* tensor = tensorAt(context, node->inputs, index);
  // A tensor that exists but is not marked variable also gives null.
  return (tensor != nullptr && tensor->is_variable) ? tensor : nullptr;
}

TfLiteTensor* GetOutput(TfLiteContext* context, const TfLiteNode* node, int index) {
  return tensorAt(context, node->outputs, index);
}

TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node, int index, TfLiteTensor** tensor) {
  *tensor = tensorAt(context, node->outputs, index);
  return *tensor == nullptr ? reportMissing(context, node->outputs, index) : kTfLiteOk;
}

const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context, const TfLiteNode* node, int index) {
  // Same lookup as GetInput: an absent optional input gives null and logs nothing.
  return GetInput(context, node, index);
}

TfLiteTensor* GetTemporary(TfLiteContext* context, const TfLiteNode* node, int index) {
  return tensorAt(context, node->temporaries, index);
}

TfLiteStatus GetTemporarySafe(const TfLiteContext* context, const TfLiteNode* node, int index, TfLiteTensor** tensor) {
  *tensor = tensorAt(context, node->temporaries, index);
  return *tensor == nullptr ? reportMissing(context, node->temporaries, index) : kTfLiteOk;
}

bool HaveSameShapes(const TfLiteTensor* input1, const TfLiteTensor* input2) {
  // The rank and every extent must match.
  return TfLiteIntArrayEqual(input1->dims, input2->dims) != 0;
}

std::string GetShapeDebugString(const TfLiteIntArray* shape) {
  std::string text = "[";
  // A null shape gives "[]".
  for (int i = 0; shape != nullptr && i < shape->size; ++i) {
    if (i > 0) text += ",";
    text += std::to_string(shape->data[i]);
  }
  return text + "]";
}

namespace {

// Extent of dimension `fromEnd` counted from the last one; 1 beyond the rank.
int extentFromEnd(const TfLiteTensor* t, int fromEnd) {
  // Shape [2,3,4] gives 4 for fromEnd 0 and 1 for fromEnd 3. The shorter shape thus acts as if
  // padded with leading 1s.
  const int rank = NumDimensions(t);
  return fromEnd < rank ? SizeOfDimension(t, rank - fromEnd - 1) : 1;
}

}  // namespace

TfLiteStatus CalculateShapeForBroadcast(TfLiteContext* context, const TfLiteTensor* input1, const TfLiteTensor* input2,
                                        TfLiteIntArray** outputShape) {
  // [2,1,4] with [3,1] has output rank 3. From the end: 4 vs 1 gives 4, 1 vs 3 gives 3, 2 vs 1
  // (padded) gives 2, so the result is [2,3,4].
  const int outRank = std::max(NumDimensions(input1), NumDimensions(input2));
  TfLiteIntArray* shape = TfLiteIntArrayCreate(outRank);
  for (int i = 0; i < outRank; ++i) {
    const int d1 = extentFromEnd(input1, i);
    const int d2 = extentFromEnd(input2, i);
    if (!(d1 == d2 || d1 == 1 || d2 == 1)) {
      TF_LITE_KERNEL_LOG(context, "Given shapes, %s and %s, are not broadcastable.",
                         GetShapeDebugString(input1->dims).c_str(), GetShapeDebugString(input2->dims).c_str());
      // On failure the new array is freed and outputShape is not written. On success the caller
      // owns the array.
      TfLiteIntArrayFree(shape);
      return kTfLiteError;
    }
    // An extent of 0 paired with 1 gives 0, not max(0, 1) = 1, so a broadcast against an empty
    // dimension stays empty.
    shape->data[outRank - i - 1] = (d1 == 0 || d2 == 0) ? 0 : std::max(d1, d2);
  }
  *outputShape = shape;
  return kTfLiteOk;
}

TfLiteStatus CalculateShapeForBroadcast(TfLiteContext* context, const TfLiteTensor* input1, const TfLiteTensor* input2,
                                        const TfLiteTensor* input3, TfLiteIntArray** outputShape) {
  const int outRank = std::max({NumDimensions(input1), NumDimensions(input2), NumDimensions(input3)});
  TfLiteIntArray* shape = TfLiteIntArrayCreate(outRank);
  for (int i = 0; i < outRank; ++i) {
    const int d1 = extentFromEnd(input1, i);
    const int d2 = extentFromEnd(input2, i);
    const int d3 = extentFromEnd(input3, i);
    // Each extent must be the largest of the three or 1. [2,1], [4] and [3,1,1] give, from the
    // end, 4, 2 and 3, so the result is [3,2,4].
    const int maxExtent = std::max({d1, d2, d3});
    if ((d1 != maxExtent && d1 != 1) || (d2 != maxExtent && d2 != 1) || (d3 != maxExtent && d3 != 1)) {
      TF_LITE_KERNEL_LOG(context, "Given shapes, %s, %s and %s, are not broadcastable.",
                         GetShapeDebugString(input1->dims).c_str(), GetShapeDebugString(input2->dims).c_str(),
                         GetShapeDebugString(input3->dims).c_str());
      TfLiteIntArrayFree(shape);
      return kTfLiteError;
    }
    shape->data[outRank - i - 1] = (d1 == 0 || d2 == 0 || d3 == 0) ? 0 : maxExtent;
  }
  *outputShape = shape;
  return kTfLiteOk;
}

TfLiteStatus CalculateActivationRangeQuantized(TfLiteContext* context, TfLiteFusedActivation activation,
                                               TfLiteTensor* output, int32_t* actMin, int32_t* actMax) {
  int32_t qmin = 0;
  int32_t qmax = 0;
  if (output->type == kTfLiteUInt8) {
    qmin = std::numeric_limits<uint8_t>::min();
    qmax = std::numeric_limits<uint8_t>::max();
  } else if (output->type == kTfLiteInt8) {
    qmin = std::numeric_limits<int8_t>::min();
    qmax = std::numeric_limits<int8_t>::max();
  } else if (output->type == kTfLiteInt16) {
    qmin = std::numeric_limits<int16_t>::min();
    qmax = std::numeric_limits<int16_t>::max();
  } else {
    // Any other output type is logged and gives kTfLiteError before the scale is read.
    TF_LITE_ENSURE(context, false);
  }
  const float scale = output->params.scale;
  const int32_t zeroPoint = output->params.zero_point;
  // Saturating, so that a zero scale gives the type's limits, not undefined
  // behaviour.
  auto quantize = [scale, zeroPoint](float f) {
    // The sum is taken in 64 bits and clamped to int32, so a saturated quotient plus the zero
    // point cannot overflow. With scale 0.5 and zero point 10, quantize(6) = 10 + 12 = 22.
    const int64_t q = static_cast<int64_t>(zeroPoint) + SaturatingCastToInt32(TfLiteRound(f / scale));
    return static_cast<int32_t>(
        std::clamp<int64_t>(q, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  // For uint8 Relu6 with those parameters: actMin = max(0, 10) = 10 and actMax = min(255, 22) =
  // 22. Any other activation keeps the whole type range.
  if (activation == kTfLiteActRelu) {
    *actMin = std::max(qmin, quantize(0.0f));
    *actMax = qmax;
  } else if (activation == kTfLiteActRelu6) {
    *actMin = std::max(qmin, quantize(0.0f));
    *actMax = std::min(qmax, quantize(6.0f));
  } else if (activation == kTfLiteActReluN1To1) {
    *actMin = std::max(qmin, quantize(-1.0f));
    *actMax = std::min(qmax, quantize(1.0f));
  } else {
    *actMin = qmin;
    *actMax = qmax;
  }
  return kTfLiteOk;
}

TfLiteStatus GetSizeOfType(TfLiteContext* context, TfLiteType type, size_t* bytes) {
  // Float16 counts as a 16-bit word, and each complex type as two floats or two doubles. Strings
  // and any other type fall to the default, which is how Gather rejects them.
  switch (type) {
    case kTfLiteFloat32: *bytes = sizeof(float); break;
    case kTfLiteInt32: *bytes = sizeof(int32_t); break;
    case kTfLiteUInt32: *bytes = sizeof(uint32_t); break;
    case kTfLiteUInt8: *bytes = sizeof(uint8_t); break;
    case kTfLiteInt64: *bytes = sizeof(int64_t); break;
    case kTfLiteUInt64: *bytes = sizeof(uint64_t); break;
    case kTfLiteBool: *bytes = sizeof(bool); break;
    case kTfLiteComplex64: *bytes = 2 * sizeof(float); break;
    case kTfLiteComplex128: *bytes = 2 * sizeof(double); break;
    case kTfLiteUInt16: *bytes = sizeof(uint16_t); break;
    case kTfLiteInt16: *bytes = sizeof(int16_t); break;
    case kTfLiteInt8: *bytes = sizeof(int8_t); break;
    case kTfLiteFloat16: *bytes = sizeof(uint16_t); break;
    case kTfLiteFloat64: *bytes = sizeof(double); break;
    default:
      TF_LITE_KERNEL_LOG(context,
                         "Type %d is unsupported. Only float16, float32, float64, int8, int16, int32, int64, "
                         "uint8, uint64, uint32, uint16, bool, complex64 and complex128 supported currently.",
                         static_cast<int>(type));
      return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus PopulateConvolutionQuantizationParams(TfLiteContext* context, const TfLiteTensor* input,
                                                   const TfLiteTensor* filter, const TfLiteTensor* bias,
                                                   TfLiteTensor* output, const TfLiteFusedActivation& activation,
                                                   int32_t* multiplier, int* shift, int32_t* outputActivationMin,
                                                   int32_t* outputActivationMax, int32_t* perChannelMultiplier,
                                                   int32_t* perChannelShift, int numChannels) {
  TF_LITE_ENSURE_EQ(context, input->quantization.type, kTfLiteAffineQuantization);
  TF_LITE_ENSURE_EQ(context, filter->quantization.type, kTfLiteAffineQuantization);
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(filter->quantization.params);
  TF_LITE_ENSURE(context, affine);
  TF_LITE_ENSURE(context, affine->scale);
  TF_LITE_ENSURE(context, affine->scale->size > 0);
  // More than one filter scale means per-channel quantization.
  const bool perChannel = affine->scale->size > 1;
  if (perChannel) {
    TF_LITE_ENSURE(context, input->type == kTfLiteInt8 || input->type == kTfLiteUInt8 || input->type == kTfLiteInt16);
    // The uint8 products take a single filter zero point, so there must be one zero point per
    // scale and all must be equal.
    if (input->type == kTfLiteUInt8 && filter->type == kTfLiteUInt8) {
      // The uint8 products take one filter zero point for every channel.
      TF_LITE_ENSURE(context, affine->zero_point && affine->zero_point->size == affine->scale->size);
      for (int i = 1; i < affine->zero_point->size; ++i) {
        TF_LITE_ENSURE_EQ(context, affine->zero_point->data[i], affine->zero_point->data[0]);
      }
    } else {
      TF_LITE_ENSURE_EQ(context, filter->type, kTfLiteInt8);
    }
    // The per-channel arrays are indexed up to numChannels, so the scale count must match it.
    TF_LITE_ENSURE_EQ(context, affine->scale->size, numChannels);
  }
  const double inputScale = input->params.scale;
  const double outputScale = output->params.scale;
  // The output scale is the divisor of every multiplier below.
  TF_LITE_ENSURE(context, outputScale > 0.0);
  // The per-channel arrays must hold numChannels entries each. Input scale 0.5, filter scale 0.02
  // and output scale 0.1 hand the real value 0.1 to QuantizeMultiplier for that channel.
  for (int i = 0; i < numChannels; ++i) {
    const double filterScale = affine->scale->data[perChannel ? i : 0];
    QuantizeMultiplier(inputScale * filterScale / outputScale, &perChannelMultiplier[i], &perChannelShift[i]);
  }
  // The per-tensor multiplier always uses the first filter scale, and its exponent is stored
  // negated in shift.
  if (input->type == kTfLiteUInt8) {
    const double productScale = inputScale * static_cast<double>(affine->scale->data[0]);
    // A bias that states its scale must state the accumulators' scale.
    if (bias != nullptr && bias->params.scale != 0.0f) {
      const double biasScale = bias->params.scale;
      // The tolerance is relative to the smaller scale. With a product scale of 0.01 the allowed
      // difference is 1e-8, so a bias scale of 0.0100001 (difference 1e-7) is rejected. A bias
      // scale of 0 skips the check.
      TF_LITE_ENSURE(context, std::abs(productScale - biasScale) <= 1e-6 * std::min(productScale, biasScale));
    }
    int exponent = 0;
    QuantizeMultiplier(productScale / outputScale, multiplier, &exponent);
    *shift = -exponent;
  }
  // For any other input type (float, for instance) the activation range outputs are left
  // unwritten.
  if (input->type == kTfLiteInt8 || input->type == kTfLiteUInt8 || input->type == kTfLiteInt16) {
    TF_LITE_ENSURE_STATUS(
        CalculateActivationRangeQuantized(context, activation, output, outputActivationMin, outputActivationMax));
  }
  return kTfLiteOk;
}

}  // namespace tflite
