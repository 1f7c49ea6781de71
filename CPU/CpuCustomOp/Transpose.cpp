// Permutes the axes of a tensor of up to five dimensions: output axis k is
// input axis perm[k].
#include <cstdint>
#include <cstring>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Transpose"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace transpose {

// Built afresh in Prepare and Eval; it holds only the three tensor pointers.
struct TransposeContext {
  TransposeContext(TfLiteContext* context, TfLiteNode* node) {
    input = GetInput(context, node, 0);
    perm = GetInput(context, node, 1);
    output = GetOutput(context, node, 0);
  }
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* perm = nullptr;
  TfLiteTensor* output = nullptr;
};

namespace {

// Reads entry i with memcpy, which needs no alignment. ResizeOutputTensor has already checked the
// buffer size.
int32_t permEntry(const TfLiteTensor* perm, int i) {
  int32_t value = 0;
  std::memcpy(&value, perm->data.raw + sizeof(int32_t) * i, sizeof value);
  return value;
}

}  // namespace

// Checks the permutation (one entry per input axis, each axis once) and
// resizes the output to the permuted input dims.
TfLiteStatus ResizeOutputTensor(TfLiteContext* context, TransposeContext* op_context) {
  // The permutation must be a rank-1 vector with one entry per input axis.
  const int dims = NumDimensions(op_context->input);
  TF_LITE_ENSURE_EQ(context, NumDimensions(op_context->perm), 1);
  TF_LITE_ENSURE_EQ(context, op_context->perm->dims->data[0], dims);
  // A null buffer is accepted only for a rank-0 input, where no entry is read.
  TF_LITE_ENSURE(context, op_context->perm->data.raw != nullptr || dims == 0);
  TF_LITE_ENSURE(context, op_context->perm->bytes >= sizeof(int32_t) * static_cast<size_t>(dims));
  // Prepare caps the rank at kLayoutMaxDims, and p has been checked against dims, so seen[p] stays
  // in range.
  bool seen[kLayoutMaxDims] = {};
  for (int idx = 0; idx < dims; ++idx) {
    const int32_t p = permEntry(op_context->perm, idx);
    if (p < 0 || p >= dims) {
      TF_LITE_KERNEL_LOG(context, "%s Transpose op permutations array is out of bounds.", TF_LITE_SOURCE_FILE);
      return kTfLiteError;
    }
    // A repeated axis would leave another output axis unwritten.
    if (seen[p]) {
      TF_LITE_KERNEL_LOG(context, "%s Transpose op permutation names axis %d twice.", TF_LITE_SOURCE_FILE, p);
      return kTfLiteError;
    }
    seen[p] = true;
  }
  // Copies the input dims, then overwrites each one. Output axis idx takes the size of input axis
  // perm[idx]. Example: input [2,3,4] with perm [2,0,1] gives [4,2,3].
  TfLiteIntArray* output_size = TfLiteIntArrayCopy(op_context->input->dims);
  for (int idx = 0; idx < dims; ++idx) {
    output_size->data[idx] = op_context->input->dims->data[permEntry(op_context->perm, idx)];
  }
  return context->ResizeTensor(context, op_context->output, output_size);
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TransposeContext op_context(context, node);
  TF_LITE_ENSURE(context, op_context.input != nullptr && op_context.perm != nullptr && op_context.output != nullptr);
  if (NumDimensions(op_context.input) > kLayoutMaxDims) {
    TF_LITE_KERNEL_LOG(context, "%s Transpose op only supports 1D-5D input arrays.", TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_EQ(context, op_context.input->type, op_context.output->type);
  // A constant permutation fixes the output shape now. Otherwise the output is dynamic and Eval
  // validates and resizes it on each run.
  if (IsConstantTensor(op_context.perm)) return ResizeOutputTensor(context, &op_context);
  SetTensorToDynamic(op_context.output);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  TransposeContext op_context(context, node);
  if (IsDynamicTensor(op_context.output)) TF_LITE_ENSURE_STATUS(ResizeOutputTensor(context, &op_context));
  TransposeParams params{};
  // The count equals the input rank, because ResizeOutputTensor checked it in Prepare or just
  // above.
  const int perm_count = op_context.perm->dims->data[0];
  params.perm_count = static_cast<int8_t>(perm_count);
  for (int i = 0; i < perm_count; ++i) params.perm[i] = permEntry(op_context.perm, i);
  const TfLiteType type = op_context.input->type;
  size_t width = 0;
  // Only the element width matters to the copy, so bool moves as a single byte like int8 and
  // uint8.
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32: width = 4; break;
    case kTfLiteUInt8:
    case kTfLiteBool:
    case kTfLiteInt8: width = 1; break;
    case kTfLiteInt64: width = 8; break;
    default:
      TF_LITE_KERNEL_LOG(context, "Type %d is currently not supported by Transpose.", static_cast<int>(type));
      return kTfLiteError;
  }
  // An empty output needs no copy.
  if (NumElements(op_context.output) == 0) return kTfLiteOk;
  // Moves elements as words of the chosen width through the reference transpose.
  layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    reference_ops::Transpose(params, GetTensorShape(op_context.input), GetTensorData<Word>(op_context.input),
                             GetTensorShape(op_context.output), GetTensorData<Word>(op_context.output));
  });
  return kTfLiteOk;
}

}  // namespace transpose

TfLiteRegistration* Register_TRANSPOSE() {
  // No Init or Free, because the op keeps no per-node state.
  static TfLiteRegistration r = {nullptr, nullptr, transpose::Prepare, transpose::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
