#include "Core/Validation/src/Operations/LstmValidator.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

constexpr uint32_t kMandatoryInputs = 10;
constexpr uint32_t kMaxInputs = 25;
constexpr uint32_t kMandatoryOutputs = 3;
constexpr uint32_t kMaxOutputs = 8;
constexpr uint32_t kTimeMajorInput = 24;

// The four sizes every operand is checked against.
enum Size : uint8_t { kNoSize, kInputSize, kBatchSize, kNumUnits, kOutputSize };

const char* sizeName(Size size) {
  switch (size) {
    case kInputSize: return "input_size";
    case kBatchSize: return "batch_size";
    case kNumUnits: return "num_units";
    case kOutputSize: return "output_size";
    default: return "";
  }
}

struct Sizes {
  uint32_t value[5] = {};
  uint32_t operator[](Size size) const { return value[size]; }
};

constexpr int8_t kNone = -1;

// How one operand after in[0] and out[0] is checked: its rank, then the
// sizes its first two dimensions must have, then a same-shape step against
// another operand of the same side (A named first); finally the size it
// defines from one of its dimensions.
struct OperandRule {
  uint32_t rank;
  Size dim0;
  Size dim1;
  int8_t sameShapeA;
  int8_t sameShapeB;
  Size defines;
  uint8_t definingDim;
};

constexpr OperandRule vectorLike(int8_t reference, int8_t self) {
  return {1, kNoSize, kNoSize, reference, self, kNoSize, 0};
}
constexpr OperandRule matrixLike(int8_t a, int8_t b) { return {2, kNoSize, kNoSize, a, b, kNoSize, 0}; }
constexpr OperandRule sized(uint32_t rank, Size dim0, Size dim1) {
  return {rank, dim0, dim1, kNone, kNone, kNoSize, 0};
}

// Inputs 1 to 23; in[0] and in[24] have rules of their own.
constexpr OperandRule kInputRules[] = {
    {},                                                    // in[0]
    {2, kNoSize, kInputSize, kNone, kNone, kNumUnits, 0},  // input-to-gate weights
    matrixLike(1, 2),
    matrixLike(2, 3),
    {2, kNumUnits, kNoSize, kNone, kNone, kOutputSize, 1},  // recurrent weights
    matrixLike(4, 5),
    matrixLike(5, 6),
    sized(1, kNumUnits, kNoSize),  // gate biases
    vectorLike(7, 8),
    vectorLike(8, 9),
    sized(2, kBatchSize, kOutputSize),  // initial output state
    sized(2, kBatchSize, kNumUnits),    // initial cell state
    vectorLike(7, 12),
    vectorLike(7, 13),
    vectorLike(7, 14),
    vectorLike(7, 15),
    matrixLike(3, 16),
    matrixLike(17, 6),
    vectorLike(7, 18),
    vectorLike(7, 19),
    vectorLike(7, 20),
    vectorLike(7, 21),
    sized(2, kOutputSize, kNumUnits),  // projection weights
    sized(1, kOutputSize, kNoSize),    // projection bias
};

// Outputs 1 to 7; out[0] has a rule of its own.
constexpr OperandRule kOutputRules[] = {
    {},
    sized(2, kBatchSize, kNumUnits),
    sized(2, kBatchSize, kOutputSize),
    matrixLike(1, 3),
    matrixLike(1, 4),
    matrixLike(1, 5),
    matrixLike(2, 6),
    matrixLike(2, 7),
};

bool checkSize(const char* side, uint32_t position, const std::vector<uint32_t>& dims, uint32_t index, Size size,
               const Sizes& sizes) {
  if (size == kNoSize || dims[index] == sizes[size]) return true;
  logValidationMessage(kLevelError, "%s[%u] has incorrect dimension at index %u. %u != %s (%u).\n", side, position,
                       index, dims[index], sizeName(size), sizes[size]);
  return false;
}

// The rank step and the rules of one checked operand.
bool checkOperand(const Ume_OpConfig_t& config, const Ume_Tensor_t& tensor, uint32_t position, const OperandRule& rule,
                  bool isInput, Sizes* sizes) {
  if (!checkRank(tensor, {rule.rank})) return false;
  const std::vector<uint32_t> dims = tensorDimensions(tensor);
  const char* side = isInput ? "Input" : "Output";
  if (!checkSize(side, position, dims, 0, rule.dim0, *sizes)) return false;
  if (rule.rank > 1 && !checkSize(side, position, dims, 1, rule.dim1, *sizes)) return false;
  if (rule.sameShapeA != kNone) {
    const auto operandAt = isInput ? inputAt : outputAt;
    const Ume_Tensor_t* a = operandAt(config, static_cast<uint32_t>(rule.sameShapeA));
    const Ume_Tensor_t* b = operandAt(config, static_cast<uint32_t>(rule.sameShapeB));
    if (!checkSameShape(*a, *b)) return false;
  }
  if (rule.defines != kNoSize) sizes->value[rule.defines] = dims[rule.definingDim];
  return true;
}

