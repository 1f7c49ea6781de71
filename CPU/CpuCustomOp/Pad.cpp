// Pads a tensor of rank 0 to 5 before and after each dimension: with one
// value (constant), by mirroring with or without the border element
// (symmetric, reflect) or by repeating the border element (edge).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Pad"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace pad {

// kImageStyle selects the PadImageStyle routine in padConstant; kGenericResize selects the general
// Pad routine.
enum class ResizingCategory : uint8_t { kGenericResize, kImageStyle };

struct PadContext {
  // Collects the node's tensors. The third input, when present, is the single constant pad value.
  PadContext(TfLiteContext* context, TfLiteNode* node) {
    input = GetInput(context, node, 0);
    paddings = GetInput(context, node, 1);
    constant_values = NumInputs(node) == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;
    output = GetOutput(context, node, 0);
    // A missing input leaves the rank at 0. Prepare rejects that case before the rank is used.
    dims = input != nullptr ? NumDimensions(input) : 0;
    resizing_category = ResizingCategory::kGenericResize;
    // Paddings that are not constant, do not hold exactly 8 values (rank 4), or have no data keep
    // the generic category.
    if (paddings == nullptr || !IsConstantTensor(paddings) || NumElements(paddings) != 8 ||
        paddings->data.raw == nullptr) {
      return;
    }
    const int32_t* p = GetTensorData<int32_t>(paddings);
    // Image style means the first and last dimensions are not padded. For example,
    // [[0,0],[1,1],[2,2],[0,0]] pads only the two middle dimensions.
    if (p[0] == 0 && p[1] == 0 && p[6] == 0 && p[7] == 0) resizing_category = ResizingCategory::kImageStyle;
  }
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* paddings = nullptr;
  const TfLiteTensor* constant_values = nullptr;
  TfLiteTensor* output = nullptr;
  int dims = 0;
  ResizingCategory resizing_category;
};

namespace {

// The (before, after) pairs, once their tensor is known to hold them.
struct Amounts {
  std::vector<int32_t> before;
  std::vector<int32_t> after;
};

// Reads the flat pairs [before0, after0, before1, ...]. The caller must already know that the
// paddings hold 2 × dims int32 values.
Amounts readAmounts(const PadContext& op_context) {
  Amounts a;
  const int32_t* p = GetTensorData<int32_t>(op_context.paddings);
  for (int i = 0; i < op_context.dims; ++i) {
    a.before.push_back(p[2 * i]);
    a.after.push_back(p[2 * i + 1]);
  }
  return a;
}

}  // namespace

// Checks the paddings and resizes the output. The paddings must be a
// [rank, 2] int32 tensor whose data is present: amounts are read here.
TfLiteStatus ResizeOutputTensor(TfLiteContext* context, PadContext* op_context) {
  TF_LITE_ENSURE_EQ(context, NumDimensions(op_context->paddings), 2);
  TF_LITE_ENSURE_TYPES_EQ(context, op_context->paddings->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(op_context->paddings, 0), op_context->dims);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(op_context->paddings, 1), 2);
  // A rank-0 input has no pairs, so its paddings need no data.
  TF_LITE_ENSURE(context, op_context->paddings->data.raw != nullptr || op_context->dims == 0);
  TF_LITE_ENSURE(context, op_context->paddings->bytes >= sizeof(int32_t) * 2 * op_context->dims);
  const Amounts amounts = readAmounts(*op_context);
  // The copy is freed on each early return. On success it is handed to ResizeTensor.
  TfLiteIntArray* output_size = TfLiteIntArrayCopy(op_context->input->dims);
  for (int i = 0; i < op_context->dims; ++i) {
    if (amounts.before[i] < 0 || amounts.after[i] < 0) {
      TfLiteIntArrayFree(output_size);
      TF_LITE_KERNEL_LOG(context, "%s Pad value has to be greater than equal to 0.", TF_LITE_SOURCE_FILE);
      return kTfLiteError;
    }
    // The extent is summed in 64 bits before the INT32_MAX check: before 1, extent 3 and after 2
    // give 6.
    const int64_t extent = static_cast<int64_t>(amounts.before[i]) + output_size->data[i] + amounts.after[i];
    if (extent > INT32_MAX) {
      TfLiteIntArrayFree(output_size);
      TF_LITE_KERNEL_LOG(context, "%s Padded dimension %d is too large.", TF_LITE_SOURCE_FILE, i);
      return kTfLiteError;
    }
    output_size->data[i] = static_cast<int>(extent);
  }
  return context->ResizeTensor(context, op_context->output, output_size);
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, NumInputs(node) == 2 || NumInputs(node) == 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  PadContext op_context(context, node);
  TF_LITE_ENSURE(context,
                 op_context.input != nullptr && op_context.paddings != nullptr && op_context.output != nullptr);
  TF_LITE_ENSURE_EQ(context, op_context.input->type, op_context.output->type);
  // A uint8 input may take a constant of another type, such as a float constant that EvalInt
  // quantizes with the output's parameters.
  if (op_context.constant_values != nullptr && op_context.input->type != kTfLiteUInt8) {
    TF_LITE_ENSURE_EQ(context, op_context.input->type, op_context.constant_values->type);
  }
  TF_LITE_ENSURE(context, op_context.dims <= 5);
  // Constant paddings fix the output shape now. Otherwise the output is marked dynamic and Eval
  // resizes it once the amounts can be read.
  if (IsConstantTensor(op_context.paddings)) return ResizeOutputTensor(context, &op_context);
  SetTensorToDynamic(op_context.output);
  return kTfLiteOk;
}

