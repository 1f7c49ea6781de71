/*
 * Scatters single elements: prepare checks counts, types, shapes, the axis and the reduction code.
 * Invoke checks the index type and every index value before it dispatches on element type and
 * index type. The template then copies the data into the output. It walks the indices, padded to
 * rank 4, and writes or combines each update at its coordinate with the one along the axis
 * replaced by the index value. Explicit instances for five element types times two index types are
 * built here, because the template is only declared in the header.
 */
#include "CPU/CpuCustomOp/ScatterElements.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/scatter_elements"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace scatter_elements {

namespace {

// Shapes of lower rank are padded with leading 1s to this rank, so one four-level loop handles
// every rank.
constexpr int kMaxRank = 4;

// Integer results wrap to the element width; 8-bit values are combined in
// 32 bits and truncated.
template <typename T>
T combine(T current, T update, int reduction) {
  // Arithmetic runs unsigned to wrap instead of overflowing signed types. For example, int8 100 +
  // 100 becomes 200 in 32 bits and truncates to -56. Any code other than 1 multiplies; only 1 and
  // 2 reach this point.
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<std::conditional_t<(sizeof(T) < 4), int32_t, T>>;
    const U a = static_cast<U>(current);
    const U b = static_cast<U>(update);
    return static_cast<T>(reduction == 1 ? static_cast<U>(a + b) : static_cast<U>(a * b));
  } else {
    // Floating-point values add or multiply with no wrapping.
    return reduction == 1 ? current + update : current * update;
  }
}

}  // namespace

// Updates share the indices' shape, so one flat counter p indexes both.
template <typename T, typename Index>
void ScatterElements(const RuntimeShape& indicesShape, const Index* indices, const T* updates,
                     const RuntimeShape& outputShape, const T* data, T* output, int axis, int reduction) {
  // Ranks above 4 return before the copy, leaving the output as it was.
  if (indicesShape.DimensionsCount() > kMaxRank || outputShape.DimensionsCount() > kMaxRank) return;
  const RuntimeShape idx = RuntimeShape::ExtendedShape(kMaxRank, indicesShape);
  const RuntimeShape out = RuntimeShape::ExtendedShape(kMaxRank, outputShape);
  const int64_t total = outputShape.FlatSize();
  if (total > 0) std::memcpy(output, data, static_cast<size_t>(total) * sizeof(T));
  // This is the axis in padded coordinates: rank 2 with axis 1 gives 1 + 4 - 2 = 3.
  const int a = axis + kMaxRank - indicesShape.DimensionsCount();
  const bool axisValid = axis >= 0 && axis < indicesShape.DimensionsCount();
  const bool reductionValid = reduction >= 0 && reduction <= 2;
  int64_t p = 0;
  int64_t c[kMaxRank];
  for (c[0] = 0; c[0] < idx.Dims(0); ++c[0]) {
    for (c[1] = 0; c[1] < idx.Dims(1); ++c[1]) {
      for (c[2] = 0; c[2] < idx.Dims(2); ++c[2]) {
        // p advances in the loop increment, so every continue below still moves on to the next
        // update.
        for (c[3] = 0; c[3] < idx.Dims(3); ++c[3], ++p) {
          if (!axisValid) {
            std::printf("Wrong axis provided\n");
            continue;
          }
          if (!reductionValid) {
            std::printf("Wrong reduction provided\n");
            continue;
          }
          int64_t t[kMaxRank] = {c[0], c[1], c[2], c[3]};
          t[a] = static_cast<int64_t>(indices[p]);
          bool inside = true;
          // Along the axis, this drops index values outside the output. Off the axis, prepare
          // already keeps the index extents within the output's.
          for (int d = 0; d < kMaxRank; ++d) inside = inside && t[d] >= 0 && t[d] < out.Dims(d);
          if (!inside) continue;
          // This is the row-major offset. Output dims [1, 1, 3, 4] with t = [0, 0, 2, 1] give (2 *
          // 4) + 1 = 9.
          const int64_t at = ((t[0] * out.Dims(1) + t[1]) * out.Dims(2) + t[2]) * out.Dims(3) + t[3];
          // Duplicate targets apply in walk order: under replace the last update wins, while add
          // and multiply accumulate.
          output[at] = reduction == 0 ? updates[p] : combine(output[at], updates[p], reduction);
        }
      }
    }
  }
}

