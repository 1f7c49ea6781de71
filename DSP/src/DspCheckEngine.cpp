// The one engine behind every DSP op check: the phases Input, Param and
// Output in that order, the first failing test ending the check.
#include <cstring>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "DSP/src/DspCheckRow.hpp"
#include "DSP/src/DspLog.hpp"
#include "common/SaturatingCast.hpp"
#include "common/ScalarWord.hpp"

namespace ume::dsp::checks {

namespace {

// The two answers of every check: each refusal, whatever rule failed, gives the same
// validation-failure code, and the log line is the only sign of which rule it was.
constexpr Ume_ErrorHandle_t kAccepted = UME_SUCCESS;
constexpr Ume_ErrorHandle_t kRefused = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;

// Logs a param whose kind is not the one the rule wants and returns false, so a caller can return
// it directly; `expected` is only the word printed.
bool refuseParamKind(const Ume_Param_t& param, const char* expected) {
  UME_DSP_LOGE("Param %s expected to be %s but is of type 0x%x.\n\n", core::printable(param.name), expected,
               static_cast<unsigned>(param.paramType));
  return false;
}

bool refuseNullParam(const Ume_Param_t& param) {
  UME_DSP_LOGE("Param %s is a tensor of type NULL.\n\n", core::printable(param.name));
  return false;
}

// Either accessor may give null for a position the config does not have, and slotsPass skips
// those.
const Ume_Tensor_t* slotTensor(const Ume_OpConfig_t& config, Side side, uint32_t position) {
  return side == Side::Input ? core::inputAt(config, position) : core::outputAt(config, position);
}

// Tests run in a fixed order and the first failure returns: data type, then sameness with the
// named input, then rank, then the hook. An absent source input skips the sameness test. Example:
// with sameTypeAs(0), in[0] UQ8 and this tensor SQ8, the check ends in refuseDataType with SQ8's
// code.
bool slotPasses(CheckRun& run, const SlotRule& rule, const Ume_Tensor_t& tensor) {
  const uint32_t dataType = core::tensorDataType(tensor);
  if (!rule.codes.admits(dataType)) return run.refuseDataType(dataType);
  if (rule.sameTypeAsInput != kNoInput) {
    const Ume_Tensor_t* source = core::inputAt(run.config(), static_cast<uint32_t>(rule.sameTypeAsInput));
    if (source != nullptr && core::tensorDataType(*source) != dataType) return run.refuseDataType(dataType);
  }
  const uint32_t rank = core::tensorRank(tensor);
  if (!rule.rank.admits(rank)) return run.refuseRank(rank);
  return rule.hook == nullptr || rule.hook(run, tensor);
}

// The slots of one phase, rule by rule; a position the config does not
// have, or whose tensor is NULL-typed, is skipped and not counted.
bool slotsPass(CheckRun& run, const DspCheckRow& row, Side side) {
  const Ume_OpConfig_t& config = run.config();
  const bool isInput = side == Side::Input;
  const size_t rules = isInput ? row.inputRuleCount() : row.outputRuleCount();
  const uint32_t count = isInput ? core::numInputs(config) : core::numOutputs(config);
  int32_t examined = 0;
  for (size_t r = 0; r < rules; ++r) {
    const SlotRule& rule = isInput ? row.inputRule(r) : row.outputRule(r);
    // A rule covers positions operand.position through operand.last, stopped early by the config's
    // count; a start past the count examines nothing. `examined` runs across all rules of the
    // phase, so with in[1] NULL-typed, in[2] is reported as Input[1].
    for (uint32_t position = rule.operand.position; position < count; ++position) {
      const Ume_Tensor_t* tensor = slotTensor(config, side, position);
      if (tensor != nullptr && !core::isNullTensor(*tensor)) {
        run.setIndex(examined++);
        if (!slotPasses(run, rule, *tensor)) return false;
      }
      if (position == rule.operand.last) break;
    }
  }
  return true;
}

// Gives 0 when there is no in[0], which the last-axis rule then turns into a wrapped target.
uint32_t firstInputRank(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* first = core::inputAt(config, 0);
  return first != nullptr ? core::tensorRank(*first) : 0;
}

bool scalarPasses(CheckRun& run, const ParamRule& rule, const Ume_Param_t& param) {
  if (param.paramType != UME_PARAMTYPE_SCALAR) return refuseParamKind(param, "scalar");
  const uint32_t dataType = static_cast<uint32_t>(param.scalarParam.dataType);
  if (!rule.codes.admits(dataType)) return run.refuseDataType(dataType);
  if (rule.rule == ValueRule::None) return true;
  const uint64_t word = scalarValueWord(param.scalarParam);
  const uint32_t value =
      rule.reading == ScalarReading::Uint8 ? getScalarAsUint8(dataType, word) : getScalarAsUint32(dataType, word);
  // The last-axis target is computed unsigned. Rank 4 needs value 3. Rank 0, or no in[0], makes
  // the target UINT32_MAX.
  const bool holds =
      rule.rule == ValueRule::OneOf ? rule.values.admits(value) : value == firstInputRank(run.config()) - 1u;
  // refuseValue returns false, so this is false exactly when the rule does not hold.
  return holds || run.refuseValue(static_cast<int32_t>(value));
}

bool tensorParamPasses(CheckRun& run, const ParamRule& rule, const Ume_Param_t& param) {
  if (param.paramType != UME_PARAMTYPE_TENSOR) return refuseParamKind(param, "tensor");
  const Ume_Tensor_t& tensor = param.tensorParam;
  // A NULL-typed tensor param is refused with its own message, whereas NULL-typed slot tensors are
  // skipped.
  if (core::isNullTensor(tensor)) return refuseNullParam(param);
  const uint32_t dataType = core::tensorDataType(tensor);
  if (!rule.codes.admits(dataType)) return run.refuseDataType(dataType);
  const uint32_t rank = core::tensorRank(tensor);
  return rule.rank.admits(rank) || run.refuseRank(rank);
}

// Params by name in the row's order; an absent one is not counted.
bool paramsPass(CheckRun& run, const DspCheckRow& row) {
  int32_t examined = 0;
  for (size_t r = 0; r < row.paramRuleCount(); ++r) {
    const ParamRule& rule = row.paramRule(r);
    const bool scalar = rule.kind == ParamKind::Scalar;
    const Ume_Param_t* param =
        core::getParamByName(run.config(), rule.name, scalar ? UME_PARAMTYPE_SCALAR : UME_PARAMTYPE_TENSOR);
    // An absent param passes and does not advance the printed index.
    if (param == nullptr) continue;
    run.setIndex(examined++);
    const bool passed = scalar ? scalarPasses(run, rule, *param) : tensorParamPasses(run, rule, *param);
    // The param's hook runs only after its built-in tests pass.
    if (!passed || (rule.hook != nullptr && !rule.hook(run, *param))) return false;
  }
  return true;
}

// Only the low 32 bits are taken as the float's bit pattern; memcpy copies them without breaking
// aliasing rules.
float floatOf(uint64_t word) {
  const uint32_t bits = static_cast<uint32_t>(word);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

bool CheckRun::refuseDataType(uint32_t dataType) const {
  UME_DSP_LOGE("%s[%u] has incorrect Datatype 0x%x.\n\n", core::printable(m_kind), static_cast<unsigned>(m_index),
               static_cast<unsigned>(dataType));
  return false;
}

bool CheckRun::refuseRank(uint32_t rank) const {
  UME_DSP_LOGE("%s[%u] has incorrect Rank %u.\n\n", core::printable(m_kind), static_cast<unsigned>(m_index),
               static_cast<unsigned>(rank));
  return false;
}

bool CheckRun::refuseValue(int32_t value) const {
  UME_DSP_LOGE("%s[%u] has incorrect Value %d.\n\n", core::printable(m_kind), static_cast<unsigned>(m_index),
               static_cast<int>(value));
  return false;
}

// Each phase resets the index to -1, so indexes count from 0 again per phase. A config that is not
// version 1 is accepted before any rule is tried.
Ume_ErrorHandle_t evaluateDspRow(const DspCheckRow& row, const Ume_OpConfig_t& config) {
  CheckRun run(config);
  run.beginPhase(core::kKindInput);
  if (!core::isVersion1(config)) return kAccepted;
  if (!slotsPass(run, row, Side::Input)) return kRefused;
  run.beginPhase(core::kKindParam);
  if (!paramsPass(run, row)) return kRefused;
  run.beginPhase(core::kKindOutput);
  return slotsPass(run, row, Side::Output) ? kAccepted : kRefused;
}

// Example: INT_8 with low byte 0xFF reads as -1 sign-extended, that is 0xFFFFFFFF. FLOAT_32 goes
// through floatOf and a saturating conversion. An unlisted type reads as 0.
uint32_t getScalarAsUint32(uint32_t dataType, uint64_t valueWord) {
  switch (dataType) {
    case UME_DATATYPE_INT_8: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(valueWord)));
    case UME_DATATYPE_INT_16: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(valueWord)));
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_32: return static_cast<uint32_t>(valueWord);
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_BOOL_8: return static_cast<uint8_t>(valueWord);
    case UME_DATATYPE_UINT_16: return static_cast<uint16_t>(valueWord);
    case UME_DATATYPE_FLOAT_32: return saturatingToUnsigned32(floatOf(valueWord));
    default: return 0;
  }
}

// Truncates the Uint32 reading, so a UINT_16 value of 300 reads as 44.
uint8_t getScalarAsUint8(uint32_t dataType, uint64_t valueWord) {
  return static_cast<uint8_t>(getScalarAsUint32(dataType, valueWord));
}

}  // namespace ume::dsp::checks
