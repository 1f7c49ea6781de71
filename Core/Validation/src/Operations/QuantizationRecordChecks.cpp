#include "Core/Validation/src/Operations/QuantizationRecordChecks.hpp"

#include <initializer_list>
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/RecordFields.hpp"

namespace ume::core {

namespace {

// When an op's arithmetic reads the records of its listed 8-bit operands.
enum class RecordUse {
  // Always: it computes in real values, or rescales, with each of them.
  Always,
  // Only where the listed records differ: operands that share one
  // quantization (none at all included) are moved as bytes, others are
  // rescaled into the output's.
  WhenDiffering,
  // Only where input 0 and output 0 differ in data type: one type is
  // copied as bytes, another converted through real values.
  WhenRetyped,
};

// A set of operand positions; kEvery stands for every one of its kind.
using Positions = uint32_t;
constexpr Positions kNone = 0;
constexpr Positions kEvery = ~Positions{0};

constexpr Positions at(std::initializer_list<uint32_t> positions) {
  Positions set = kNone;
  for (uint32_t p : positions) set |= Positions{1} << p;
  return set;
}

struct RecordRule {
  const char* opType;
  RecordUse use;
  Positions inputs;
  Positions outputs;
};

constexpr Positions kIn0 = at({0});
constexpr Positions kIn01 = at({0, 1});
constexpr Positions kIn012 = at({0, 1, 2});
constexpr Positions kOut0 = at({0});
constexpr RecordUse kAlways = RecordUse::Always;

// The op types whose kernels (or XNNPACK operators) read an 8-bit
// operand's scale or zero point, and which operands: the weighted
// products, activations, element-wise arithmetic and comparisons, the
// averaging pools, reductions and normalizations that rescale, and the
// conversions. Ops that only move bytes (reshapes, transposes, gathers,
// slices, padding with the zero byte, resampling, max and arg-max picks
// of one quantization) are absent.
constexpr RecordRule kRules[] = {
    // Weighted products: input, weights, bias and output.
    {"Conv2d", kAlways, kIn012, kOut0},
    {"Conv3d", kAlways, kIn012, kOut0},
    {"DepthWiseConv2d", kAlways, kIn012, kOut0},
    {"TransposeConv2d", kAlways, kIn012, kOut0},
    {"FullyConnected", kAlways, kIn012, kOut0},
    {"MatMul", kAlways, kIn012, kOut0},
    // Pools. The 2-D max pool's XNNPACK operator copies bytes between
    // equal records (none included); the max pool kernels rescale through
    // both records whatever they hold.
    {"PoolAvg2d", kAlways, kIn0, kOut0},
    {"PoolAvg3d", kAlways, kIn0, kOut0},
    {"PoolMax2d", RecordUse::WhenDiffering, kIn0, kOut0},
    {"PoolMax3d", kAlways, kIn0, kOut0},
    // Activations.
    {"Elu", kAlways, kIn0, kOut0},
    {"Gelu", kAlways, kIn0, kOut0},
    {"HardSwish", kAlways, kIn0, kOut0},
    {"Prelu", kAlways, kIn01, kOut0},
    {"Relu", kAlways, kIn0, kOut0},
    {"Relu6", kAlways, kIn0, kOut0},
    {"ReluMinMax", kAlways, kIn0, kOut0},
    {"Sigmoid", kAlways, kIn0, kOut0},
    {"Softmax", kAlways, kIn0, kOut0},
    {"Tanh", kAlways, kIn0, kOut0},
    // Element-wise arithmetic and comparison.
    {"ElementWiseAdd", kAlways, kIn01, kOut0},
    {"ElementWiseDivide", kAlways, kIn01, kOut0},
    {"ElementWiseMaximum", kAlways, kIn01, kOut0},
    {"ElementWiseMinimum", kAlways, kIn01, kOut0},
    {"ElementWiseMultiply", kAlways, kIn01, kOut0},
    {"ElementWisePower", kAlways, kIn01, kOut0},
    {"ElementWiseSquaredDifference", kAlways, kIn01, kOut0},
    {"ElementWiseSubtract", kAlways, kIn01, kOut0},
    // Equal always compares rescaled values; the ordering comparisons
    // compare stored values of one quantization as they stand.
    {"ElementWiseEqual", kAlways, kIn01, kNone},
    {"ElementWiseGreater", RecordUse::WhenDiffering, kIn01, kNone},
    {"ElementWiseGreaterEqual", RecordUse::WhenDiffering, kIn01, kNone},
    {"ElementWiseLess", RecordUse::WhenDiffering, kIn01, kNone},
    {"ElementWiseLessEqual", RecordUse::WhenDiffering, kIn01, kNone},
    {"ElementWiseNotEqual", RecordUse::WhenDiffering, kIn01, kNone},
    // Element-wise functions, computed in real values.
    {"ElementWiseAbs", kAlways, kIn0, kOut0},
    {"ElementWiseAtan", kAlways, kIn0, kOut0},
    {"ElementWiseCeil", kAlways, kIn0, kOut0},
    {"ElementWiseCos", kAlways, kIn0, kOut0},
    {"ElementWiseExp", kAlways, kIn0, kOut0},
    {"ElementWiseFloor", kAlways, kIn0, kOut0},
    {"ElementWiseLog", kAlways, kIn0, kOut0},
    {"ElementWiseNeg", kAlways, kIn0, kOut0},
    {"ElementWiseRound", kAlways, kIn0, kOut0},
    {"ElementWiseRsqrt", kAlways, kIn0, kOut0},
    {"ElementWiseSin", kAlways, kIn0, kOut0},
    {"ElementWiseSquareRoot", kAlways, kIn0, kOut0},
    // Reductions, sums and normalizations.
    {"CumulativeSum", kAlways, kIn0, kOut0},
    {"ReduceMax", RecordUse::WhenDiffering, kIn0, kOut0},
    {"ReduceMin", RecordUse::WhenDiffering, kIn0, kOut0},
    {"ReduceMean", kAlways, kIn0, kOut0},
    {"ReduceSum", kAlways, kIn0, kOut0},
    {"Batchnorm", kAlways, kIn012, kOut0},
    {"InstanceNorm", kAlways, kIn012, kOut0},
    {"LayerNorm", kAlways, kIn012, kOut0},
    {"L2Norm", kAlways, kIn0, kOut0},
    {"Lrn", kAlways, kIn0, kOut0},
    // Regions and detections: scores, boxes and outputs in real values.
    {"RoiAlign", kAlways, kIn01, kOut0},
    {"DetectionOutput", kAlways, kIn012, kOut0},
    // Joining and splitting, which rescale pieces of another quantization.
    {"Concat", RecordUse::WhenDiffering, kEvery, kOut0},
    {"Split", RecordUse::WhenDiffering, kIn0, kEvery},
    {"ScatterNd", RecordUse::WhenDiffering, at({0, 2}), kOut0},
    // Conversions.
    {"Dequantize", kAlways, kIn0, kNone},
    {"Convert", RecordUse::WhenRetyped, kIn0, kOut0},
};

// The kernels take the plain and the fixed-point 8-bit types alike.
bool isEightBit(const Ume_Tensor_t& tensor) {
  return isOneOf(tensorDataType(tensor),
                 {UME_DATATYPE_UINT_8, UME_DATATYPE_INT_8, UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_SFIXED_POINT_8});
}

// A record of one of the four encodings, stated (defined) or left to the
// implementation to generate. An undefined definition, or no encoding,
// leaves the kernels scale 0 and zero point 0.
bool hasQuantizationRecord(const Ume_Tensor_t& tensor) {
  if (!isTensorV1(tensor)) return false;
  const Ume_QuantizeParams_t& q = tensor.v1.quantizeParams;
  return isOneOf(fieldWord(q.encodingDefinition), {UME_DEFINITION_DEFINED, UME_DEFINITION_IMPL_GENERATED}) &&
         isOneOf(fieldWord(q.quantizationEncoding),
                 {UME_QUANTIZATION_ENCODING_SCALE_OFFSET, UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET,
                  UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET, UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET});
}

struct Operand {
  const char* kind;  // "Input" or "Output"
  uint32_t position;
  const Ume_Tensor_t* tensor;
};

// The listed 8-bit operands present in the config, inputs first.
std::vector<Operand> listedEightBitOperands(const Ume_OpConfig_t& config, const RecordRule& rule) {
  std::vector<Operand> operands;
  const auto collect = [&operands](const char* kind, Positions positions, const Ume_Tensor_t* tensors, uint32_t count) {
    for (uint32_t p = 0; p < count && tensors != nullptr; ++p) {
      const bool listed = positions == kEvery || (p < 32 && (positions >> p & 1u) != 0);
      if (listed && !isNullTensor(tensors[p]) && isEightBit(tensors[p])) operands.push_back({kind, p, &tensors[p]});
    }
  };
  collect("Input", rule.inputs, config.v1.inputTensors, config.v1.numOfInputs);
  collect("Output", rule.outputs, config.v1.outputTensors, config.v1.numOfOutputs);
  return operands;
}

bool readsRecords(const Ume_OpConfig_t& config, const RecordRule& rule, const std::vector<Operand>& operands) {
  switch (rule.use) {
    case RecordUse::Always: return true;
    case RecordUse::WhenDiffering:
      for (const Operand& operand : operands) {
        if (hasQuantizationRecord(*operand.tensor)) return true;
      }
      return false;  // none has one: moved as bytes
    case RecordUse::WhenRetyped: {
      const Ume_Tensor_t* input = inputAt(config, 0);
      const Ume_Tensor_t* output = outputAt(config, 0);
      return input != nullptr && output != nullptr && tensorDataType(*input) != tensorDataType(*output);
    }
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateQuantizationRecords(const Ume_OpConfig_t& config) {
  const RecordRule* rule = rowOfOpType(kRules, opTypeName(config));
  if (rule == nullptr || !isVersion1(config)) return kValidationPassed;
  const std::vector<Operand> operands = listedEightBitOperands(config, *rule);
  if (!readsRecords(config, *rule, operands)) return kValidationPassed;
  for (const Operand& operand : operands) {
    if (hasQuantizationRecord(*operand.tensor)) continue;
    logValidationMessage(kLevelError,
                         "%s %s: %s[%u] (tensor %u) is 8-bit without a quantization record, and the op's arithmetic "
                         "reads its scale and zero point.\n",
                         rule->opType, printable(opName(config)), operand.kind, operand.position,
                         tensorId(*operand.tensor));
    return kValidationFailed;
  }
  return kValidationPassed;
}

}  // namespace ume::core