// Other files see only the header's declaration, so every type pair they call must be instantiated
// here.
#define UME_SCATTER_ELEMENTS_INSTANCE(T)                                                                          \
  template void ScatterElements<T, int32_t>(const RuntimeShape&, const int32_t*, const T*, const RuntimeShape&,   \
                                            const T*, T*, int, int);                                              \
  template void ScatterElements<T, uint32_t>(const RuntimeShape&, const uint32_t*, const T*, const RuntimeShape&, \
                                             const T*, T*, int, int);
UME_SCATTER_ELEMENTS_INSTANCE(int8_t)
UME_SCATTER_ELEMENTS_INSTANCE(uint8_t)
UME_SCATTER_ELEMENTS_INSTANCE(int32_t)
UME_SCATTER_ELEMENTS_INSTANCE(float)
UME_SCATTER_ELEMENTS_INSTANCE(int64_t)
#undef UME_SCATTER_ELEMENTS_INSTANCE

namespace {

struct Tensors {
  const TfLiteTensor* data = nullptr;
  const TfLiteTensor* indices = nullptr;
  const TfLiteTensor* updates = nullptr;
  TfLiteTensor* output = nullptr;
};

// Slots: 0 is the data, 1 the indices, 2 the updates; output 0 has the data's shape.
TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, Tensors* t) {
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &t->indices));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &t->updates));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t->data));
  return GetOutputSafe(context, node, 0, &t->output);
}

