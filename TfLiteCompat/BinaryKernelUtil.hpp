// Steps that every two-input element-wise kernel takes in the same order:
// the counts, the tensors, equal input types, the output's type and the
// broadcast output shape. Each kernel passes its own source file's name so
// that messages name the kernel that refused.
#pragma once

#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

namespace tflite {

struct BinaryTensors {
  const TfLiteTensor* input1 = nullptr;
  const TfLiteTensor* input2 = nullptr;
  TfLiteTensor* output = nullptr;
};

// The output's element type was declared with the graph and its buffer
// sized for it: a kernel may confirm that type but not change it (the
// fixed-shape resize would then compare byte sizes of a type the buffer
// was not made for). A different declared type is reported as
// "<file>:<line> output->type != <expected> (<declared> != <expected>)".
TfLiteStatus ConfirmOutputType(TfLiteContext* context, const char* file, TfLiteTensor* output, TfLiteType type,
                               const char* typeText);

// NumInputs(node) == inputs and NumOutputs(node) == 1, each reported
// through "%s:%d %s != %s (%d != %d)".
TfLiteStatus CheckCounts(TfLiteContext* context, const char* file, const TfLiteNode* node, int inputs);

// Inputs 0 and 1 and output 0.
TfLiteStatus FetchBinary(TfLiteContext* context, const TfLiteNode* node, BinaryTensors* tensors);

// Counts, tensors and equal input types ("input1->type" against
// "input2->type", or the given texts).
TfLiteStatus PrepareBinaryInputs(TfLiteContext* context, const char* file, TfLiteNode* node, BinaryTensors* tensors,
                                 const char* type1Text = "input1->type", const char* type2Text = "input2->type");

// The two-input broadcast rule: a copy of input 1's dims for identical
// shapes, else the broadcast shape; the output is resized to it.
// requiresBroadcast (may be null) tells whether the shapes differ.
TfLiteStatus ResizeBinaryOutput(TfLiteContext* context, const BinaryTensors& tensors, bool* requiresBroadcast);

// The texts an affine-quantization check reports, in check order.
struct AffineCheckTexts {
  const char* quantizationType;  // "input1->quantization.type"
  const char* params;            // "input1_params != nullptr"
  const char* scale;             // "input1_params->scale != nullptr"
  const char* scaleSize;         // "input1_params->scale->size > 0"
  const char* zeroPointSize;     // "input1_params->zero_point->size > 0"
};

// The texts of a kernel's input 0 and output 0.
extern const AffineCheckTexts kInputAffineTexts;
extern const AffineCheckTexts kOutputAffineTexts;

// The tensor carries an affine quantization record with at least one
// scale and zero point, so that its first entries can be read.
TfLiteStatus CheckAffineQuantization(TfLiteContext* context, const char* file, const TfLiteTensor* tensor,
                                     const AffineCheckTexts& texts);

// Its first scale and zero point (after CheckAffineQuantization).
float FirstScale(const TfLiteTensor* tensor);
int32_t FirstZeroPoint(const TfLiteTensor* tensor);

// Counts, tensors and equal input types of a kernel that serves bool only;
// other types are refused with `typeMessage`. The output must be bool.
TfLiteStatus PrepareBoolBinary(TfLiteContext* context, const char* file, TfLiteNode* node, const char* typeMessage);

// Op data of kernels that only remember whether the shapes differ.
struct RequiresBroadcastData {
  bool requires_broadcast;
};
void* InitRequiresBroadcast(TfLiteContext* context, const char* buffer, size_t length);
void FreeRequiresBroadcast(TfLiteContext* context, void* buffer);

// A walk was asked for more dimensions than it serves.
TfLiteStatus ReportBroadcastRankLimit(TfLiteContext* context, const char* file, const char* op, int limit,
                                      const TfLiteTensor* output);

// output = fn(input1, input2) element by element: one flat loop over the
// output when `broadcast` is false, else the N-dimensional walk. A walk
// beyond N dimensions is reported for `op` and fails.
template <int N, typename In, typename Out, typename Fn>
TfLiteStatus EvalBinaryElements(TfLiteContext* context, const char* file, const char* op, const BinaryTensors& t,
                                bool broadcast, Fn fn) {
  const In* x = GetTensorData<In>(t.input1);
  const In* y = GetTensorData<In>(t.input2);
  Out* out = GetTensorData<Out>(t.output);
  if (!broadcast) {
    const int64_t count = NumElements(t.output);
    for (int64_t i = 0; i < count; ++i) out[i] = fn(x[i], y[i]);
    return kTfLiteOk;
  }
  if (!BroadcastBinaryFunctionSlow<N>(GetTensorShape(t.input1), x, GetTensorShape(t.input2), y,
                                      GetTensorShape(t.output), out, fn)) {
    return ReportBroadcastRankLimit(context, file, op, N, t.output);
  }
  return kTfLiteOk;
}

// The same, deciding from the shapes: flat only when they are identical.
template <int N, typename In, typename Out, typename Fn>
TfLiteStatus EvalBinaryElements(TfLiteContext* context, const char* file, const char* op, const BinaryTensors& t,
                                Fn fn) {
  return EvalBinaryElements<N, In, Out>(context, file, op, t, !HaveSameShapes(t.input1, t.input2), fn);
}

// The same for kernels that broadcast at any rank: beyond N dimensions the
// walk without a rank limit runs instead of a refusal. Each element is
// fn of its two inputs whichever walk reaches it, so the walks agree.
template <int N, typename In, typename Out, typename Fn>
TfLiteStatus EvalBinaryElementsAnyRank(const BinaryTensors& t, bool broadcast, Fn fn) {
  const In* x = GetTensorData<In>(t.input1);
  const In* y = GetTensorData<In>(t.input2);
  Out* out = GetTensorData<Out>(t.output);
  if (!broadcast) {
    const int64_t count = NumElements(t.output);
    for (int64_t i = 0; i < count; ++i) out[i] = fn(x[i], y[i]);
    return kTfLiteOk;
  }
  BroadcastBinaryFunctionAnyRank<N>(GetTensorShape(t.input1), x, GetTensorShape(t.input2), y, GetTensorShape(t.output),
                                    out, fn);
  return kTfLiteOk;
}

template <int N, typename In, typename Out, typename Fn>
TfLiteStatus EvalBinaryElementsAnyRank(const BinaryTensors& t, Fn fn) {
  return EvalBinaryElementsAnyRank<N, In, Out>(t, !HaveSameShapes(t.input1, t.input2), fn);
}

}  // namespace tflite
