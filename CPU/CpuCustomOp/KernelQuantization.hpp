// Per-tensor affine quantization as the 8-bit kernels read it at prepare:
// the checks every such kernel makes, in one place, and the scale and zero
// point it keeps.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct TensorQuantization {
  float scale = 0.0f;
  int32_t zero_point = 0;
};

// One tensor to check: `name` is the prefix of the reported conditions
// ("input" gives "input->quantization.type" and "input_params != nullptr").
struct QuantizedOperand {
  const TfLiteTensor* tensor;
  const char* name;
  TensorQuantization* quantization;
};

// Every operand's quantization type must be kTfLiteAffineQuantization (all
// types first), then operand by operand its parameters must exist with at
// least one scale and one zero point; the first of each is kept. A failure
// is reported with the calling kernel's `file` and `line` and gives
// kTfLiteError.
TfLiteStatus ReadAffineQuantization(TfLiteContext* context, const char* file, int line,
                                    std::initializer_list<QuantizedOperand> operands);

// The operands of a quantized convolution, by their role.
struct ConvolutionOperands {
  const TfLiteTensor* input;
  const TfLiteTensor* filter;  // reported as `filterName` in failed checks
  const char* filterName;
  const TfLiteTensor* bias;  // may be null
  TfLiteTensor* output;
};

// Where a quantized convolution keeps its requantization: the per-tensor
// multiplier and shift, its activation's clamp in the output's type, and
// one multiplier and shift per output channel.
struct ConvolutionRequantization {
  int32_t* multiplier;
  int* shift;
  int32_t* activationMin;
  int32_t* activationMax;
  std::vector<int32_t>* perChannelMultiplier;
  std::vector<int32_t>* perChannelShift;
};

// The quantization prologue of the 2-D, depthwise and transposed
// convolutions at prepare: the filter's quantization must be affine with
// one scale or one per output channel (a failure reported with the calling
// kernel's `file` and `line`), then the per-channel arrays are sized to
// `channelsOut` and filled with the rest (PopulateConvolutionQuantizationParams).
TfLiteStatus PrepareConvolutionRequantization(TfLiteContext* context, const char* file, int line,
                                              const ConvolutionOperands& operands, TfLiteFusedActivation activation,
                                              int channelsOut, const ConvolutionRequantization& into);

// The rescale of an 8-bit product whose weights carry one scale per output
// channel: for each channel c its scale, and the multiplier (Q31) and shift
// (a left-shift exponent) of input scale × scale(c) ÷ output scale. Empty
// for weights of one scale (per tensor, or per axis with one scale
// throughout), which the product's one multiplier serves.
struct ChannelRescale {
  std::vector<float> scales;
  std::vector<int32_t> multipliers;
  std::vector<int32_t> shifts;

  bool empty() const { return multipliers.empty(); }
};

// Fills `into` for `weights`, whose output channels lie along `channelAxis`
// (`channels` of them). Per-axis weights must have one zero point
// throughout (the products take one), and scales that differ only along
// that axis; a failure is reported with the calling kernel's `file` and
// `line` and gives kTfLiteError.
TfLiteStatus PrepareChannelRescale(TfLiteContext* context, const char* file, int line, float inputScale,
                                   const TfLiteTensor* weights, float outputScale, int channelAxis, int channels,
                                   ChannelRescale& into);

// out[i] = clamp(zero point + round(values[i] / scale), 0, 255), the
// rounding half away from zero: the last step of the kernels that serve
// uint8 by computing in float.
void requantizeToUint8(const float* values, int64_t count, uint8_t* out, const TensorQuantization& quantization);

}  // namespace tflite::ops::custom
