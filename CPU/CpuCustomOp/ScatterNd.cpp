#include "CPU/CpuCustomOp/ScatterNd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/scatter_nd"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace scatter_nd {

struct OpData {
  int32_t data_multiplier;
  int32_t data_shift;
  int32_t updates_multiplier;
  int32_t updates_shift;
  int32_t data_zero_point;
  int32_t updates_zero_point;
  int32_t output_zero_point;
  // Multiply onto an element an earlier tuple already wrote in the
  // output's parameters: the updates' scale alone.
  int32_t rewritten_multiplier;
  int32_t rewritten_shift;
};

namespace {

// The tuple and slice geometry, all checked at prepare.
struct Layout {
  int64_t tuples = 0;            // N
  int64_t tupleSize = 0;         // K
  int64_t sliceSize = 1;         // S
  int64_t total = 1;             // output elements
  std::vector<int64_t> strides;  // of the K indexed axes
  std::vector<int64_t> extents;  // of the K indexed axes
};

Layout layoutOf(const TfLiteTensor* indices, const TfLiteTensor* output) {
  Layout l;
  const int indexRank = NumDimensions(indices);
  l.tupleSize = indices->dims->data[indexRank - 1];
  l.tuples = 1;
  for (int d = 0; d < indexRank - 1; ++d) l.tuples *= indices->dims->data[d];
  for (int d = 0; d < NumDimensions(output); ++d) l.total *= output->dims->data[d];
  for (int d = static_cast<int>(l.tupleSize); d < NumDimensions(output); ++d) l.sliceSize *= output->dims->data[d];
  // Strides as products of the later extents: no extent is divided by.
  l.strides.assign(l.tupleSize, 1);
  l.extents.assign(l.tupleSize, 0);
  for (int64_t j = 0; j < l.tupleSize; ++j) {
    l.extents[j] = output->dims->data[j];
    for (int d = static_cast<int>(j) + 1; d < NumDimensions(output); ++d) l.strides[j] *= output->dims->data[d];
  }
  return l;
}

// Tuples are applied as they stand only when every entry addresses the
// data; otherwise nothing is written.
TfLiteStatus checkTuples(TfLiteContext* context, const Layout& l, const int32_t* indices) {
  for (int64_t i = 0; i < l.tuples; ++i) {
    for (int64_t j = 0; j < l.tupleSize; ++j) {
      const int32_t v = indices[i * l.tupleSize + j];
      if (v < 0 || v >= l.extents[j]) {
        TF_LITE_KERNEL_LOG(context, "Index %d of tuple %lld is out of range [0, %lld) of data dimension %lld.", v,
                           static_cast<long long>(i), static_cast<long long>(l.extents[j]), static_cast<long long>(j));
        return kTfLiteError;
      }
    }
  }
  return kTfLiteOk;
}

int64_t offsetOf(const Layout& l, const int32_t* tuple) {
  int64_t offset = 0;
  for (int64_t j = 0; j < l.tupleSize; ++j) offset += l.strides[j] * tuple[j];
  return offset;
}

// A value of another element type in the data's type: floats into
// integers truncate toward zero and saturate, NaN gives 0.
template <typename D, typename U>
D convert(U v) {
  if constexpr (std::is_floating_point_v<U> && std::is_integral_v<D>) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<U>(std::numeric_limits<D>::lowest())) return std::numeric_limits<D>::lowest();
    if (v >= static_cast<U>(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
    return static_cast<D>(v);
  } else {
    return static_cast<D>(v);
  }
}

// Integer sums and products wrap to the element width (8-bit values are
// combined in 32 bits and truncated).
template <typename D>
D combine(D current, D update, int reduction) {
  if constexpr (std::is_integral_v<D>) {
    using W = std::make_unsigned_t<std::conditional_t<(sizeof(D) < 4), int32_t, D>>;
    const W a = static_cast<W>(current);
    const W b = static_cast<W>(update);
    return static_cast<D>(reduction == 1 ? static_cast<W>(a + b) : static_cast<W>(a * b));
  } else {
    return reduction == 1 ? current + update : current * update;
  }
}

// bool data: the result is whether the sum or product, formed in the
// update's type (8-bit types widened to 32 bits), is non-zero.
template <typename U>
uint8_t combineBool(uint8_t current, U update, int reduction) {
  if (reduction == 0) return update != U{} ? 1 : 0;
  if constexpr (std::is_integral_v<U>) {
    using W = std::make_unsigned_t<std::conditional_t<(sizeof(U) < 4), int32_t, U>>;
    const W a = static_cast<W>(current);
    const W b = static_cast<W>(update);
    return (reduction == 1 ? static_cast<W>(a + b) : static_cast<W>(a * b)) != 0 ? 1 : 0;
  } else {
    const U a = static_cast<U>(current);
    return (reduction == 1 ? a + update : a * update) != U{} ? 1 : 0;
  }
}

// D is the stored element type; bool data is walked as its bytes.
template <typename D, typename U, bool BoolData>
void ScatterNd(const Layout& l, const int32_t* indices, const U* updates, const D* data, D* output, int reduction) {
  if (l.total == 0) return;  // an extent of 0: nothing to copy or address
  std::memcpy(output, data, static_cast<size_t>(l.total) * sizeof(D));
  for (int64_t i = 0; i < l.tuples; ++i) {
    const int64_t offset = offsetOf(l, indices + i * l.tupleSize);
    const U* slice = updates + i * l.sliceSize;
    for (int64_t e = 0; e < l.sliceSize; ++e) {
      D& target = output[offset + e];
      if constexpr (BoolData) {
        target = combineBool(target, slice[e], reduction);
      } else {
        const D u = convert<D>(slice[e]);
        target = reduction == 0 ? u : combine(target, u, reduction);
      }
    }
  }
}

// uint8 data and updates into the output's parameters. An element that no
// tuple reached keeps its data value, requantized; an element an earlier
// tuple wrote is already in the output's parameters when the next one
// adds to it or multiplies it.
void ScatterNdQuantized(const Layout& l, const int32_t* indices, const uint8_t* updates, const uint8_t* data,
                        uint8_t* output, int reduction, const OpData& q) {
  if (l.total == 0) return;
  std::memcpy(output, data, static_cast<size_t>(l.total));
  std::vector<uint8_t> written(static_cast<size_t>(l.total), 0);
  const auto clampToByte = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  const auto fromData = [&q](int32_t value) {
    return MultiplyByQuantizedMultiplier(value - q.data_zero_point, q.data_multiplier, q.data_shift);
  };
  for (int64_t i = 0; i < l.tuples; ++i) {
    const int64_t offset = offsetOf(l, indices + i * l.tupleSize);
    for (int64_t e = 0; e < l.sliceSize; ++e) {
      const int64_t at = offset + e;
      const int32_t u = static_cast<int32_t>(updates[i * l.sliceSize + e]) - q.updates_zero_point;
      const int32_t current = output[at];
      int32_t v = q.output_zero_point;
      if (reduction == 0) {
        v += MultiplyByQuantizedMultiplier(u, q.updates_multiplier, q.updates_shift);
      } else if (reduction == 1) {
        const int32_t base = written[at] ? current - q.output_zero_point : fromData(current);
        v += base + MultiplyByQuantizedMultiplier(u, q.updates_multiplier, q.updates_shift);
      } else if (written[at]) {
        v += MultiplyByQuantizedMultiplier((current - q.output_zero_point) * u, q.rewritten_multiplier,
                                           q.rewritten_shift);
      } else {
        v += MultiplyByQuantizedMultiplier((current - q.data_zero_point) * u, q.updates_multiplier, q.updates_shift);
      }
      output[at] = clampToByte(v);
      written[at] = 1;
    }
  }
  for (int64_t k = 0; k < l.total; ++k) {
    if (!written[k]) output[k] = clampToByte(q.output_zero_point + fromData(output[k]));
  }
}

// Runs fn(U{}) for the update types the table serves (bool as its byte).
template <typename Fn>
bool forUpdateType(TfLiteType type, Fn fn) {
  switch (type) {
    case kTfLiteFloat32: fn(float{}); return true;
    case kTfLiteInt32: fn(int32_t{}); return true;
    case kTfLiteUInt8:
    case kTfLiteBool: fn(uint8_t{}); return true;
    case kTfLiteInt64: fn(int64_t{}); return true;
    case kTfLiteInt8: fn(int8_t{}); return true;
    default: return false;
  }
}

template <typename D, bool BoolData = false>
bool scatterInto(const Layout& l, const TfLiteTensor* indices, const TfLiteTensor* updates, const TfLiteTensor* data,
                 TfLiteTensor* output, int reduction) {
  return forUpdateType(updates->type, [&](auto u) {
    using U = decltype(u);
    ScatterNd<D, U, BoolData>(l, GetTensorData<int32_t>(indices), GetTensorData<U>(updates), GetTensorData<D>(data),
                              GetTensorData<D>(output), reduction);
  });
}

// uint8 without quantization on any of the three tensors is plain 8-bit
// integer data, combined as the other integer types are.
bool isPlainUint8(const TfLiteTensor* data, const TfLiteTensor* updates, const TfLiteTensor* output) {
  return data->quantization.type == kTfLiteNoQuantization && updates->quantization.type == kTfLiteNoQuantization &&
         output->quantization.type == kTfLiteNoQuantization;
}

}  // namespace

