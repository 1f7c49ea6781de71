#include "Core/Validation/src/Operations/ScaleRatioChecks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "Core/Validation/src/Operations/CheckSteps.hpp"
#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/DataTypeNames.hpp"
#include "common/QuantizedRescale.hpp"

namespace ume::core {

namespace {

// How the op's kernel combines its operands' scales.
enum class Rescale {
  InputsOverOutputs,          // each fixed-point input's scale over each output's
  ProductOverOutput,          // in[0] × in[1] over out[0]
  InputAndProductOverOutput,  // in[0] over out[0], and in[0] × in[1] over out[0]
  QuotientOverOutput,         // in[0] over in[1] × out[0]
  AddSubtract,                // both inputs to twice the larger scale, the sum to out[0]
  HardSwish,                  // in[0] / 128 over out[0] and over 3 / 32768
};

struct RatioRow {
  const char* opType;
  Rescale form;
};

// Sorted by op type: the ops whose 8-bit kernels turn a ratio formed in
// single precision into a multiplier. The convolutions, FullyConnected,
// MatMul and the reductions form theirs in double; Concat, Split, the
// reductions' float paths and their 4-D uint8 mean saturate a ratio past
// the largest float by the side of the zero point. The 8-bit add and subtract hold every multiplier below 1.
constexpr RatioRow kRows[] = {
    {"ElementWiseAbs", Rescale::InputsOverOutputs},
    {"ElementWiseAdd", Rescale::AddSubtract},
    {"ElementWiseDivide", Rescale::QuotientOverOutput},
    {"ElementWiseMaximum", Rescale::InputsOverOutputs},
    {"ElementWiseMinimum", Rescale::InputsOverOutputs},
    {"ElementWiseMultiply", Rescale::ProductOverOutput},
    {"ElementWiseSubtract", Rescale::AddSubtract},
    {"HardSwish", Rescale::HardSwish},
    {"PoolAvg2d", Rescale::InputsOverOutputs},
    {"PoolMax2d", Rescale::InputsOverOutputs},
    {"Prelu", Rescale::InputAndProductOverOutput},
    {"Relu", Rescale::InputsOverOutputs},
    {"Relu1", Rescale::InputsOverOutputs},
    {"Relu6", Rescale::InputsOverOutputs},
    {"ReluMinMax", Rescale::InputsOverOutputs},
};

// ElementWiseNeuron runs the 8-bit kernel of the op type its operation
// names, so that op type's row applies. Sorted by code; the codes absent
// form no ratio in 8 bits (they work on dequantized floats or read a
// lookup table) or have no 8-bit kernel.
struct NeuronRow {
  uint32_t operation;
  const char* opType;
};

constexpr NeuronRow kNeuronRows[] = {
    {3, "HardSwish"},   // HARD_SWISH
    {4, "Relu"},        // RELU
    {5, "ReluMinMax"},  // RELU_MIN_MAX
};

// The op type whose row decides about the config. The op type's validator
// has run: an ElementWiseNeuron has its unsigned "operation" scalar.
const char* kernelOpType(const Ume_OpConfig_t& config) {
  const char* opType = opTypeName(config);
  if (opType == nullptr || std::strcmp(opType, "ElementWiseNeuron") != 0) return opType;
  const Ume_Param_t* operation = getParamByName(config, "operation", UME_PARAMTYPE_SCALAR);
  if (operation == nullptr) return nullptr;
  const uint32_t code = scalarAsUnsigned(*operation);
  for (const NeuronRow& row : kNeuronRows) {
    if (row.operation == code) return row.opType;
  }
  return nullptr;
}

bool isFixedPoint(const Ume_Tensor_t& tensor) { return isOneOf(tensorDataType(tensor), {SQ8, UQ8, SQ16, UQ16}); }

// The widest and narrowest scale of an operand's reading: the extremes
// of every ratio it takes part in. None for an operand without a fixed-
// point record (the other checks decide about those).
struct ScaleRange {
  float smallest;
  float largest;
};

std::optional<ScaleRange> scaleRange(const Ume_Tensor_t* tensor, RecordDefinitions definitions) {
  if (tensor == nullptr || !isFixedPoint(*tensor)) return std::nullopt;
  const OperandQuantization q = readQuantization(*tensor, definitions);
  if (q.count() == 0) return std::nullopt;
  ScaleRange range{q.scaleAt(0), q.scaleAt(0)};
  for (uint32_t i = 1; i < q.count(); ++i) {
    range.smallest = std::min(range.smallest, q.scaleAt(i));
    range.largest = std::max(range.largest, q.scaleAt(i));
  }
  // Scales that are not positive and finite are the value checks' to refuse.
  if (!(range.smallest > 0.0f) || !std::isfinite(range.largest)) return std::nullopt;
  return range;
}

bool refuse(const Ume_OpConfig_t& config, const char* what, double numerator, double denominator) {
  logValidationMessage(kLevelError, "%s cannot rescale %s: %g over %g overflows a float.\n", opTypeName(config), what,
                       numerator, denominator);
  return false;
}

bool checkInputsOverOutputs(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  for (uint32_t o = 0; o < config.v1.numOfOutputs; ++o) {
    const std::optional<ScaleRange> out = scaleRange(outputAt(config, o), definitions);
    if (!out) continue;
    for (uint32_t i = 0; i < config.v1.numOfInputs; ++i) {
      const std::optional<ScaleRange> in = scaleRange(inputAt(config, i), definitions);
      if (!in || std::isfinite(in->largest / out->smallest)) continue;
      const std::string what = "in[" + std::to_string(i) + "] into out[" + std::to_string(o) + "]";
      return refuse(config, what.c_str(), in->largest, out->smallest);
    }
  }
  return true;
}

// The product is formed in single precision first, then divided by the
// output's scale: in[0] alone over out[0] may overflow where the product
// does not (3e38 × 2e-38 over 0.5 is 12).
bool checkProductOverOutput(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  const std::optional<ScaleRange> in0 = scaleRange(inputAt(config, 0), definitions);
  const std::optional<ScaleRange> in1 = scaleRange(inputAt(config, 1), definitions);
  const std::optional<ScaleRange> out = scaleRange(outputAt(config, 0), definitions);
  if (!in0 || !in1 || !out) return true;
  const float product = in0->largest * in1->largest;
  if (std::isfinite(product) && std::isfinite(product / out->smallest)) return true;
  return refuse(config, "the product of in[0] and in[1] into out[0]", static_cast<double>(in0->largest) * in1->largest,
                out->smallest);
}

// Prelu rescales its positive values by in[0] over out[0] and its negative
// ones by alpha × in[0] over out[0].
bool checkInputAndProductOverOutput(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  const std::optional<ScaleRange> in0 = scaleRange(inputAt(config, 0), definitions);
  const std::optional<ScaleRange> out = scaleRange(outputAt(config, 0), definitions);
  if (in0 && out && !std::isfinite(in0->largest / out->smallest)) {
    return refuse(config, "in[0] into out[0]", in0->largest, out->smallest);
  }
  return checkProductOverOutput(config, definitions);
}

bool checkQuotientOverOutput(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  const std::optional<ScaleRange> in0 = scaleRange(inputAt(config, 0), definitions);
  const std::optional<ScaleRange> in1 = scaleRange(inputAt(config, 1), definitions);
  const std::optional<ScaleRange> out = scaleRange(outputAt(config, 0), definitions);
  if (!in0 || !in1 || !out) return true;
  const float denominator = in1->smallest * out->smallest;
  if (std::isfinite(in0->largest / denominator)) return true;
  return refuse(config, "in[0] over in[1] into out[0]", in0->largest,
                static_cast<double>(in1->smallest) * out->smallest);
}

// The 8-bit add and subtract bring both inputs to twice the larger input
// scale and the sum into the output scale, each with a fixed-point
// multiplier below 1: an output scale too small for the inputs' cannot be
// rescaled.
// Scales are read as the kernels' per-tensor parameters (an undefined
// quantization reads as scale 0, which cannot be rescaled).
bool checkAddSubtract(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const Ume_Tensor_t* in1 = inputAt(config, 1);
  const Ume_Tensor_t* out0 = outputAt(config, 0);
  if (in0 == nullptr || in1 == nullptr || out0 == nullptr || !isOneOf(tensorDataType(*out0), {UQ8, SQ8})) return true;
  const float scale0 = firstQuantizationScale(*in0);
  const float scale1 = firstQuantizationScale(*in1);
  const float outputScale = firstQuantizationScale(*out0);
  if (addSubMultipliers(scale0, scale1, outputScale, kEightBitAddSubLeftShift).representable()) return true;
  logValidationMessage(kLevelError, "Input scales %g and %g cannot be rescaled into output scale %g.\n",
                       static_cast<double>(scale0), static_cast<double>(scale1), static_cast<double>(outputScale));
  return false;
}

bool checkHardSwish(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  const std::optional<ScaleRange> in = scaleRange(inputAt(config, 0), definitions);
  const std::optional<ScaleRange> out = scaleRange(outputAt(config, 0), definitions);
  if (!in || !out || hardSwishMultipliers(in->largest, out->smallest).representable()) return true;
  logValidationMessage(kLevelError,
                       "%s cannot rescale input scale %g into output scale %g: input / 128 over the output must be "
                       "below 1, and over 3 / 32768 within a float.\n",
                       opTypeName(config), static_cast<double>(in->largest), static_cast<double>(out->smallest));
  return false;
}

}  // namespace

Ume_ErrorHandle_t validateScaleRatios(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  const RatioRow* row = rowOfOpType(kRows, kernelOpType(config));
  if (row == nullptr) return kValidationPassed;
  bool passed = true;
  switch (row->form) {
    case Rescale::InputsOverOutputs: passed = checkInputsOverOutputs(config, definitions); break;
    case Rescale::ProductOverOutput: passed = checkProductOverOutput(config, definitions); break;
    case Rescale::InputAndProductOverOutput: passed = checkInputAndProductOverOutput(config, definitions); break;
    case Rescale::QuotientOverOutput: passed = checkQuotientOverOutput(config, definitions); break;
    case Rescale::AddSubtract: passed = checkAddSubtract(config); break;
    case Rescale::HardSwish: passed = checkHardSwish(config, definitions); break;
  }
  return toStatus(passed);
}

}  // namespace ume::core