// Every index value must lie within the output's extent along the axis;
// nothing is written when one does not.
template <typename Index>
TfLiteStatus checkIndexValues(TfLiteContext* context, const Tensors& t, int axis) {
  const Index* values = GetTensorData<Index>(t.indices);
  // The unpadded axis is used, because this reads the output's own dims. For example, extent 5
  // accepts 0 to 4 and rejects -1 or 5.
  const int64_t extent = t.output->dims->data[axis];
  const int64_t count = NumElements(t.indices);
  for (int64_t p = 0; p < count; ++p) {
    // Widening to int64 before the check makes a large uint32 value fail as too big instead of
    // wrapping negative.
    const int64_t v = static_cast<int64_t>(values[p]);
    if (v < 0 || v >= extent) {
      TF_LITE_KERNEL_LOG(context, "Index %lld at position %lld is out of range [0, %lld) of scatter_elements.",
                         static_cast<long long>(v), static_cast<long long>(p), static_cast<long long>(extent));
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

template <typename T, typename Index>
void run(const Tensors& t, const ScatterElementsParams* params) {
  ScatterElements(GetTensorShape(t.indices), GetTensorData<Index>(t.indices), GetTensorData<T>(t.updates),
                  GetTensorShape(t.output), GetTensorData<T>(t.data), GetTensorData<T>(t.output), params->axis,
                  params->reduction);
}

template <typename T>
void runForIndex(const Tensors& t, const ScatterElementsParams* params) {
  // Any other index type is run as int32. Eval has already limited the indices to these two types.
  if (t.indices->type == kTfLiteUInt32) {
    run<T, uint32_t>(t, params);
  } else {
    run<T, int32_t>(t, params);
  }
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* indices = GetInput(context, node, 1);
  const TfLiteTensor* updates = GetInput(context, node, 2);
  const TfLiteTensor* data = GetInput(context, node, 0);
  TF_LITE_ENSURE(context, indices != nullptr && updates != nullptr && data != nullptr);
  const auto* params = static_cast<const ScatterElementsParams*>(node->builtin_data);
  // The unsigned cast turns negative codes into large values, so one comparison rejects both ends
  // of 0 to 2.
  if (static_cast<uint32_t>(params->reduction) >= 3) {
    TF_LITE_KERNEL_LOG(context, "Invalid Operation ");
    return kTfLiteError;
  }
  // Indices and updates must have the same shape, element for element.
  TF_LITE_ENSURE_EQ(context, indices->dims->size, updates->dims->size);
  for (int i = 0; i < indices->dims->size; ++i) {
    TF_LITE_ENSURE_EQ(context, indices->dims->data[i], updates->dims->data[i]);
  }
  switch (data->type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt8:
    case kTfLiteInt64:
    case kTfLiteInt8: break;
    default:
      TF_LITE_KERNEL_LOG(context, "Data of type '%s' are not supported by scatter_elements.",
                         TfLiteTypeGetName(data->type));
      return kTfLiteError;
  }
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  if (updates->type != data->type || output->type != data->type) {
    TF_LITE_KERNEL_LOG(context, "Data, Update and Output must have the same type.");
    return kTfLiteError;
  }
  // The walk addresses the output through the indices' coordinates: one
  // rank for all, at most four dimensions, the output shaped as the data
  // and no index extent beyond the output's off the axis.
  const int rank = NumDimensions(indices);
  if (rank > kMaxRank) {
    TF_LITE_KERNEL_LOG(context, "Indices of rank %d are not supported by scatter_elements; the limit is %d.", rank,
                       kMaxRank);
    return kTfLiteError;
  }
  // The output is not resized here; it must already have the data's shape.
  TF_LITE_ENSURE(context, HaveSameShapes(data, output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(data), rank);
  if (params->axis < 0 || params->axis >= rank) {
    TF_LITE_KERNEL_LOG(context, "Axis %d is out of range [0, %d) of scatter_elements.", params->axis, rank);
    return kTfLiteError;
  }
  for (int d = 0; d < rank; ++d) {
    // Along the axis the indices may be longer than the output, because their values, not their
    // positions, choose the target.
    if (d != params->axis) TF_LITE_ENSURE(context, indices->dims->data[d] <= output->dims->data[d]);
  }
  return kTfLiteOk;
}

// Every index value is checked before any write. A bad value fails the call and leaves the output
// untouched.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  Tensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  const auto* params = static_cast<const ScatterElementsParams*>(node->builtin_data);
  if (t.indices->type != kTfLiteInt32 && t.indices->type != kTfLiteUInt32) {
    TF_LITE_KERNEL_LOG(context, "Indices of type '%s' are not supported by scatter_elements.",
                       TfLiteTypeGetName(t.indices->type));
    return kTfLiteError;
  }
  const bool unsignedIndices = t.indices->type == kTfLiteUInt32;
  TF_LITE_ENSURE_STATUS(unsignedIndices ? checkIndexValues<uint32_t>(context, t, params->axis)
                                        : checkIndexValues<int32_t>(context, t, params->axis));
  // Prepare has made the updates type equal to the data type, so this choice fixes T for data,
  // updates and output alike.
  switch (t.updates->type) {
    case kTfLiteFloat32: runForIndex<float>(t, params); return kTfLiteOk;
    case kTfLiteInt32: runForIndex<int32_t>(t, params); return kTfLiteOk;
    case kTfLiteUInt8: runForIndex<uint8_t>(t, params); return kTfLiteOk;
    case kTfLiteInt64: runForIndex<int64_t>(t, params); return kTfLiteOk;
    case kTfLiteInt8: runForIndex<int8_t>(t, params); return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Updates of type '%s' are not supported by scatter_elements.",
                         TfLiteTypeGetName(t.updates->type));
      return kTfLiteError;
  }
}

}  // namespace scatter_elements

// Prepare and invoke are the only callbacks. The static object keeps the returned pointer valid.
TfLiteRegistration* Register_SCATTER_ELEMENTS() {
  static TfLiteRegistration r = {nullptr, nullptr, scatter_elements::Prepare, scatter_elements::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