void* Init(TfLiteContext*, const char*, size_t) { return new OpData{}; }

void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* data = nullptr;
  const TfLiteTensor* indices = nullptr;
  const TfLiteTensor* updates = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &data));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &indices));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &updates));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const auto* params = static_cast<const ScatterNdParams*>(node->builtin_data);
  if (static_cast<uint32_t>(params->reduction) >= 3) {
    TF_LITE_KERNEL_LOG(context, "Invalid Operation ");
    return kTfLiteError;
  }
  switch (data->type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt8:
    case kTfLiteInt64:
    case kTfLiteBool:
    case kTfLiteInt8: break;
    default:
      TF_LITE_KERNEL_LOG(context, "Data of type '%s' are not supported by scatter_nd.", TfLiteTypeGetName(data->type));
      return kTfLiteError;
  }
  if (data->type == kTfLiteUInt8 && !isPlainUint8(data, updates, output)) {
    TF_LITE_ENSURE_EQ(context, data->quantization.type, kTfLiteAffineQuantization);
    TF_LITE_ENSURE_EQ(context, output->quantization.type, kTfLiteAffineQuantization);
    TensorQuantization d, u, o;
    TF_LITE_ENSURE_STATUS(
        ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                               {{data, "input1", &d}, {updates, "input2", &u}, {output, "output", &o}}));
    auto* op = static_cast<OpData*>(node->user_data);
    int shift = 0;
    QuantizeMultiplier(static_cast<double>(d.scale) / static_cast<double>(o.scale), &op->data_multiplier, &shift);
    op->data_shift = shift;
    const double updatesFactor = params->reduction == 2 ? static_cast<double>(u.scale * d.scale) / o.scale
                                                        : static_cast<double>(u.scale / o.scale);
    QuantizeMultiplier(updatesFactor, &op->updates_multiplier, &shift);
    op->updates_shift = shift;
    QuantizeMultiplier(static_cast<double>(u.scale), &op->rewritten_multiplier, &shift);
    op->rewritten_shift = shift;
    op->data_zero_point = d.zero_point;
    op->updates_zero_point = u.zero_point;
    op->output_zero_point = o.zero_point;
  }
  // The body writes the output at the data's width; uint8 data is
  // requantized from uint8 updates only.
  if (output->type != data->type || (data->type == kTfLiteUInt8 && updates->type != kTfLiteUInt8)) {
    TF_LITE_KERNEL_LOG(context, "Data, Update and Output must have the same type.");
    return kTfLiteError;
  }
  if (indices->type != kTfLiteInt32) {
    TF_LITE_KERNEL_LOG(context, "Indices must have the int_32 data type.");
    return kTfLiteError;
  }
  // Shapes the body relies on: the output shaped as the data, tuples no
  // longer than the data's rank, and N slices of S updates.
  TF_LITE_ENSURE(context, HaveSameShapes(data, output));
  TF_LITE_ENSURE(context, NumDimensions(indices) >= 1);
  TF_LITE_ENSURE(context, indices->dims->data[NumDimensions(indices) - 1] <= NumDimensions(data));
  const Layout l = layoutOf(indices, output);
  TF_LITE_ENSURE_EQ(context, NumElements(updates), l.tuples * l.sliceSize);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* indices = GetInput(context, node, 1);
  const TfLiteTensor* updates = GetInput(context, node, 2);
  const TfLiteTensor* data = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, indices != nullptr && updates != nullptr && data != nullptr && output != nullptr);
  const int reduction = static_cast<const ScatterNdParams*>(node->builtin_data)->reduction;
  if (indices->type != kTfLiteInt32) {
    TF_LITE_KERNEL_LOG(context, "Indices of type '%s' are not supported by scatter_nd.",
                       TfLiteTypeGetName(indices->type));
    return kTfLiteError;
  }
  const Layout l = layoutOf(indices, output);
  TF_LITE_ENSURE_STATUS(checkTuples(context, l, GetTensorData<int32_t>(indices)));
  bool served = false;
  switch (data->type) {
    case kTfLiteFloat32: served = scatterInto<float>(l, indices, updates, data, output, reduction); break;
    case kTfLiteBool: served = scatterInto<uint8_t, true>(l, indices, updates, data, output, reduction); break;
    case kTfLiteInt32: served = scatterInto<int32_t>(l, indices, updates, data, output, reduction); break;
    case kTfLiteInt64: served = scatterInto<int64_t>(l, indices, updates, data, output, reduction); break;
    case kTfLiteInt8: served = scatterInto<int8_t>(l, indices, updates, data, output, reduction); break;
    case kTfLiteUInt8:
      if (isPlainUint8(data, updates, output)) {
        served = scatterInto<uint8_t>(l, indices, updates, data, output, reduction);
        break;
      }
      served = updates->type == kTfLiteUInt8;
      if (served) {
        ScatterNdQuantized(l, GetTensorData<int32_t>(indices), GetTensorData<uint8_t>(updates),
                           GetTensorData<uint8_t>(data), GetTensorData<uint8_t>(output), reduction,
                           *static_cast<const OpData*>(node->user_data));
      }
      break;
    default: break;
  }
  if (!served) {
    TF_LITE_KERNEL_LOG(context, "Updates of type '%s' are not supported by scatter_nd.",
                       TfLiteTypeGetName(updates->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace scatter_nd

TfLiteRegistration* Register_SCATTER_ND() {
  static TfLiteRegistration r = {scatter_nd::Init, scatter_nd::Free, scatter_nd::Prepare, scatter_nd::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
