#include "Core/Validation/src/Operations/QuantizationRecordChecks.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Core/Validation/src/Operations/MovedAxes.hpp"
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
  // Never: the op moves (or interpolates) stored values as they stand, so
  // its listed operands must map stored values to real ones alike, pairs
  // along an axis compared where the op moves that axis.
  MovesCodes,
  // Never: the op compares stored values along its "axis" and returns the
  // index of the extreme one, so a listed operand's pairs must not differ
  // along that axis.
  PicksAlongAxis,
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
  // Listed inputs whose arithmetic takes one pair per index of an axis;
  // every other listed operand is read with one scale and zero point.
  Positions perAxisInputs = kNone;
  // Whether the op reads the bit width of its listed operands' records.
  bool readsBitWidth = false;
  // A scalar param whose non-zero value has the op combine the stored
  // values arithmetically, reading the records whatever they hold (where
  // any operand has one).
  const char* combiningParam = nullptr;
};

constexpr Positions kIn0 = at({0});
constexpr Positions kIn01 = at({0, 1});
constexpr Positions kIn012 = at({0, 1, 2});
constexpr Positions kOut0 = at({0});
constexpr Positions kIn1 = at({1});
constexpr RecordUse kAlways = RecordUse::Always;
constexpr RecordUse kMoves = RecordUse::MovesCodes;

// The op types whose kernels (or XNNPACK operators) read an 8-bit
// operand's scale or zero point, and which operands: the weighted
// products, activations, element-wise arithmetic and comparisons, the
// averaging pools, reductions and normalizations that rescale, and the
// conversions; then the ops that move stored values between operands that
// must share one quantization, and the picks of an extreme index. Ops
// absent here read no record: their 8-bit kernels compute on stored values
// as plain numbers (Cast, FloorDiv), take bool or float data only, or have
// a conversion of their own (Quantize).
constexpr RecordRule kRules[] = {
    // Weighted products: input, weights, bias and output. The weights may
    // hold one pair per output channel (MatMul: per column).
    {"Conv2d", kAlways, kIn012, kOut0, kIn1},
    {"Conv3d", kAlways, kIn012, kOut0, kIn1},
    {"DepthWiseConv2d", kAlways, kIn012, kOut0, kIn1},
    {"TransposeConv2d", kAlways, kIn012, kOut0, kIn1},
    {"FullyConnected", kAlways, kIn012, kOut0, kIn1},
    {"MatMul", kAlways, kIn012, kOut0, kIn1},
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
    // A scatter that adds or multiplies combines its values with one pair.
    {"ScatterNd", RecordUse::WhenDiffering, at({0, 2}), kOut0, kNone, false, "reduction"},
    // Conversions, which also read the bit width. Dequantize takes one
    // pair per index of an axis.
    {"Dequantize", kAlways, kIn0, kNone, kIn0, true},
    {"Convert", RecordUse::WhenRetyped, kIn0, kOut0, kNone, true},
    // Moving stored values: copies, rearrangements, gathers, slices,
    // padding, resampling and picks of codes.
    {"BatchToSpace", kMoves, kIn0, kOut0},
    {"ChannelShuffle", kMoves, kIn0, kOut0},
    {"DepthToSpace", kMoves, kIn0, kOut0},
    {"ExpandDims", kMoves, kIn0, kOut0},
    {"Gather", kMoves, kIn0, kOut0},
    {"GatherNd", kMoves, kIn0, kOut0},
    {"Pack", kMoves, kEvery, kOut0},
    {"Pad", kMoves, kIn0, kOut0},
    {"Reshape", kMoves, kIn0, kOut0},
    {"Resize", kMoves, kIn0, kOut0},
    {"ResizeBilinear", kMoves, kIn0, kOut0},
    {"ResizeNearestNeighbor", kMoves, kIn0, kOut0},
    {"SpaceToBatch", kMoves, kIn0, kOut0},
    {"SpaceToDepth", kMoves, kIn0, kOut0},
    {"Squeeze", kMoves, kIn0, kOut0},
    {"StridedSlice", kMoves, kIn0, kOut0},
    {"Tile", kMoves, kIn0, kOut0},
    {"TopK", kMoves, kIn0, kOut0},
    {"Transpose", kMoves, kIn0, kOut0},
    {"UnPack", kMoves, kIn0, kEvery},
    // Selecting and reordering: the chosen x or y, the picked channels.
    {"ElementWiseSelect", kMoves, at({1, 2}), kOut0},
    {"ArgbToRgb", kMoves, kIn0, kOut0},
    // Indices of the extreme stored value along an axis.
    {"Argmax", RecordUse::PicksAlongAxis, kIn0, kNone},
    {"Argmin", RecordUse::PicksAlongAxis, kIn0, kNone},
};