// The ten optional scalar params, in the order they are checked.
enum class ParamRole : uint8_t { kPlain, kDirection, kTimeMajor };
struct LstmParam {
  const char* name;
  bool typed;  // "hidden_state_offset" takes any data type
  uint32_t dataType;
  ParamRole role;
};
constexpr LstmParam kParams[] = {
    {"direction", true, U32, ParamRole::kDirection},         {"cell_clip_threshold", true, F32, ParamRole::kPlain},
    {"output_clip_threshold", true, F32, ParamRole::kPlain}, {"input_gate_qscale", true, F32, ParamRole::kPlain},
    {"forget_gate_qscale", true, F32, ParamRole::kPlain},    {"cell_gate_qscale", true, F32, ParamRole::kPlain},
    {"output_gate_qscale", true, F32, ParamRole::kPlain},    {"hidden_state_offset", false, 0, ParamRole::kPlain},
    {"hidden_state_qscale", true, F32, ParamRole::kPlain},   {"time_major", true, B8, ParamRole::kTimeMajor},
};

// Params phase; sets time-major (true unless "time_major" says false).
bool checkParams(const Ume_OpConfig_t& config, bool* timeMajor) {
  beginPhase(kKindParam);
  if (!checkCount(config, Rule::between(0, 10))) return false;
  uint32_t found = 0;
  *timeMajor = true;
  for (const LstmParam& spec : kParams) {
    const Ume_Param_t* param = getParamByName(config, spec.name, UME_PARAMTYPE_SCALAR);
    if (param == nullptr) continue;
    nextOperand(*param);
    if (!checkParamIsScalar(*param) || (spec.typed && !checkDatatype(*param, {spec.dataType}))) return false;
    if (spec.role == ParamRole::kDirection && !checkValue(scalarAsUnsigned(*param), {0, 1})) return false;
    if (spec.role == ParamRole::kTimeMajor) *timeMajor = scalarAsBool(*param);
    ++found;
  }
  return checkFoundParams(config, found);
}

bool checkSequenceInput(const Ume_OpConfig_t& config, bool timeMajor, Sizes* sizes) {
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr || !checkRank(*in0, {2, 3})) return false;
  const std::vector<uint32_t> dims = tensorDimensions(*in0);
  sizes->value[kInputSize] = dims.back();
  sizes->value[kBatchSize] = dims.size() == 3 && timeMajor ? dims[1] : dims[0];
  return true;
}

// out[0] follows in[0]'s rank: a sequence output repeats in[0]'s first two
// dimensions, a single step is [batch_size, output_size].
bool checkSequenceOutput(const Ume_OpConfig_t& config, const Sizes& sizes) {
  const Ume_Tensor_t* out0 = nextOutput(config, 0);
  if (out0 == nullptr) return false;
  const std::vector<uint32_t> in = tensorDimensions(*inputAt(config, 0));
  const bool sequence = in.size() == 3;
  // A sequence input needs a sequence output: out[0] must have the
  // dimension 2 that the rule compares.
  if (!checkRank(*out0, sequence ? Rule{3} : Rule{2, 3})) return false;
  const std::vector<uint32_t> out = tensorDimensions(*out0);
  if (!sequence) {
    return checkSize("Output", 0, out, 0, kBatchSize, sizes) && checkSize("Output", 0, out, 1, kOutputSize, sizes);
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (out[i] != in[i]) {
      logValidationMessage(kLevelError, "Dimension at index %u is not the same between in[0] and out[0]. %u != %u.\n",
                           i, in[i], out[i]);
      return false;
    }
  }
  return checkSize("Output", 0, out, 2, kOutputSize, sizes);
}

// A tensor at `position` is checked when it is mandatory, or when it is an
// optional one that is present.
bool isChecked(const Ume_Tensor_t* (*optionalAt)(const Ume_OpConfig_t&, uint32_t), const Ume_OpConfig_t& config,
               uint32_t position, uint32_t mandatoryCount) {
  return position < mandatoryCount || optionalAt(config, position) != nullptr;
}

}  // namespace

Ume_ErrorHandle_t validateLstm(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Lstm")) return kValidationFailed;

  bool timeMajor = true;
  if (!checkParams(config, &timeMajor)) return kValidationFailed;

  beginPhase(kKindInput);
  if (!checkCount(config, Rule::between(kMandatoryInputs, kMaxInputs))) return kValidationFailed;
  Sizes sizes;
  if (!checkSequenceInput(config, timeMajor, &sizes)) return kValidationFailed;
  for (uint32_t position = 1; position < kMaxInputs; ++position) {
    if (!isChecked(optionalInputAt, config, position, kMandatoryInputs)) continue;
    const Ume_Tensor_t* input = nextInput(config, position);
    if (input == nullptr) return kValidationFailed;
    if (position == kTimeMajorInput) {
      if (!checkRank(*input, {0}) || !checkDatatype(*input, {B8})) return kValidationFailed;
      continue;
    }
    if (!checkOperand(config, *input, position, kInputRules[position], true, &sizes)) return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, Rule::between(kMandatoryOutputs, kMaxOutputs))) return kValidationFailed;
  if (!checkSequenceOutput(config, sizes)) return kValidationFailed;
  for (uint32_t position = 1; position < kMaxOutputs; ++position) {
    if (!isChecked(optionalOutputAt, config, position, kMandatoryOutputs)) continue;
    const Ume_Tensor_t* output = nextOutput(config, position);
    if (output == nullptr || !checkOperand(config, *output, position, kOutputRules[position], false, &sizes)) {
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

ValidatorTable lstmValidators() {
  static const ValidatorEntry kEntries[] = {
      {"Lstm", validateLstm},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core
