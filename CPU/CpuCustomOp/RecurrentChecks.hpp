// Operand checks and the scratch tensor shared by the lstm and gru kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// One expected dimension and the name the message gives it ("n_cell").
struct Extent {
  int value;
  const char* name;
};

// A float32 tensor of rank dims.size() with exactly those dimensions.
// Reports "<file>:<line> <name>->dims->size != <rank>", "... <name>->dims->data[i] != <extent name>" or
// "... <name>->type != kTfLiteFloat32" in the usual check forms.
TfLiteStatus checkFloatTensor(TfLiteContext* context, const char* file, int line, const TfLiteTensor* tensor,
                              const char* name, std::initializer_list<Extent> dims);

// Adds the kernel's one temporary to the context at init: its index, or -1
// when the context could not add it (prepare then refuses).
int32_t addScratchTensor(TfLiteContext* context);

// Makes the kernel's one temporary, at `index` of the context, a float32
// [floats] buffer (kTfLiteArenaRw: sized here, kept across invokes).
TfLiteStatus prepareScratch(TfLiteContext* context, TfLiteNode* node, int index, size_t floats);

}  // namespace tflite::ops::custom

// checkFloatTensor with the caller's file, line and the tensor's own name.
#define RECURRENT_ENSURE_FLOAT_TENSOR(context, tensor, ...)                                                         \
  TF_LITE_ENSURE_STATUS(::tflite::ops::custom::checkFloatTensor((context), TF_LITE_SOURCE_FILE, __LINE__, (tensor), \
                                                                #tensor, {__VA_ARGS__}))
