// Kernels of the kernel interface's own operator set that node classes bind
// directly, with that operator set's semantics.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::builtin {

// Comparisons into a bool output: float32, int32, int64 and the 8-bit
// quantized types (compared by real value when the inputs' scales or zero
// points differ, as stored otherwise).
TfLiteRegistration* Register_NOT_EQUAL();
TfLiteRegistration* Register_GREATER();
TfLiteRegistration* Register_GREATER_EQUAL();
TfLiteRegistration* Register_LESS();
TfLiteRegistration* Register_LESS_EQUAL();

// bool only.
TfLiteRegistration* Register_LOGICAL_AND();
TfLiteRegistration* Register_LOGICAL_OR();

// bool into bool.
TfLiteRegistration* Register_LOGICAL_NOT();

// 1 / sqrt(x) of float32.
TfLiteRegistration* Register_RSQRT();

// Element by element into the output's own type: float32, int32, uint32,
// int64, uint8, int8, int16, uint16 and bool (quantization is not
// applied).
TfLiteRegistration* Register_CAST();

// Shape and layout. Shapes, multiples and axes come from constant tensors
// or the parameter block and are read at prepare; an output whose shape
// would depend on data known only at execute is refused there.
// RESHAPE, SQUEEZE, EXPAND_DIMS: any type, bytes copied.
TfLiteRegistration* Register_RESHAPE();
TfLiteRegistration* Register_SQUEEZE();
TfLiteRegistration* Register_EXPAND_DIMS();
// float32, int32, int64, int16, int8, bool and uint8 (requantized per input
// when its scale or zero point differs from the output's).
TfLiteRegistration* Register_CONCATENATION();
// float32, int32, int64, int16, uint8, int8 and bool; int32 or int64
// multiples.
TfLiteRegistration* Register_TILE();
// float32, int32, int64, int16, uint8, int8 and bool; 8-bit inputs share
// the output's quantization.
TfLiteRegistration* Register_PACK();
TfLiteRegistration* Register_UNPACK();

// Spatial blocks of a rank-3 or rank-4 tensor into the batch axis and back:
// inputs data, int32 block shape and int32 paddings (crops); float32,
// uint8, int8, int32 and int64; padding holds real 0.
TfLiteRegistration* Register_SPACE_TO_BATCH_ND();
TfLiteRegistration* Register_BATCH_TO_SPACE_ND();

// Slices of input 0 along TfLiteGatherParams' axis at int32 positions
// (input 1), each checked against the axis before anything is written:
// any element type with a size.
TfLiteRegistration* Register_GATHER();

// Slices of input 0 addressed by int32 index tuples (input 1, the last
// extent the tuple length), each entry checked against its dimension.
TfLiteRegistration* Register_GATHER_ND();

// The k largest values along the last axis (k: a constant one-element int32
// input 1) and their int32 indices, largest first; equal values keep the
// lower index first. float32, int32, int64, uint8, int8 and int16.
TfLiteRegistration* Register_TOPK_V2();

// One-hot encoding of int32 or int64 indices (input 0) along
// TfLiteOneHotParams' axis with a constant depth (input 1, int32) and the
// on and off values (inputs 2 and 3, of the output's type).
TfLiteRegistration* Register_ONE_HOT();

}  // namespace tflite::ops::builtin
