// The own two- and three-input element-wise kernels: arithmetic with a
// fused activation (add, subtract, multiply, divide, floor division),
// squared difference, maximum and minimum, power, remainders, equality,
// exclusive or, and selection. Their node classes bind the records and own
// the parameter blocks.
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// Parameter blocks (builtin data). `activation` is a TfLiteFusedActivation
// code: 0 none, 1 relu, 2 relu -1..1, 3 relu6; other codes clamp nothing.
struct AddParams {
  int32_t activation;
  bool pot_scale_int16;  // int16 additions whose scales are powers of two
};

struct MulParams {
  int32_t activation;
};

struct DivParams {
  int32_t activation;
};

TfLiteRegistration* Register_ADD();
TfLiteRegistration* Register_MUL();
TfLiteRegistration* Register_DIV();
TfLiteRegistration* Register_FLOOR_DIV();
TfLiteRegistration* Register_MAXIMUM();
TfLiteRegistration* Register_MINIMUM();
TfLiteRegistration* Register_POW();
TfLiteRegistration* Register_MOD();
TfLiteRegistration* Register_FMOD();
TfLiteRegistration* Register_EQUAL();
TfLiteRegistration* Register_ELEMENTWISE_XOR();
// Condition, x, y: equal shapes or a low-rank condition ...
TfLiteRegistration* Register_SELECT();
// ... or any three shapes that broadcast together.
TfLiteRegistration* Register_SELECT_BROADCAST();

}  // namespace tflite::ops::custom

// Built-in kernels with TensorFlow Lite's semantics, built beside the own
// kernels so that their loops run on the selected variant's element-wise
// loops (the compatibility layer sits below the variant tables).
namespace tflite::ops::builtin {

// Input1 - input2 with a TfLiteSubParams activation: float32, int32, int64
// and uint8 / int8.
TfLiteRegistration* Register_SUB();
// (input1 - input2)^2: float32 and uint8.
TfLiteRegistration* Register_SQUARED_DIFFERENCE();

}  // namespace tflite::ops::builtin