// The kernels take the plain and the fixed-point 8-bit types alike.
bool isEightBit(const Ume_Tensor_t& tensor) {
  return isOneOf(tensorDataType(tensor),
                 {UME_DATATYPE_UINT_8, UME_DATATYPE_INT_8, UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_SFIXED_POINT_8});
}

struct Operand {
  const char* kind;  // "Input" or "Output"
  bool isInput;
  uint32_t position;
  const Ume_Tensor_t* tensor;
  OperandQuantization reading;  // as the backend applies the record
};

// The listed 8-bit operands present in the config, inputs first.
std::vector<Operand> listedEightBitOperands(const Ume_OpConfig_t& config, const RecordRule& rule,
                                            RecordDefinitions definitions) {
  std::vector<Operand> operands;
  const auto collect = [&](bool inputs, Positions positions, const Ume_Tensor_t* tensors, uint32_t count) {
    for (uint32_t p = 0; p < count && tensors != nullptr; ++p) {
      const bool listed = positions == kEvery || (p < 32 && (positions >> p & 1u) != 0);
      if (listed && !isNullTensor(tensors[p]) && isEightBit(tensors[p])) {
        operands.push_back(
            {inputs ? "Input" : "Output", inputs, p, &tensors[p], readQuantization(tensors[p], definitions)});
      }
    }
  };
  collect(true, rule.inputs, config.v1.inputTensors, config.v1.numOfInputs);
  collect(false, rule.outputs, config.v1.outputTensors, config.v1.numOfOutputs);
  return operands;
}

bool allMapValuesAlike(const std::vector<Operand>& operands) {
  for (const Operand& operand : operands) {
    if (!sameValueMapping(operand.reading, operands.front().reading)) return false;
  }
  return true;
}

bool readsRecords(const Ume_OpConfig_t& config, const RecordRule& rule, const std::vector<Operand>& operands) {
  switch (rule.use) {
    case RecordUse::Always: return true;
    case RecordUse::WhenDiffering:
      if (rule.combiningParam != nullptr) {
        const Ume_Param_t* combining = getParamByName(config, rule.combiningParam, UME_PARAMTYPE_SCALAR);
        const bool anyRecord = std::any_of(operands.begin(), operands.end(),
                                           [](const Operand& operand) { return !operand.reading.isNone(); });
        // Without any record the values are plain integers.
        if (combining != nullptr && scalarAsUnsigned(*combining) != 0 && anyRecord) return true;
      }
      return !allMapValuesAlike(operands);  // else moved as bytes
    case RecordUse::WhenRetyped: {
      const Ume_Tensor_t* input = inputAt(config, 0);
      const Ume_Tensor_t* output = outputAt(config, 0);
      return input != nullptr && output != nullptr && tensorDataType(*input) != tensorDataType(*output);
    }
    case RecordUse::MovesCodes:
    case RecordUse::PicksAlongAxis: return false;
  }
  return true;
}

bool readPerAxis(const RecordRule& rule, const Operand& operand) {
  return operand.isInput && operand.position < 32 && (rule.perAxisInputs >> operand.position & 1u) != 0;
}

// "scale 0.04, offset -50", or the per-axis values' axis and count.
std::string describeReading(const OperandQuantization& q) {
  char text[96];
  if (q.isPerAxis()) {
    snprintf(text, sizeof text, "%u scale-offset pairs along axis %d", q.count(), q.axis);
  } else {
    snprintf(text, sizeof text, "scale %g, offset %d", static_cast<double>(q.scale), q.offset);
  }
  return text;
}

Ume_ErrorHandle_t refuse(const RecordRule& rule, const Ume_OpConfig_t& config, const Operand& operand,
                         const std::string& what) {
  logValidationMessage(kLevelError, "%s %s: %s[%u] (tensor %u) %s.\n", rule.opType, printable(opName(config)),
                       operand.kind, operand.position, tensorId(*operand.tensor), what.c_str());
  return kValidationFailed;
}

