#include "TfLiteCompat/ArithmeticOps.hpp"

#include "TfLiteCompat/QuantizationUtil.hpp"

namespace tflite {

namespace {

bool strictlyBetweenZeroAndOne(double value) { return value > 0.0 && value < 1.0; }

}  // namespace

bool PrepareAddSubMultipliers(const TfLiteTensor* input1, const TfLiteTensor* input2, const TfLiteTensor* output,
                              int leftShift, ArithmeticParams* params) {
  params->left_shift = leftShift;
  params->input1_offset = -input1->params.zero_point;
  params->input2_offset = -input2->params.zero_point;
  params->output_offset = output->params.zero_point;
  // Twice the larger scale in single precision, then widened.
  const double twiceMax = static_cast<double>(2 * std::max(input1->params.scale, input2->params.scale));
  const double real1 = input1->params.scale / twiceMax;
  const double real2 = input2->params.scale / twiceMax;
  const double realOut = twiceMax / static_cast<double>(static_cast<float>(1 << leftShift) * output->params.scale);
  if (!strictlyBetweenZeroAndOne(real1) || !strictlyBetweenZeroAndOne(real2) || !strictlyBetweenZeroAndOne(realOut)) {
    return false;
  }
  QuantizeMultiplierSmallerThanOneExp(real1, &params->input1_multiplier, &params->input1_shift);
  QuantizeMultiplierSmallerThanOneExp(real2, &params->input2_multiplier, &params->input2_shift);
  QuantizeMultiplierSmallerThanOneExp(realOut, &params->output_multiplier, &params->output_shift);
  return true;
}

}  // namespace tflite
