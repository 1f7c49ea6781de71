// The one engine behind every support row.
#include "CPU/opsupport/ScalarReadings.hpp"
#include "CPU/opsupport/SupportRow.hpp"
#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"

namespace ume::cpu::opsupport {

namespace {

constexpr Ume_ErrorHandle_t kAccepted = UME_SUCCESS;
constexpr Ume_ErrorHandle_t kRefused = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;

// Rank of in[0], 0 when there is none. The count bounds the read as well as
// the array: a config may carry a non-null array with no inputs in it.
uint32_t firstInputRank(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* first = core::inputAt(config, 0);
  return first != nullptr ? core::tensorRank(*first) : 0;
}

bool tensorPasses(const OperandTest& test, const Ume_Tensor_t* tensor) {
  if (tensor == nullptr || core::isNullTensor(*tensor)) return true;  // absent: not examined
  if (!test.codes.admits(core::tensorDataType(*tensor))) return false;
  return test.maxRank == kNoRankLimit || core::tensorRank(*tensor) <= test.maxRank;
}

// Every position of the test's range below the count, each on its own.
bool operandPasses(const OperandTest& test, const Ume_OpConfig_t& config) {
  const bool isInput = test.operand.side == Side::Input;
  const uint32_t count = isInput ? core::numInputs(config) : core::numOutputs(config);
  for (uint32_t position = test.operand.position; position < count; ++position) {
    const Ume_Tensor_t* tensor = isInput ? core::inputAt(config, position) : core::outputAt(config, position);
    if (!tensorPasses(test, tensor)) return false;
    if (position == test.operand.last) break;
  }
  return true;
}

// Both block sides of a tensor param, read through the bounded reader: a
// buffer of fewer than two words, or data not in a client buffer, fails.
bool firstTwoWordsEqual(const Ume_Tensor_t& tensor) {
  const core::ClientDataView view = core::readClientData(tensor, 2 * sizeof(uint32_t));
  if (view.status != core::ClientDataStatus::Available) return false;
  return core::loadWord(view.bytes, 0) == core::loadWord(view.bytes, 1);
}

bool valueHolds(const ValueCondition& condition, const Ume_Scalar_t& scalar, const Ume_OpConfig_t& config) {
  const uint32_t dataType = static_cast<uint32_t>(scalar.dataType);
  const uint64_t word = scalarValueWord(scalar);
  switch (condition.kind) {
    case ValueKind::None: return true;
    case ValueKind::UnsignedEquals: return getScalarAsUnsigned(dataType, word) == condition.unsignedValue;
    case ValueKind::FloatEquals: return getScalarAsFloat(dataType, word) == condition.floatValue;
    case ValueKind::LastAxisWhenInputRank: {
      const uint32_t rank = firstInputRank(config);
      return rank != condition.unsignedValue || getScalarAsUnsigned(dataType, word) == rank - 1u;
    }
    case ValueKind::LastAxisOfInput: return getScalarAsUnsigned(dataType, word) == firstInputRank(config) - 1u;
    case ValueKind::UnsignedBelow: return getScalarAsUnsigned(dataType, word) < condition.unsignedValue;
    case ValueKind::TruncatedFloatEquals:
      return saturatingToUnsigned32(getScalarAsFloat(dataType, word)) == condition.unsignedValue;
    case ValueKind::FirstTwoWordsEqual: return false;  // a tensor rule
  }
  return false;
}

bool paramPasses(const ParamTest& test, const Ume_OpConfig_t& config) {
  const bool scalar = test.kind == ParamKind::Scalar;
  const Ume_Param_t* param =
      core::getParamByName(config, test.name, scalar ? UME_PARAMTYPE_SCALAR : UME_PARAMTYPE_TENSOR);
  if (param == nullptr) return true;  // not found: not examined
  if (scalar) {
    if (param->paramType != UME_PARAMTYPE_SCALAR) return false;
    if (!test.codes.admits(static_cast<uint32_t>(param->scalarParam.dataType))) return false;
    return valueHolds(test.condition, param->scalarParam, config);
  }
  if (param->paramType != UME_PARAMTYPE_TENSOR) return false;
  const Ume_Tensor_t& tensor = param->tensorParam;
  if (core::isNullTensor(tensor)) return false;
  if (!test.codes.admits(core::tensorDataType(tensor))) return false;
  if (test.rank != kAnyRank && core::tensorRank(tensor) != test.rank) return false;
  return test.condition.kind != ValueKind::FirstTwoWordsEqual || firstTwoWordsEqual(tensor);
}

}  // namespace

Ume_ErrorHandle_t evaluateRow(const SupportRow& row, const Ume_OpConfig_t& config) {
  if (!core::isVersion1(config)) return kAccepted;
  for (size_t i = 0; i < row.operandTestCount(); ++i) {
    if (!operandPasses(row.operandTest(i), config)) return kRefused;
  }
  for (size_t i = 0; i < row.paramTestCount(); ++i) {
    if (!paramPasses(row.paramTest(i), config)) return kRefused;
  }
  return kAccepted;
}

}  // namespace ume::cpu::opsupport
