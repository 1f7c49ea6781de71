/*
 * Turns the scales and zero points of two quantized inputs and their output into the integer
 * offsets, multipliers and shifts that the add and subtract kernels read from ArithmeticParams.
 */
#include "TfLiteCompat/ArithmeticOps.hpp"

#include "TfLiteCompat/QuantizationUtil.hpp"
#include "common/QuantizedRescale.hpp"

namespace tflite {

bool PrepareAddSubMultipliers(const TfLiteTensor* input1, const TfLiteTensor* input2, const TfLiteTensor* output,
                              int leftShift, ArithmeticParams* params) {
  params->left_shift = leftShift;
  // Input offsets are negated zero points added to each raw value, while the output offset is the
  // zero point itself, added back after rescaling.
  params->input1_offset = -input1->params.zero_point;
  params->input2_offset = -input2->params.zero_point;
  params->output_offset = output->params.zero_point;
  const ume::AddSubMultipliers real =
      ume::addSubMultipliers(input1->params.scale, input2->params.scale, output->params.scale, leftShift);
  // On false the offsets and left shift are already written but the multipliers keep their old
  // values.
  if (!real.representable()) return false;
  QuantizeMultiplierSmallerThanOneExp(real.input1, &params->input1_multiplier, &params->input1_shift);
  QuantizeMultiplierSmallerThanOneExp(real.input2, &params->input2_multiplier, &params->input2_shift);
  QuantizeMultiplierSmallerThanOneExp(real.output, &params->output_multiplier, &params->output_shift);
  return true;
}

}  // namespace tflite