// Every operand without a record as the backend reads it, or whose record
// holds pairs along an axis where the arithmetic reads one pair.
Ume_ErrorHandle_t checkReadRecords(const Ume_OpConfig_t& config, const RecordRule& rule,
                                   const std::vector<Operand>& operands, RecordDefinitions definitions) {
  for (const Operand& operand : operands) {
    if (!operand.reading.isNone()) continue;
    const bool generated = definitions == RecordDefinitions::DefinedOnly &&
                           !readQuantization(*operand.tensor, RecordDefinitions::DefinedOrGenerated).isNone();
    return refuse(rule, config, operand,
                  generated ? "is 8-bit with a quantization record whose values are left to the implementation, "
                              "which this backend does not generate, and the op's arithmetic reads its scale and "
                              "zero point"
                            : "is 8-bit without a quantization record, and the op's arithmetic reads its scale and "
                              "zero point");
  }
  for (const Operand& operand : operands) {
    if (!operand.reading.isPerAxis() || readPerAxis(rule, operand)) continue;
    return refuse(rule, config, operand,
                  "holds " + describeReading(operand.reading) +
                      " that differ, and the op's arithmetic reads one scale and zero point for it");
  }
  return kValidationPassed;
}

// The reading, and the axis its pairs are moved to where that is another.
std::string describeMoved(const OperandQuantization& reading, const OperandQuantization& moved) {
  std::string text = describeReading(reading);
  if (reading.isPerAxis() && moved.axis != reading.axis) text += ", moved to axis " + std::to_string(moved.axis);
  return text;
}

// Moved stored values keep their meaning only between records that map
// them alike, pairs along an axis taken where the op moves that axis to;
// an operand without a record takes the values as they are.
Ume_ErrorHandle_t checkMovedCodes(const Ume_OpConfig_t& config, const RecordRule& rule,
                                  const std::vector<Operand>& operands) {
  const Operand* first = nullptr;
  OperandQuantization firstMoved;
  for (const Operand& operand : operands) {
    if (operand.reading.isNone()) continue;
    OperandQuantization moved = operand.reading;
    if (moved.isPerAxis()) {
      const std::optional<int32_t> landed = movedAxis(config, operand.isInput, operand.position, moved.axis);
      if (!landed) {
        return refuse(rule, config, operand,
                      "holds " + describeReading(operand.reading) +
                          " that differ, and the op moves stored values across that axis without rescaling them");
      }
      moved.axis = *landed;
    }
    if (first == nullptr) {
      first = &operand;
      firstMoved = std::move(moved);
    } else if (!sameValueMapping(firstMoved, moved)) {
      return refuse(rule, config, operand,
                    "is quantized with " + describeMoved(operand.reading, moved) + " and " + first->kind + "[" +
                        std::to_string(first->position) + "] with " + describeMoved(first->reading, firstMoved) +
                        ", and the op moves stored values without rescaling them");
    }
  }
  return kValidationPassed;
}

// The extreme stored value along the axis is the extreme real one only
// where one pair maps every value along it.
Ume_ErrorHandle_t checkPickedAxis(const Ume_OpConfig_t& config, const RecordRule& rule,
                                  const std::vector<Operand>& operands) {
  const Ume_Param_t* axis = getParamByName(config, "axis", UME_PARAMTYPE_SCALAR);
  for (const Operand& operand : operands) {
    if (!operand.reading.isPerAxis()) continue;
    if (axis != nullptr && static_cast<uint32_t>(operand.reading.axis) != scalarAsUnsigned(*axis)) continue;
    return refuse(rule, config, operand,
                  "holds " + describeReading(operand.reading) +
                      " that differ, and the op compares stored values along that axis");
  }
  return kValidationPassed;
}

// The widths the conversions compute on 8-bit data: 0 and 8 the full
// range, 4 the low nibble's.
Ume_ErrorHandle_t checkBitWidths(const Ume_OpConfig_t& config, const RecordRule& rule,
                                 const std::vector<Operand>& operands) {
  for (const Operand& operand : operands) {
    const uint32_t width = operand.reading.bitwidth;
    if (width == 0 || width == 4 || width == 8) continue;
    return refuse(rule, config, operand,
                  "is 8-bit with bit width " + std::to_string(width) + ", and the op computes bit widths 4 and 8 only");
  }
  return kValidationPassed;
}

}  // namespace

Ume_ErrorHandle_t validateQuantizationRecords(const Ume_OpConfig_t& config, RecordDefinitions definitions) {
  const RecordRule* rule = rowOfOpType(kRules, opTypeName(config));
  if (rule == nullptr || !isVersion1(config)) return kValidationPassed;
  const std::vector<Operand> operands = listedEightBitOperands(config, *rule, definitions);
  if (rule->readsBitWidth && checkBitWidths(config, *rule, operands) != kValidationPassed) return kValidationFailed;
  if (rule->use == RecordUse::MovesCodes) return checkMovedCodes(config, *rule, operands);
  if (rule->use == RecordUse::PicksAlongAxis) return checkPickedAxis(config, *rule, operands);
  if (!readsRecords(config, *rule, operands)) return kValidationPassed;
  return checkReadRecords(config, *rule, operands, definitions);
}

}  // namespace ume::core
