// A quantized integer tensor (int8, uint8, int16, uint16, int32, uint32,
// 4-bit values one per byte) or a float16 tensor into float32, with one
// scale and offset from the node's block or one per index of the input's
// quantized dimension. Every invocation dequantizes: the output is graph
// memory that other nodes may have used since the last run.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "CPU/CpuCustomOp/QuantizationHelpers.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Dequantize"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace dequantize {

namespace {

template <typename T>
void perTensor(const T* in, int64_t count, const DequantizeParams& p, float* out) {
  for (int64_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>((static_cast<double>(in[i]) + p.offset) * static_cast<double>(p.scale));
  }
}

template <typename T>
void perAxis(const T* in, int64_t count, const PerAxisParams& axis, float* out) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t c = ChannelOf(axis, i);
    out[i] = static_cast<float>(static_cast<int32_t>(in[i]) - axis.zeroPoints[c]) * axis.scales[c];
  }
}

// 4-bit values held one per byte: the low nibble, sign-extended from its
// bit 3 for int8.
template <typename T>
std::vector<T> widenNibbles(const T* in, int64_t count) {
  std::vector<T> values(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const int nibble = static_cast<uint8_t>(in[i]) & 0x0F;
    values[static_cast<size_t>(i)] = static_cast<T>(std::is_signed_v<T> && nibble >= 8 ? nibble - 16 : nibble);
  }
  return values;
}

template <typename T>
TfLiteStatus dequantizeTyped(TfLiteContext* context, const TfLiteTensor* input, const DequantizeParams& p, float* out) {
  const int64_t count = NumElements(input);
  const T* in = GetTensorData<T>(input);
  std::vector<T> widened;
  if constexpr (sizeof(T) == 1) {
    if (p.bitwidth == 4) {
      widened = widenNibbles(in, count);
      in = widened.data();
    }
  }
  if (HasPerAxisParams(input)) {
    if constexpr (std::is_same_v<T, uint32_t>) {
      TF_LITE_KERNEL_LOG(context, "Type %d not supported.", static_cast<int>(input->type));
      return kTfLiteError;
    } else {
      PerAxisParams axis;
      TF_LITE_ENSURE_STATUS(GetPerAxisParams(context, "Dequantize", input, input, &axis));
      perAxis(in, count, axis, out);
      return kTfLiteOk;
    }
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    // The same double-precision formula on the selected variant's loop.
    quantizedHotLoops().dequantizeU8(count, in, p.offset, p.scale, true, out);
  } else {
    perTensor(in, count, p, out);
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  struct {
    const TfLiteTensor* input;
  } op_context{input};
  TF_LITE_ENSURE(context, op_context.input->type == kTfLiteUInt8 || op_context.input->type == kTfLiteInt8 ||
                              op_context.input->type == kTfLiteFloat16 || op_context.input->type == kTfLiteInt16 ||
                              op_context.input->type == kTfLiteUInt16 || op_context.input->type == kTfLiteUInt32 ||
                              op_context.input->type == kTfLiteInt32);
  // The output is the graph's: its type is confirmed, never changed, and
  // its allocation stays the graph's.
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, output, kTfLiteFloat32, "kTfLiteFloat32"));
  // uint32 and float16 data take one scale and offset: Eval would refuse a
  // record along an axis on every run.
  if (HasPerAxisParams(input) && (input->type == kTfLiteUInt32 || input->type == kTfLiteFloat16)) {
    TF_LITE_KERNEL_LOG(context, "Type %d not supported.", static_cast<int>(input->type));
    return kTfLiteError;
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* block = static_cast<const DequantizeParams*>(node->builtin_data);
  const DequantizeParams p = block != nullptr ? *block : DequantizeParams{0, 1.0f, 0};
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  float* out = GetTensorData<float>(output);
  switch (input->type) {
    case kTfLiteInt8: return dequantizeTyped<int8_t>(context, input, p, out);
    case kTfLiteUInt8: return dequantizeTyped<uint8_t>(context, input, p, out);
    case kTfLiteInt16: return dequantizeTyped<int16_t>(context, input, p, out);
    case kTfLiteUInt16: return dequantizeTyped<uint16_t>(context, input, p, out);
    case kTfLiteInt32: return dequantizeTyped<int32_t>(context, input, p, out);
    case kTfLiteUInt32: return dequantizeTyped<uint32_t>(context, input, p, out);
    case kTfLiteFloat16: {
      if (HasPerAxisParams(input)) {
        TF_LITE_KERNEL_LOG(context, "Type %d not supported.", static_cast<int>(input->type));
        return kTfLiteError;
      }
      const auto* in = reinterpret_cast<const uint16_t*>(input->data.raw);
      const int64_t count = NumElements(input);
      for (int64_t i = 0; i < count; ++i) out[i] = HalfToFloat(in[i]);
      return kTfLiteOk;
    }
    default: TF_LITE_KERNEL_LOG(context, "Type %d not supported.", static_cast<int>(input->type)); return kTfLiteError;
  }
}

}  // namespace dequantize

TfLiteRegistration* Register_DEQUANTIZE() {
  static TfLiteRegistration r = {nullptr, nullptr, dequantize::Prepare, dequantize::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
