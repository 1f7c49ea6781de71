/*
 * Divides a tensor by its L2 norm: along the node's single axis, or over the axes listed in an
 * optional int32 second input, for a rank-4 float32 tensor. Prepare checks the axis and inputs,
 * stores the uint8 scales and zero points in the per-node OpData, and gives the output the input's
 * shape. Eval runs float32 directly. A uint8 tensor is dequantized to float, normalized along the
 * axis and requantized, so the axes form never applies to it.
 */
#include "CPU/CpuCustomOp/L2Norm.hpp"

#include <cmath>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/l2norm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace l2norm {

// Per-node state created by Init, freed by Free, and filled by Prepare only for uint8 tensors; for
// float tensors it stays at zero.
struct OpData {
  float inputScale = 0, outputScale = 0;
  int32_t inputZeroPoint = 0, outputZeroPoint = 0;
};

namespace {

constexpr int kAxesRank = 4;

// Product of dims[first, last); an empty range gives 1, so axis 0 has outer 1 and the last axis
// has inner 1.
int64_t product(const int* dims, int first, int last) {
  int64_t n = 1;
  for (int i = first; i < last; ++i) n *= dims[i];
  return n;
}

// Views the tensor as [outer, extent, inner]. For example, dims [2, 3, 4] with axis 1 give outer
// 2, extent 3 and inner 4, and element (o, k, j) sits at o × 12 + k × 4 + j. Each of the 8 lines
// along the axis is therefore strided by inner.
void NormalizeAlongAxis(const float* x, const int* dims, int rank, int axis, float* y, float epsilon) {
  const int64_t outer = product(dims, 0, axis);
  const int64_t extent = dims[axis];
  const int64_t inner = product(dims, axis + 1, rank);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t j = 0; j < inner; ++j) {
      const int64_t base = o * extent * inner + j;
      float sum = 0;
      for (int64_t k = 0; k < extent; ++k) sum += x[base + k * inner] * x[base + k * inner];
      const float norm = std::sqrt(sum);
      // The norm is floored at epsilon, so a line whose norm is below epsilon is divided by
      // epsilon instead.
      const float d = epsilon > norm ? epsilon : norm;
      for (int64_t k = 0; k < extent; ++k) y[base + k * inner] = x[base + k * inner] / d;
    }
  }
}

void NormalizeOverAxes(const float* x, const int* dims, const int* axes, int64_t axisCount, float* y, float epsilon) {
  uint8_t reduced[kAxesRank] = {};
  // Marks the reduced axes; a repeated axis value marks the same entry again and changes nothing.
  for (int64_t k = 0; k < axisCount; ++k) reduced[axes[k]] = 1;
  int64_t slots = 1;
  // One slot per combination of kept axes. For example, dims [2, 3, 4, 5] with axes {1, 3} keep
  // axes 0 and 2, giving 8 slots; an empty axes list gives one slot per element.
  for (int i = 0; i < kAxesRank; ++i) slots *= reduced[i] ? 1 : dims[i];
  std::vector<float> sums(static_cast<size_t>(slots)), unused(static_cast<size_t>(slots));
  sumsOverKeptAxes(x, dims, kAxesRank, reduced, unused.data(), sums.data(), slots);
  const int64_t total = product(dims, 0, kAxesRank);
  int index[kAxesRank] = {};
  for (int64_t position = 0; position < total; ++position) {
    // Row-major index over the kept axes only: position (1, 2, 3, 4) in the example above maps to
    // slot 1 × 4 + 3 = 7.
    int64_t slot = 0;
    for (int i = 0; i < kAxesRank; ++i) {
      if (!reduced[i]) slot = slot * dims[i] + index[i];
    }
    const float sum = sums[static_cast<size_t>(slot)];
    // Here epsilon floors the sum before the square root, whereas NormalizeAlongAxis floors the
    // norm itself.
    y[position] = (1.0f / std::sqrt(sum < epsilon ? epsilon : sum)) * x[position];
    // Advances the 4-D index like an odometer, last axis fastest, so it matches the row-major
    // position.
    for (int i = kAxesRank - 1; i >= 0; --i) {
      if (++index[i] < dims[i]) break;
      index[i] = 0;
    }
  }
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const L2normParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* axes = GetOptionalInputTensor(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  const int axis = params->axis;
  const int numDimensions = NumDimensions(input);
  // The axis is range-checked in both forms: the uint8 path always uses it.
  TF_LITE_ENSURE(context, axis >= 0);
  TF_LITE_ENSURE(context, axis < numDimensions);
  if (axes == nullptr) {
    TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  } else {
    TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
    // The axes form reads four extents and indexes them by the axis values,
    // and serves float32 only.
    TF_LITE_ENSURE_TYPES_EQ(context, axes->type, kTfLiteInt32);
    TF_LITE_ENSURE_EQ(context, numDimensions, kAxesRank);
    TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
    const int* values = GetTensorData<int>(axes);
    // Each listed axis must index one of the four extents that NormalizeOverAxes reads.
    for (int64_t k = 0; k < NumElements(axes); ++k) {
      const int axisValue = values[k];
      TF_LITE_ENSURE(context, axisValue >= 0 && axisValue < kAxesRank);
    }
  }
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  output->type = input->type;
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, input, "input"));
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, output, "output"));
    auto* data = static_cast<OpData*>(node->user_data);
    data->inputScale = input->params.scale;
    data->inputZeroPoint = input->params.zero_point;
    data->outputScale = output->params.scale;
    data->outputZeroPoint = output->params.zero_point;
  }
  // ResizeTensor receives the copied shape array, and any failure becomes kTfLiteError.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims)) == kTfLiteOk ? kTfLiteOk
                                                                                              : kTfLiteError;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const L2normParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* axes = GetOptionalInputTensor(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int* dims = input->dims->data;
  const int rank = NumDimensions(input);
  if (input->type == kTfLiteFloat32) {
    if (axes != nullptr) {
      NormalizeOverAxes(GetTensorData<float>(input), dims, GetTensorData<int>(axes), NumElements(axes),
                        GetTensorData<float>(output), params->epsilon);
    } else {
      NormalizeAlongAxis(GetTensorData<float>(input), dims, rank, params->axis, GetTensorData<float>(output),
                         params->epsilon);
    }
    return kTfLiteOk;
  }
  // Prepare does not reject other types, so they are refused here.
  if (input->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for L2_NORMALIZATION operation");
    return kTfLiteError;
  }
  const auto* data = static_cast<const OpData*>(node->user_data);
  const int64_t count = NumElements(input);
  // Whole-tensor float buffers are allocated on every call for the dequantize, normalize and
  // requantize round trip.
  std::vector<float> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, x.data(), data->inputZeroPoint, data->inputScale);
  NormalizeAlongAxis(x.data(), dims, rank, params->axis, y.data(), params->epsilon);
  requantizeToUint8(y.data(), count, GetTensorData<uint8_t>(output), data->outputZeroPoint, data->outputScale);
  return kTfLiteOk;
}

}  // namespace l2norm

TfLiteRegistration* Register_L2NORM() {
  static TfLiteRegistration registration = {l2norm::Init, l2norm::Free, l2norm::Prepare, l2norm::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