namespace {

// Saturating narrowing of a truncated pad value.
template <typename T>
T saturate(float value) {
  if (std::isnan(value)) return 0;
  // static_cast<float> of the int32 maximum rounds up to 2^31, so the >= test also catches values
  // just above the true maximum. For int8, 300 gives 127, -1e9 gives -128 and 3.7 gives 3.
  if (value <= static_cast<float>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<float>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(std::trunc(value));
}

template <typename T>
void padConstant(const PadContext& op_context, const tflite::PadParams& op_params, T pad_value) {
  const RuntimeShape inputShape = GetTensorShape(op_context.input);
  const RuntimeShape outputShape = GetTensorShape(op_context.output);
  // Only the image-style routine is used when the first and last dimensions are unpadded; every
  // other padding goes through the general Pad routine.
  if (op_context.resizing_category == ResizingCategory::kImageStyle) {
    optimized_ops::PadImageStyle(op_params, inputShape, GetTensorData<T>(op_context.input), &pad_value, outputShape,
                                 GetTensorData<T>(op_context.output));
  } else {
    optimized_ops::Pad(op_params, inputShape, GetTensorData<T>(op_context.input), &pad_value, outputShape,
                       GetTensorData<T>(op_context.output));
  }
}

}  // namespace

namespace {

// Input index of output index o along one mirrored dimension of extent n
// with before amount L; flag 0 symmetric, 1 reflect.
inline int mirrorIndex(int o, int L, int n, int flag) {
  // With extent n=4 and L=2, the before side maps o=0,1 to 1,0 when symmetric (flag 0) and to 2,1
  // when reflecting (flag 1), so reflect skips the border element.
  if (o < L) return L - 1 - o + flag;
  if (o < L + n) return o - L;
  // After the input, o=L+n maps to n-1 (symmetric) or n-2 (reflect), and each further step moves
  // one element back.
  return n - 1 - flag - (o - L - n);
}

struct Shape5 {
  int32_t in[5];
  int32_t out[5];
  int32_t before[5];
};

Shape5 extendTo5(const RuntimeShape& input, const RuntimeShape& output, const std::vector<int32_t>& before) {
  Shape5 s{};
  // Real dimensions go last and missing leading ones get extent 1 and no padding: shape [3, 4]
  // becomes in = [1, 1, 1, 3, 4].
  const int shift = 5 - input.DimensionsCount();
  for (int i = 0; i < 5; ++i) {
    const bool real = i >= shift;
    s.in[i] = real ? input.Dims(i - shift) : 1;
    s.out[i] = real ? output.Dims(i - shift) : 1;
    s.before[i] = real ? before[static_cast<size_t>(i - shift)] : 0;
  }
  return s;
}

// Mirror padding of up to five dimensions. Each output row along the last
// dimension is written as mirrored left elements, one block copy of the
// input row and mirrored right elements; rows above and below come from
// the mirrored input row.
template <typename Word>
void MirrorPadRows(const Word* input_data, const Shape5& s, Word* output_data, int flag) {
  const int n4 = s.in[4];
  const int L4 = s.before[4];
  Word* o = output_data;
  for (int d0 = 0; d0 < s.out[0]; ++d0) {
    const int i0 = mirrorIndex(d0, s.before[0], s.in[0], flag);
    for (int d1 = 0; d1 < s.out[1]; ++d1) {
      const int i1 = mirrorIndex(d1, s.before[1], s.in[1], flag);
      for (int d2 = 0; d2 < s.out[2]; ++d2) {
        const int i2 = mirrorIndex(d2, s.before[2], s.in[2], flag);
        // o moves forward by one full output row, out[4] elements, per innermost row.
        for (int d3 = 0; d3 < s.out[3]; ++d3, o += s.out[4]) {
          const int i3 = mirrorIndex(d3, s.before[3], s.in[3], flag);
          // The row-major start of input row (i0, i1, i2, i3), whose elements are contiguous along
          // the last dimension.
          const Word* row = input_data + static_cast<int64_t>(((i0 * s.in[1] + i1) * s.in[2] + i2) * s.in[3] + i3) * n4;
          // The left border of the row is mirrored element by element, the middle is copied whole,
          // and the right border is mirrored after it.
          for (int x = 0; x < L4; ++x) o[x] = row[mirrorIndex(x, L4, n4, flag)];
          std::memcpy(o + L4, row, sizeof(Word) * static_cast<size_t>(n4));
          for (int x = L4 + n4; x < s.out[4]; ++x) o[x] = row[mirrorIndex(x, L4, n4, flag)];
        }
      }
    }
  }
}

}  // namespace

// The mirror routines of each rank: every dimension is mirrored by the same
// mapping, the batch and channel dimensions of 3-D to 5-D inputs too.
template <typename Word>
TfLiteStatus MirrorPad2D(const Word* input_data, const RuntimeShape& input_shape, Word* output_data,
                         const RuntimeShape& output_shape, const std::vector<int32_t>& before,
                         const std::vector<int32_t>& /*after*/, int flag) {
  // The after amounts are not needed here, because the output extents passed in already include
  // them.
  MirrorPadRows(input_data, extendTo5(input_shape, output_shape, before), output_data, flag);
  return kTfLiteOk;
}

template <typename Word>
TfLiteStatus MirrorPad4D(const Word* input_data, const RuntimeShape& input_shape, Word* output_data,
                         const RuntimeShape& output_shape, const std::vector<int32_t>& before,
                         const std::vector<int32_t>& after, int flag) {
  // Ranks 3 and 4 go through the same five-dimensional routine.
  return MirrorPad2D(input_data, input_shape, output_data, output_shape, before, after, flag);
}

template <typename Word>
TfLiteStatus MirrorPad5D(const Word* input_data, const RuntimeShape& input_shape, Word* output_data,
                         const RuntimeShape& output_shape, const std::vector<int32_t>& before,
                         const std::vector<int32_t>& after, int flag) {
  // Rank 5 uses the same routine; all ranks differ only in how extendTo5 pads the shape.
  return MirrorPad2D(input_data, input_shape, output_data, output_shape, before, after, flag);
}

// Edge padding: every output element takes the input element at its index
// minus the before amount, clamped into each dimension.
template <typename T>
TfLiteStatus EdgePad(const T* input_data, const RuntimeShape& input_shape, T* output_data,
                     const RuntimeShape& output_shape, const std::vector<int32_t>& before) {
  const Shape5 s = extendTo5(input_shape, output_shape, before);
  // With input extent 3 and before 2, output indices 0, 1, 2, 3, 4, 5 read input indices 0, 0, 0,
  // 1, 2, 2.
  auto clampAt = [&s](int i, int o) { return std::clamp(o - s.before[i], 0, s.in[i] - 1); };
  T* out = output_data;
  for (int d0 = 0; d0 < s.out[0]; ++d0) {
    const int i0 = clampAt(0, d0);
    for (int d1 = 0; d1 < s.out[1]; ++d1) {
      const int i1 = clampAt(1, d1);
      for (int d2 = 0; d2 < s.out[2]; ++d2) {
        const int i2 = clampAt(2, d2);
        for (int d3 = 0; d3 < s.out[3]; ++d3) {
          const int i3 = clampAt(3, d3);
          const T* row =
              input_data + static_cast<int64_t>(((i0 * s.in[1] + i1) * s.in[2] + i2) * s.in[3] + i3) * s.in[4];
          // The output is written strictly in row-major order, so one running pointer covers it.
          for (int d4 = 0; d4 < s.out[4]; ++d4) *out++ = row[clampAt(4, d4)];
        }
      }
    }
  }
  return kTfLiteOk;
}

namespace {

// The output's pairs where they differ along an axis; null for one pair.
const TfLiteAffineQuantization* differingPairs(const TfLiteTensor* output) {
  // Only an affine record with more than one scale counts as per-axis. A single pair falls back to
  // the output's scalar params.
  if (output->quantization.type != kTfLiteAffineQuantization) return nullptr;
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(output->quantization.params);
  return affine != nullptr && affine->scale != nullptr && affine->scale->size > 1 ? affine : nullptr;
}

// The pad value of one pair: its zero point, or the constant quantized
// with it. A constant of the input's own type is taken as stored.
template <typename integer_type>
integer_type padValueOfPair(const PadContext& op_context, float scale, int32_t zero_point) {
  // With no constant, the pad value is the pair's zero point, saturated to the element type.
  if (op_context.constant_values == nullptr) return saturate<integer_type>(static_cast<float>(zero_point));
  if (op_context.constant_values->type != kTfLiteFloat32) {
    return *GetTensorData<integer_type>(op_context.constant_values);
  }
  const float constant = *GetTensorData<float>(op_context.constant_values);
  // The float constant is quantized with this index's pair: constant 1.0, scale 0.5 and zero point
  // -3 give -1.
  return saturate<integer_type>(constant / scale + static_cast<float>(zero_point));
}

// Constant padding into an output whose pairs differ along `axis`: each
// padded element holds the pad value of its own index along that axis.
template <typename integer_type>
TfLiteStatus padPerIndex(TfLiteContext* context, const PadContext& op_context, const Amounts& amounts,
                         const TfLiteAffineQuantization& pairs) {
  const RuntimeShape inputShape = GetTensorShape(op_context.input);
  const RuntimeShape outputShape = GetTensorShape(op_context.output);
  const int axis = pairs.quantized_dimension;
  // quantized_dimension must name one of the input's real axes.
  TF_LITE_ENSURE(context, axis >= 0 && axis < op_context.dims);
  const int extent = outputShape.Dims(axis);
  // Each output index along the axis needs its own pair, so both arrays must hold at least the
  // output extent along that axis.
  TF_LITE_ENSURE(context,
                 pairs.zero_point != nullptr && pairs.scale->size >= extent && pairs.zero_point->size >= extent);
  std::vector<integer_type> values(static_cast<size_t>(extent));
  for (int i = 0; i < extent; ++i) {
    values[static_cast<size_t>(i)] =
        padValueOfPair<integer_type>(op_context, pairs.scale->data[i], pairs.zero_point->data[i]);
  }
  const Shape5 s = extendTo5(inputShape, outputShape, amounts.before);
  // The axis is shifted because extendTo5 puts the real dimensions last: rank 3 with axis 1
  // becomes position 3.
  const int axis5 = axis + 5 - op_context.dims;
  const integer_type* in = GetTensorData<integer_type>(op_context.input);
  integer_type* out = GetTensorData<integer_type>(op_context.output);
  int d[5];
  for (d[0] = 0; d[0] < s.out[0]; ++d[0]) {
    for (d[1] = 0; d[1] < s.out[1]; ++d[1]) {
      for (d[2] = 0; d[2] < s.out[2]; ++d[2]) {
        for (d[3] = 0; d[3] < s.out[3]; ++d[3]) {
          for (d[4] = 0; d[4] < s.out[4]; ++d[4]) {
            int64_t source = 0;
            bool inside = true;
            // Builds the row-major input offset of d minus the before amounts. Once any coordinate
            // falls outside the input, the element is padding and the loop stops.
            for (int k = 0; k < 5 && inside; ++k) {
              const int i = d[k] - s.before[k];
              inside = i >= 0 && i < s.in[k];
              source = source * s.in[k] + i;
            }
            *out++ = inside ? in[source] : values[static_cast<size_t>(d[axis5])];
          }
        }
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

// The constant scheme of the 8- and 16-bit types: the pad value is the
// output's zero point, or the constant quantized with the output's scale;
// with pairs along an axis, each index's own.
template <typename integer_type>
TfLiteStatus EvalInt(TfLiteContext* context, const PadContext& op_context, const tflite::PadParams& op_params,
                     const Amounts& amounts) {
  // The per-axis record is checked first; the scalar zero point and scale below apply only when
  // there is a single pair.
  if (const TfLiteAffineQuantization* pairs = differingPairs(op_context.output)) {
    return padPerIndex<integer_type>(context, op_context, amounts, *pairs);
  }
  integer_type pad_value = 0;
  if (op_context.constant_values == nullptr) {
    // The zero point must fit the element type before it is used as the pad value.
    TF_LITE_ENSURE(context, op_context.output->params.zero_point >= std::numeric_limits<integer_type>::min());
    TF_LITE_ENSURE(context, op_context.output->params.zero_point <= std::numeric_limits<integer_type>::max());
    pad_value = static_cast<integer_type>(op_context.output->params.zero_point);
  } else if (op_context.constant_values->type != kTfLiteFloat32) {
    // A constant of the input's own type is taken as stored.
    TF_LITE_ENSURE_TYPES_EQ(context, op_context.constant_values->type, op_context.input->type);
    pad_value = *GetTensorData<integer_type>(op_context.constant_values);
  } else {
    // A float constant must carry the same zero point and scale as the output.
    TF_LITE_ENSURE_EQ(context, op_context.output->params.zero_point, op_context.constant_values->params.zero_point);
    TF_LITE_ENSURE_EQ(context, op_context.output->params.scale, op_context.constant_values->params.scale);
    const float constant = *GetTensorData<float>(op_context.constant_values);
    const float scale = op_context.output->params.scale;
    // An unquantized output has no scale to divide by: the constant is taken
    // as the stored value.
    const float quantized =
        scale != 0.0f ? constant / scale + static_cast<float>(op_context.output->params.zero_point) : constant;
    pad_value = saturate<integer_type>(quantized);
  }
  padConstant(op_context, op_params, pad_value);
  return kTfLiteOk;
}

template <typename T>
TfLiteStatus EvalScheme(TfLiteContext* context, const PadContext& op_context, const PadParams& params,
                        const std::vector<int32_t>& before, const std::vector<int32_t>& after) {
  const RuntimeShape inputShape = GetTensorShape(op_context.input);
  const RuntimeShape outputShape = GetTensorShape(op_context.output);
  const T* in = GetTensorData<T>(op_context.input);
  T* out = GetTensorData<T>(op_context.output);
  const int rank = op_context.dims;
  // Scheme 1 mirrors symmetrically and scheme 2 reflects. Eval sends only non-zero schemes here,
  // so any other value means edge padding.
  if (params.scheme == 1 || params.scheme == 2) {
    const int flag = params.scheme == 2 ? 1 : 0;
    if (rank < 3 - flag) return kTfLiteError;  // symmetric needs rank 3, reflect rank 2
    for (int d = 0; d < rank; ++d) {
      const int limit = inputShape.Dims(d) - flag;  // reflect stays strictly inside the dimension
      // For an extent of 4, reflect allows at most 3 padded elements per side and symmetric allows
      // 4, so mirrorIndex always stays inside the row.
      if (before[d] > limit || after[d] > limit) return kTfLiteError;
    }
    // Every rank reaches the same five-dimensional mirror routine through these wrappers.
    if (rank == 5) return MirrorPad5D(in, inputShape, out, outputShape, before, after, flag);
    if (rank >= 3) return MirrorPad4D(in, inputShape, out, outputShape, before, after, flag);
    return MirrorPad2D(in, inputShape, out, outputShape, before, after, flag);
  }
  for (int d = 0; d < rank; ++d) {
    // Edge padding copies a border element, so an empty dimension may be padded only by 0.
    if (inputShape.Dims(d) == 0 && (before[d] != 0 || after[d] != 0)) {
      TF_LITE_KERNEL_LOG(context, "%s Edge padding has no element to repeat in empty dimension %d.",
                         TF_LITE_SOURCE_FILE, d);
      return kTfLiteError;
    }
  }
  // An empty output has nothing to write, which covers empty dimensions whose padding is 0.
  if (NumElements(op_context.output) == 0) return kTfLiteOk;
  return EdgePad(in, inputShape, out, outputShape, before);
}

namespace {

// The mirror and edge routines move elements: one instance per width.
TfLiteStatus evalSchemeByWidth(TfLiteContext* context, const PadContext& op_context, const PadParams& params,
                               const Amounts& amounts) {
  // Mirror and edge padding only copy elements, so the element width alone selects the word type
  // used to move them.
  size_t width = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, op_context.input->type, &width));
  // The status stays an error unless the width callback runs the scheme.
  TfLiteStatus status = kTfLiteError;
  layout_internal::ByWidth(width, [&](auto word) {
    status = EvalScheme<decltype(word)>(context, op_context, params, amounts.before, amounts.after);
  });
  return status;
}

template <typename T>
T constantOr(const PadContext& op_context, T fallback) {
  // The constant input is read as T; without one, the given default is used.
  return op_context.constant_values != nullptr ? *GetTensorData<T>(op_context.constant_values) : fallback;
}

}  // namespace

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const PadParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  PadContext op_context(context, node);
  // The constant must be a single element with data, since only its first value is read.
  if (op_context.constant_values != nullptr) {
    TF_LITE_ENSURE_EQ(context, NumElements(op_context.constant_values), 1);
    TF_LITE_ENSURE(context, op_context.constant_values->data.raw != nullptr);
  }
  // A dynamic output is resized here, now that the paddings' data can be read.
  if (IsDynamicTensor(op_context.output)) TF_LITE_ENSURE_STATUS(ResizeOutputTensor(context, &op_context));
  const Amounts amounts = readAmounts(op_context);
  const std::vector<int32_t>& before_padding = amounts.before;
  const std::vector<int32_t>& after_padding = amounts.after;
  TF_LITE_ENSURE(context, before_padding.size() <= 5);
  TF_LITE_ENSURE(context, after_padding.size() <= 5);
  tflite::PadParams op_params{};
  // The counts are rank values, at most 5 after Prepare's check, so they fit in int8.
  op_params.left_padding_count = static_cast<int8_t>(op_context.dims);
  op_params.right_padding_count = static_cast<int8_t>(op_context.dims);
  for (int i = 0; i < op_context.dims; ++i) {
    op_params.left_padding[i] = before_padding[i];
    op_params.right_padding[i] = after_padding[i];
  }
  const TfLiteType type = op_context.input->type;
  // Any type outside this list is rejected before either the constant path or the scheme paths
  // run.
  const bool movable = type == kTfLiteFloat32 || type == kTfLiteInt32 || type == kTfLiteUInt8 || type == kTfLiteInt64 ||
                       type == kTfLiteInt16 || type == kTfLiteInt8;
  if (!movable) {
    TF_LITE_KERNEL_LOG(context, "Type %d is currently not supported by Pad.", static_cast<int>(type));
    return kTfLiteError;
  }
  // Non-zero schemes ignore the constant value and never quantize, whatever the type.
  if (params->scheme != 0) return evalSchemeByWidth(context, op_context, *params, amounts);
  switch (type) {
    case kTfLiteFloat32: {
      const float pad_value = constantOr<float>(op_context, 0.0f);
      if (pad_value != 0.0f && op_context.resizing_category == ResizingCategory::kImageStyle) {
        // The image-style path serves a zero pad value only.
        PadContext generic = op_context;
        generic.resizing_category = ResizingCategory::kGenericResize;
        padConstant(generic, op_params, pad_value);
      } else {
        padConstant(op_context, op_params, pad_value);
      }
      return kTfLiteOk;
    }
    case kTfLiteInt32: {
      // Int32 padding always takes the general routine, whatever the padding shape.
      PadContext generic = op_context;
      generic.resizing_category = ResizingCategory::kGenericResize;
      padConstant(generic, op_params, constantOr<int32_t>(op_context, 0));
      return kTfLiteOk;
    }
    case kTfLiteInt64: {
      // Int64 padding also always takes the general routine.
      PadContext generic = op_context;
      generic.resizing_category = ResizingCategory::kGenericResize;
      padConstant(generic, op_params, constantOr<int64_t>(op_context, 0));
      return kTfLiteOk;
    }
    case kTfLiteUInt8: return EvalInt<uint8_t>(context, op_context, op_params, amounts);
    case kTfLiteInt16: return EvalInt<int16_t>(context, op_context, op_params, amounts);
    // Only int8 is left here, because the movable check above rejected every other type.
    default: return EvalInt<int8_t>(context, op_context, op_params, amounts);
  }
}

}  // namespace pad

TfLiteRegistration* Register_PAD() {
  // There are no init or free hooks; only Prepare and Eval are set.
  static TfLiteRegistration r = {nullptr, nullptr, pad::Prepare, pad::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
